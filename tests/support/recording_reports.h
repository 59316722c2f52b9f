#pragma once

#include <vector>

#include "core/error_report.h"

namespace lexitally::testing {

// Keeps every report a procedure makes, in the order they come.
class RecordingReports : public core::ReportSink {
 public:
  void report(const core::ErrorReport& r) override { reports.push_back(r); }
  std::vector<core::ErrorReport> reports;
};

}  // namespace lexitally::testing
