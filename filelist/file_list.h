#pragma once

#include <string>

namespace lexitally::filelist {

// Collapses doubled separators in a path composed from a folder and a name, so a folder
// that already ends in "/" does not give "//". Every pair of "/" becomes one, in a single
// pass from left to right over pairs that do not overlap (so "///" becomes "//"); a leading
// run of separators, however long, becomes exactly one "/". The empty text stays empty.
std::string NormalisePath(const std::string& path);

}  // namespace lexitally::filelist
