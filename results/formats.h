#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/progress.h"
#include "results/results_table.h"
#include "results/writers.h"

// The layouts in which results can be saved, declared once: the command line takes its
// --format names, its usage text and its output from this table, and the window its save
// commands. A new layout is a writer and a line of the table.
namespace lexitally::results {

struct OutputFormat {
  std::string_view name;     // as --format takes it
  std::string_view summary;  // what the usage text says of it
  // Writes the ticked rows to `out`. `path` names the file being written (empty for a
  // stream); `progress` may be null. When it says to stop, core::RunStopped is thrown
  // part-way. Null for a layout that is only ever a file of its own.
  void (*toStream)(const ResultsView& table, std::ostream& out, const std::string& path,
                   core::ProgressSink* progress);
  // Writes a file of its own at `path`, whole or not at all; null when toStream serves.
  // `progress` as for toStream.
  void (*toFile)(const ResultsView& table, const std::string& path, core::ProgressSink* progress);
};

// Every layout; the first is the default.
std::span<const OutputFormat> outputFormats();
// The layout of that name, or null.
const OutputFormat* findOutputFormat(std::string_view name);

// The lines of a usage text that name the layouts: "  --format text|csv|...", then one
// line for each.
std::string formatUsage();
// The names as a sentence: "text, csv, tsv, json or xlsx".
std::string formatNames();

// Writes the file at `path` in `format`, whole or not at all (an earlier file of that name
// is untouched when it fails or is stopped); throws std::system_error or std::runtime_error
// saying why, or core::RunStopped when `progress` (may be null) said to stop.
void writeOutputFile(const OutputFormat& format, const ResultsView& table, const std::string& path,
                     core::ProgressSink* progress = nullptr);

}  // namespace lexitally::results
