#pragma once

#include <exception>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/progress.h"

namespace lexitally::core {

// The support address that closes every error report.
inline constexpr const char* kSupportAddress = "support@tarnwell.example";
// Location prefixes of the reports: the folder walk has its own.
inline constexpr const char* kReportPrefix = "in Kestrune2021/08/31.";
inline constexpr const char* kFolderWalkPrefix = "in Dovrel2021/08/31.";

// A failed step of a guarded procedure: what failed and where.
struct ErrorReport {
  std::string description;  // the platform's description of the error
  std::string procedure;    // module or window name, a point, the procedure name
  int step = 0;             // the failing step's number
  std::string prefix = kReportPrefix;
  // What went wrong, and where, as far as the failure said (empty when not known).
  FailureKind kind = FailureKind::Unexpected;
  std::string file = std::string();
  std::string sheet = std::string();
  std::string cell = std::string();

  // The text of the "Application Error" message box.
  std::string text() const;
};

// Receives the reports of guarded procedures, in the order they happen.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void report(const ErrorReport& report) = 0;
};

// Runs the numbered steps of one guarded procedure. A step that throws is reported to the
// sink and the procedure goes on with its next step; a Failure gives the report its
// kind and place, and its own step number when it names one. A stop (RunStopped) is
// no failure: it passes through unreported.
class StepRunner {
 public:
  StepRunner(std::string procedure, ReportSink* sink, std::string prefix = kReportPrefix)
      : procedure_(std::move(procedure)), prefix_(std::move(prefix)), sink_(sink) {}

  // Returns true when the step ran to its end.
  template <typename F>
  bool step(int number, F&& f) {
    try {
      std::forward<F>(f)();
      return true;
    } catch (const RunStopped&) {
      throw;
    } catch (const Failure& e) {
      fail(number, e);
    } catch (const std::exception& e) {
      fail(number, e.what());
    } catch (...) {
      fail(number, "Unknown error");
    }
    return false;
  }

  void fail(int number, const std::string& description);
  // Reports `failure` under its own step, or under `number` when it names none.
  void fail(int number, const Failure& failure);
  const std::string& procedure() const { return procedure_; }

 private:
  std::string procedure_;
  std::string prefix_;
  ReportSink* sink_;
};

}  // namespace lexitally::core
