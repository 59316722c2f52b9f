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
  // Each workbook is read with the same few megabytes of blocks (of shared strings and of
  // words, 256 KiB each) and buffers, freed when it ends. Kept in the reading thread's heap
  // and not given back between workbooks, the next workbook reuses them instead of faulting
  // in fresh pages (a sixth of the run's time went there). Anything larger (tables laid out
  // whole, the ranking) is mapped on its own and handed back when freed, so that the heaps
  // hold no more than the blocks; fixed thresholds, so that the allocator does not adapt them
  // to the first large buffer it frees and keep such buffers too.
  mallopt(M_MMAP_THRESHOLD, 512 << 10);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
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
