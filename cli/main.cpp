#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/cli.h"
#include "results/atomic_file.h"

namespace {

// The signal that asked the run to stop; 0 while none has.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void askToStop(int signal) {
  stopSignal = signal;
}

}  // namespace

int main(int argc, char** argv) {
  // Workbooks are read on two threads into buffers of a few megabytes each. A fixed
  // threshold keeps every such buffer mapped on its own and handed back when freed; left to
  // adapt, the allocator keeps them in each thread's heap and the peak grows with the
  // number of workbooks.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  std::ios::sync_with_stdio(false);
  // SIGINT and SIGTERM stop the run rather than the process, so that it can leave the
  // output file and the working database as they were. Interrupted system calls go on.
  struct sigaction action {};
  action.sa_handler = askToStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  // Standard output through a buffer that keeps the reason when a write fails.
  lexitally::results::FileDescriptorBuffer stdoutBuffer(STDOUT_FILENO);
  std::ostream out(&stdoutBuffer);
  int status = lexitally::cli::run(args, out, std::cerr, [] { return stopSignal != 0; });
  if (status == lexitally::cli::kStopped) return 128 + stopSignal;
  return status;
}
