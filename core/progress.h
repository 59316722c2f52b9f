#pragma once

#include <string>

// The one contract between long work and whoever watches it: the counting methods, the
// folder walk, the writers and the exports all speak it, and know nothing of threads or
// windows.
namespace lexitally::core {

// Receives the progress of long work and answers whether it should go on.
//
// Contract:
// - The work calls these from the thread it runs on, as often as it likes; an
//   implementation that repaints or posts messages throttles itself.
// - setValue() takes a percentage (values past 100 show as 100); setText() the line shown
//   beside it. Either may be left alone by work that has nothing to say.
// - keepGoing() is asked between items (values of a workbook, rows, folders), so it must
//   be cheap: an atomic load, no locks. Once it has answered false it answers false for
//   good. The work then stops as soon as it can: it leaves what it writes as it was before
//   (no temporary file, the transaction rolled back) and tells its caller as its own
//   documentation says, usually by throwing RunStopped.
// Work that is given no sink (nullptr) pays nothing for progress and is never stopped.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void setValue(double percent) { (void)percent; }
  virtual void setText(const std::string& text) { (void)text; }
  virtual bool keepGoing() { return true; }
};

// Thrown through long work when its sink said to stop. A stop is not a failure: this is no
// std::exception, so a handler that reports failures cannot mistake it for one, and the
// step runners let it pass.
struct RunStopped {};

// Throws RunStopped when `progress` asks the work to stop.
inline void stopIfAsked(ProgressSink* progress) {
  if (progress != nullptr && !progress->keepGoing()) throw RunStopped{};
}

}  // namespace lexitally::core
