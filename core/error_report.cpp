/*
 * Builds the message text of a report, and turns the failures StepRunner::step catches into
 * ErrorReports for its sink.
 */
#include "core/error_report.h"

namespace lexitally::core {

std::string ErrorReport::text() const {
  return description + "\r\n" + prefix + procedure + " at line " + std::to_string(step) + "\r\r" +
         "Please email screenshot of this message to " + kSupportAddress;
}

void StepRunner::fail(int number, const std::string& description) {
  // Without a sink the failure is dropped, and step() still returns false.
  if (sink_ == nullptr) return;
  ErrorReport report;
  report.description = description;
  report.procedure = procedure_;
  report.step = number;
  report.prefix = prefix_;
  sink_->report(report);
}

void StepRunner::fail(int number, const Failure& failure) {
  if (sink_ == nullptr) return;
  ErrorReport report;
  report.description = failure.what();
  report.procedure = procedure_;
  // A step number the failure carries, as set by atStep, wins over the step that was running.
  report.step = failure.step() != 0 ? failure.step() : number;
  report.prefix = prefix_;
  report.kind = failure.kind();
  report.file = failure.file();
  report.sheet = failure.sheet();
  report.cell = failure.cell();
  sink_->report(report);
}

}  // namespace lexitally::core
