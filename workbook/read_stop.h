#pragma once

#include "core/progress.h"

namespace lexitally::workbook {

// Lets the work that opens and reads a workbook stop it from outside the readers. While a
// StopWhileReading lives on a thread, the loops that take in a workbook's bytes on that
// thread (zip members, the legacy workbook stream) ask its sink to keepGoing() once per
// chunk, and throw core::RunStopped when it says no. So a stop takes effect while a large
// shared-string table is loaded, before any cell has been read; the readers themselves
// know nothing of it.
class StopWhileReading {
 public:
  // `progress` may be null: nothing is asked then.
  explicit StopWhileReading(core::ProgressSink* progress);
  ~StopWhileReading();
  StopWhileReading(const StopWhileReading&) = delete;
  StopWhileReading& operator=(const StopWhileReading&) = delete;

 private:
  core::ProgressSink* previous_;
};

// Called by the reading loops between chunks.
void stopIfAskedWhileReading();

}  // namespace lexitally::workbook
