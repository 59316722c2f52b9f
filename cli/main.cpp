#include <malloc.h>

#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
  // Workbooks are read on two threads into buffers of a few megabytes each. A fixed
  // threshold keeps every such buffer mapped on its own and handed back when freed; left to
  // adapt, the allocator keeps them in each thread's heap and the peak grows with the
  // number of workbooks.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  return lexitally::cli::run(args, std::cout, std::cerr);
}
