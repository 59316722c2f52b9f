#pragma once

#include <vector>

#include "engine/error_report.h"

namespace lexitally::testing {

// Keeps every report a procedure makes, in the order they come.
class RecordingReports : public engine::ReportSink {
 public:
  void report(const engine::ErrorReport& r) override { reports.push_back(r); }
  std::vector<engine::ErrorReport> reports;
};

}  // namespace lexitally::testing
