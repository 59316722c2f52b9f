#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace lexitally::cli {

// What one run of the command line, called as a function, gave.
struct Result {
  int status;
  std::string out;
  std::string err;
};

inline Result runCli(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = run(args, in, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace lexitally::cli
