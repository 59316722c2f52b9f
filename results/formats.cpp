/*
 * Answers every question about output layouts from the one kFormats table: lookup by name, the
 * usage lines, the names as a sentence, and writing a file. Each text layout is a small adapter
 * with the shared toStream signature. It calls its writer with or without a progress sink.
 * writeOutputFile() uses a layout's own toFile when there is one, and otherwise runs toStream
 * inside writeFileAtomically().
 */
#include "results/formats.h"

#include <algorithm>

#include "results/atomic_file.h"
#include "results/workbook_export.h"

namespace lexitally::results {
namespace {

// The path reaches the writer only together with a progress sink; the overload without one takes
// no path.
void alignedText(const ResultsView& table, std::ostream& out, const std::string& path,
                 core::ProgressSink* progress) {
  if (progress != nullptr) {
    writeAlignedText(table, out, path, *progress);
  } else {
    writeAlignedText(table, out);
  }
}

void commaDelimited(const ResultsView& table, std::ostream& out, const std::string&,
                    core::ProgressSink* progress) {
  if (progress == nullptr) return writeCommaDelimited(table, out);
  writeCommaDelimited(table, out, *progress);
}

void tabSeparated(const ResultsView& table, std::ostream& out, const std::string&,
                  core::ProgressSink* progress) {
  writeTabSeparated(table, out, progress);
}

void jsonRows(const ResultsView& table, std::ostream& out, const std::string&,
              core::ProgressSink* progress) {
  writeJsonRows(table, out, progress);
}

constexpr OutputFormat kFormats[] = {
    {"text", "aligned columns with a caption line (default)", alignedText, nullptr},
    {"csv", "comma-delimited with a caption line", commaDelimited, nullptr},
    {"tsv", "rows only, tab-separated", tabSeparated, nullptr},
    {"json", "an array of objects", jsonRows, nullptr},
    {"xlsx", "a workbook with a caption row (needs -o FILE)", nullptr, writeResultsWorkbook},
};

}  // namespace

std::span<const OutputFormat> outputFormats() {
  return kFormats;
}

const OutputFormat* findOutputFormat(std::string_view name) {
  for (const auto& format : kFormats) {
    // Names must match exactly, so "CSV" finds nothing and the caller gets null.
    if (format.name == name) return &format;
  }
  return nullptr;
}

std::string formatUsage() {
  std::string names, lines;
  for (const auto& f : kFormats) {
    names += (names.empty() ? "" : "|") + std::string(f.name);
    std::string label = std::string(f.name) + ":";
    // Pads "name:" to at least six characters with at least one blank, so "csv:" becomes "csv:  "
    // and every summary of a name up to four letters starts at the same column.
    label.resize(std::max<std::size_t>(label.size() + 1, 6), ' ');
    lines += "                         " + label + std::string(f.summary) + "\n";
  }
  return "  --format " + names + "\n" + lines;
}

std::string formatNames() {
  std::string out;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    // " or " goes before the last name and ", " before the others; a single layout would give just
    // its name.
    if (i > 0) out += i + 1 == std::size(kFormats) ? " or " : ", ";
    out += kFormats[i].name;
  }
  return out;
}

void writeOutputFile(const OutputFormat& format, const ResultsView& table, const std::string& path,
                     core::ProgressSink* progress) {
  if (format.toFile) return format.toFile(table, path, progress);
  writeFileAtomically(path,
                      [&](std::ostream& out) { format.toStream(table, out, path, progress); });
}

}  // namespace lexitally::results
