#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace lexitally::cli {

// The status run() returns when it was stopped; the program turns it into 128 plus the
// number of the signal that stopped it.
inline constexpr int kStopped = -1;

// Runs lexitally-cli with the given arguments (without the program name). Returns the exit
// status: 0 when every workbook was read, 1 when some could not be (each named on `err`),
// 2 for a usage error. Results go to `out` unless -o names a file.
//
// `stopRequested` (may be empty) is asked often: between folders, values, rows. Once it
// answers true the run ends within moments and returns kStopped, having written no result:
// an -o file is left as it was (no temporary file stays), JSON output is not begun, the
// working database is rolled back and emptied. Other formats going to `out` may have
// written some whole rows.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        const std::function<bool()>& stopRequested = {});

// The same, reading a path list given as "--files-from -" from `in` instead of stdin.
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, const std::function<bool()>& stopRequested = {});

}  // namespace lexitally::cli
