#include <unistd.h>

#include <iostream>

#include "cli/cli.h"
#include "results/atomic_file.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  // Standard output through a buffer that keeps the reason when a write fails.
  lexitally::results::FileDescriptorBuffer stdoutBuffer(STDOUT_FILENO);
  std::ostream out(&stdoutBuffer);
  return lexitally::cli::run(args, out, std::cerr);
}
