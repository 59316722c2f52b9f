#pragma once

#include <string>

namespace lexitally::engine {

// Receives the progress of long work: the progress bar's value and text, and the moments
// at which the caller's event loop may run.
//
// Contract: the work calls these from the thread it runs on, as often as it likes; an
// implementation that repaints must throttle itself. yield() returns false to ask the
// work to stop early; work that cannot stop ignores it. Work that is given no sink
// (nullptr) pays nothing for progress.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // A percentage; values past 100 show as 100.
  virtual void setValue(double percent) = 0;
  virtual void setText(const std::string& text) = 0;
  virtual bool yield() { return true; }
};

}  // namespace lexitally::engine
