#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "core/error_report.h"
#include "engine/counting.h"
#include "workbook/spreadsheet_application.h"

// Reading one listed workbook, as both counting methods do it.
namespace lexitally::engine {

// The step numbers under which a counting method reports the reader's operations. The
// reading of the values is reported by ExtractData under its own name and step.
struct ReadSteps {
  int open;
  int selectWorkbook;
  int quit;
};

// Opens the workbook in a new application instance, hands its values to the sink, and
// quits the instance. A failed open is reported once under the method's own name and
// ends the workbook; a failure while reading values is reported under ExtractData, with
// the kind, file, sheet and cell that the failure gives, and the values read before it
// stay with the sink, to be counted: the report tells the user the workbook was not read
// whole. Returns true when the workbook opened, so its values (all of them, or those
// before the damage) are the caller's to count. `whileOpen` runs after the values were
// read, also after damage, and before the instance quits: shared strings the sink kept
// views of are still valid there.
//
// `fileIndex` and `fileCount` place the workbook in the run for the progress value. When
// the run's progress says to stop, the instance quits and core::RunStopped passes on.
bool readWorkbook(const std::string& path, const ReadSteps& steps, core::StepRunner& runner,
                  RunContext& context, workbook::ValueSink& sink,
                  const std::function<void()>& whileOpen, std::size_t fileIndex,
                  std::size_t fileCount);

}  // namespace lexitally::engine
