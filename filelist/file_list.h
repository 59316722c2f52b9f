#pragma once

#include <string>
#include <vector>

namespace lexitally::filelist {

// Collapses doubled separators in a path composed from a folder and a name, so a folder
// that already ends in "/" does not give "//". Every pair of "/" becomes one, in a single
// pass from left to right over pairs that do not overlap (so "///" becomes "//"); a leading
// run of separators, however long, becomes exactly one "/". The empty text stays empty.
std::string NormalisePath(const std::string& path);

// True when some entry of `fileList` equals `path` byte for byte: letter case and
// separators are compared as they stand, so "/a/B.xls" does not match "/a/b.xls".
bool IsListed(const std::vector<std::string>& fileList, const std::string& path);

// True when the last-modified time of `path` can be read (the path names something the
// platform can stat, following links). Any failure, a missing file, a bad path or a
// folder without search permission, gives false; never throws.
bool PathExists(const std::string& path);

}  // namespace lexitally::filelist
