/*
 * Builds the text a failed step's error report shows, and passes a failure on as a report only
 * when a sink is set; otherwise it is dropped.
 */
#include "engine/error_report.h"

namespace lexitally::engine {

std::string ErrorReport::text() const {
  return description + "\r\n" + prefix + procedure + " at line " + std::to_string(step) + "\r\r" +
         "Please email screenshot of this message to " + kSupportAddress;
}

void StepRunner::fail(int number, const std::string& description) {
  if (sink_ != nullptr) sink_->report(ErrorReport{description, procedure_, number, prefix_});
}

}  // namespace lexitally::engine
