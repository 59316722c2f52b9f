#pragma once

#include <iosfwd>
#include <string>

#include "results/results_table.h"

// The layouts in which results leave the program. Every layout takes only ticked rows.
namespace lexitally::results {

// Aligned text: every cell padded with blanks to its column's width (the widest caption
// or cell of that column over all rows, ticked or not), followed by a tab; a caption
// line first; CR LF line ends. Widths count characters, not bytes.
void writeAlignedText(const ResultsView& table, std::ostream& out);

// Comma-delimited text: a caption line, then the rows, cells joined by commas, CR LF
// line ends. A field holding a comma, a double quote or a line break is quoted
// (RFC 4180), so a path with a comma cannot shift the columns after it.
void writeCommaDelimited(const ResultsView& table, std::ostream& out);

// Clipboard text: no caption line; cells padded to the widest cell of their column and
// followed by a tab, but the last tab and trailing blanks of each line removed.
void writeClipboardText(const ResultsView& table, std::ostream& out);

// Rows only, cells separated by tabs, LF line ends: for scripts.
void writeTabSeparated(const ResultsView& table, std::ostream& out);

// A JSON array with one object per row: {"word", "count"} or {"file", "word", "count"}.
void writeJsonRows(const ResultsView& table, std::ostream& out);

// The same layouts as text.
std::string alignedText(const ResultsView& table);
std::string commaDelimited(const ResultsView& table);
std::string clipboardText(const ResultsView& table);
std::string tabSeparated(const ResultsView& table);
std::string jsonRows(const ResultsView& table);

// Number of characters (Unicode code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

}  // namespace lexitally::results
