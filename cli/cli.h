#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace lexitally::cli {

// Runs lexitally-cli with the given arguments (without the program name). Returns the exit
// status: 0 when every workbook was read, 1 when some could not be (each named on `err`),
// 2 for a usage error. Results go to `out` unless -o names a file.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The same, reading a path list given as "--files-from -" from `in` instead of stdin.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err);

}  // namespace lexitally::cli
