#pragma once

#include <cstddef>
#include <functional>

#include "engine/counting.h"
#include "engine/word_tally.h"

// Reading the listed workbooks on two cores while the user sees exactly what reading them
// one after another shows: every workbook's progress and reports, and whatever the method
// makes of its words, come in list order, whichever thread read it and whenever it ended.
namespace lexitally::engine {

// What reading one workbook gave.
struct WorkbookRead {
  bool opened = false;      // the workbook opened, so its words (up to any damage) count
  bool ignoreCase = false;  // whether its words were cut lower-cased
  WordTally words;
};

// The three parts of a method's pass over one workbook.
struct WorkbookSteps {
  // What comes before the reading (a progress text, emptying a table); runs on the calling
  // thread when the workbook's turn comes. Returning false ends the run there.
  std::function<bool(std::size_t index)> start = [](std::size_t) { return true; };
  // Reads workbook `index` with the sinks of `context` (that workbook's reports and
  // progress) and the given letter case. Runs on any of the threads, so it may use nothing
  // but its arguments and what stays unchanged during the run.
  std::function<WorkbookRead(std::size_t index, bool ignoreCase, RunContext& context)> read;
  // Takes the workbook's words after its reports and progress were passed on; runs on the
  // calling thread, in list order. Returning false ends the run there.
  std::function<bool(std::size_t index, WorkbookRead& read)> finish;
};

// Runs the steps for every listed workbook. The request's letter case is asked on the
// calling thread once per workbook, right after its start; a workbook read ahead under the
// letter case asked before is lower-cased then, or read again (silently: its reports were
// passed on already) when it was lower-cased and should not have been. A helper thread reads
// ahead only for a provider whose instances may read at the same time, and never more than a
// couple of workbooks ahead of the one the user is shown, so memory stays that of a few
// workbooks. Returns false when a step ended the run; an exception from `start` or `finish`
// ends it too and passes to the caller. The run's progress is asked whether to go on as
// often as one thread reading the workbooks would ask it, in the same places among the
// progress and reports, and besides every few hundredths of a second while the calling
// thread waits; when it says to stop, every reading stops and core::RunStopped passes to
// the caller, with no later workbook finished.
bool ReadInListOrder(const CountRequest& request, RunContext& context, const WorkbookSteps& steps);

}  // namespace lexitally::engine
