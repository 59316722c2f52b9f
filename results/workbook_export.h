#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/progress.h"
#include "results/results_table.h"

// The results list copied into a new workbook, for the user to look at in a spreadsheet
// program and save where they like.
namespace lexitally::results {

// One cell of the exported worksheet; rows and columns count from 1.
struct PlacedCell {
  std::size_t row;
  std::size_t column;
  std::string text;
  bool operator==(const PlacedCell&) const = default;
};
using ExportPlan = std::vector<PlacedCell>;

// Where the results list goes on the worksheet, row by row and left to right:
// - Row 1 holds the captions of the columns whose cell in the first list row is not
//   empty (ticked or not), packed from column 1.
// - List row r goes to worksheet row r + 1, so an unticked row leaves its worksheet row
//   empty and the rows after it keep their places.
// - Within a ticked row the non-empty cells are packed from column 1. Every "=" is
//   removed from list columns 2 onward (the word and count of a per-file row, the count of
//   a combined one); column 1 and the captions stay as they are. A cell that held only
//   "=" keeps its column and stays empty.
// An empty list gives an empty plan.
ExportPlan planWorkbookExport(const ResultsView& table);

// Writes the planned cells into a new .xlsx workbook of one worksheet at `path`,
// replacing any file of that name. A text that is a plain whole number ("-12", "42"; no
// leading zeros, at most 15 digits) is written as a number, any other text as a string;
// nothing is ever written as a formula. Column widths follow the widest text of each
// column. The file is written whole or not at all: on failure an earlier file of that name
// is untouched, nothing else is left behind, and std::system_error (or std::runtime_error
// when the cause is not a system error) says why. `progress` (may be null) is asked before
// each cell whether to go on; when it says no, core::RunStopped is thrown, with the file
// left as on failure.
void writeResultsWorkbook(const ResultsView& table, const std::string& path,
                          core::ProgressSink* progress = nullptr);

// The folder of exported workbooks: $XDG_CACHE_HOME (else ~/.cache) followed by
// "/Tarnwell/Lexitally".
std::string exportFolder();

// Reserves a fresh file name for an export in exportFolder(), creating the folders:
// "Results 2026-12-13 01-23-45.xlsx" by the local clock, or with " (2)", " (3)" ...
// when that name is taken. The name is reserved by creating an empty file exclusively,
// so two exports never share a file and no earlier file is ever overwritten. Throws
// std::system_error when the folder cannot be made or no name can be reserved.
std::string newExportPath();

// The whole export of the window: reserves a new file by newExportPath(), writes the
// workbook into it and returns its path. On failure the reserved file is removed again
// and the error (or the stop) passes to the caller.
std::string exportResultsWorkbook(const ResultsView& table, core::ProgressSink* progress = nullptr);

}  // namespace lexitally::results
