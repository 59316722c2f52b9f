/*
 * Keeps each thread's progress sink in a thread-local pointer; each guard restores the sink that
 * was current before it, so nested guards unwind innermost first.
 */
#include "workbook/read_stop.h"

namespace lexitally::workbook {
namespace {

thread_local core::ProgressSink* current = nullptr;

}  // namespace

StopWhileReading::StopWhileReading(core::ProgressSink* progress) : previous_(current) {
  current = progress;
}

StopWhileReading::~StopWhileReading() {
  current = previous_;
}

void stopIfAskedWhileReading() {
  core::stopIfAsked(current);
}

}  // namespace lexitally::workbook
