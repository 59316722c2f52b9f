#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/error_report.h"
#include "core/progress.h"
#include "engine/word_table.h"
#include "results/results_table.h"
#include "workbook/spreadsheet_application.h"

namespace lexitally::engine {

// Whichever of the two count mode buttons is selected, read once when a run starts.
enum class CountMode { None, Combined, PerFile };

struct CountRequest {
  std::vector<std::string> files;  // the FileList entries, in list order
  CountMode mode = CountMode::Combined;
  // Asked anew for each workbook, just before its words are counted, so a change made
  // during a run applies from the next workbook on.
  std::function<bool()> ignoreCase = [] { return false; };
};

// What a counting method works with. The sinks may be null. The method asks
// progress->keepGoing() between the values of a workbook, between workbooks and between
// the rows it appends, so a stop takes effect within moments even inside one huge
// workbook.
struct RunContext {
  workbook::SpreadsheetProvider& spreadsheets;
  results::ResultsSink& results;
  core::ReportSink* reports = nullptr;
  core::ProgressSink* progress = nullptr;
};

// The in-memory counting method ("Regular Text Method (slower)"). Appends rows ordered by
// count ascending, then by word in character-code order, after any rows already present,
// and sets the first caption to "Results - Word Count: " and the run's total. A workbook
// that cannot be opened is reported and adds no words; one damaged part-way is reported and
// adds the words of the values read before the damage. The run goes on with the next one.
//
// Returns false when the run was stopped. The caption is then left as it was. In per-file
// mode the rows of the workbooks already finished stay (a workbook's rows are appended
// whole); in combined mode rows may have been appended when the stop came while they were
// being appended: the caller drops them, as the caption says nothing of them.
bool SortingText(const CountRequest& request, RunContext& context);

// The database counting method ("MS Access Method (faster)"): every word occurrence
// becomes a row of the working database's table, and one grouping query counts them.
// Words that differ only in letter case form one group. When the working database cannot
// be used, or another program's run holds it, one report says why and the run stops. A run
// holds the database alone from emptying the table to reading its groups.
//
// Returns false when the run was stopped, with the rows and caption as SortingText leaves
// them; the run's transaction is rolled back and the table emptied.
//
// `busyWait` is how long a statement waits for another program that holds the database
// before the run reports it (tests shorten it).
bool SortingDB(const CountRequest& request, RunContext& context, const std::string& databasePath,
               std::chrono::milliseconds busyWait = WordTable::kBusyWait);

// The part of a path after its last separator; the whole path when it has none.
std::string FileNameFromPath(const std::string& path);

inline constexpr const char* kResultsCaptionPrefix = "Results - Word Count: ";

}  // namespace lexitally::engine
