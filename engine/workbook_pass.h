#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "engine/counting.h"
#include "engine/error_report.h"
#include "workbook/spreadsheet_application.h"

// Reading one listed workbook, as both counting methods do it.
namespace lexitally::engine {

// Thrown by a counting method's own value sink when the method cannot go on (its
// database failed, say). It passes through readWorkbook untouched, after the instance
// quit, so the method can report it under its own name and step.
class MethodFailure : public std::runtime_error {
 public:
  MethodFailure(int step, const std::string& description)
      : std::runtime_error(description), step_(step) {}
  int step() const { return step_; }

 private:
  int step_;
};

// The step numbers under which a counting method reports the reader's operations.
struct ReadSteps {
  int open;
  int selectWorkbook;
  int extract;
  int quit;
};

// Opens the workbook in a new application instance, hands its values to the sink, and
// quits the instance. A failed open is reported once under the method's own name and
// ends the workbook; a failure while reading values is reported under ExtractData.
// Returns true only when every value of the workbook reached the sink, so a caller can
// keep a damaged workbook's partial words out of the results. `whileOpen` runs after all
// values were read and before the instance quits: shared strings the sink kept views of
// are still valid there.
//
// `fileIndex` and `fileCount` place the workbook in the run for the progress value. When
// the run's progress says to stop, the instance quits and core::RunStopped passes on.
bool readWorkbook(const std::string& path, const ReadSteps& steps, StepRunner& runner,
                  RunContext& context, workbook::ValueSink& sink,
                  const std::function<void()>& whileOpen, std::size_t fileIndex,
                  std::size_t fileCount);

}  // namespace lexitally::engine
