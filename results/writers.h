#pragma once

#include <string>

#include "results/results_table.h"

// The layouts in which results leave the program. Every layout takes only ticked rows.
namespace lexitally::results {

// Aligned text: every cell padded with blanks to its column's width (the widest caption
// or cell of that column over all rows, ticked or not), followed by a tab; a caption
// line first; CR LF line ends. Widths count characters, not bytes.
std::string alignedText(const ResultsTable& table);

// Comma-delimited text: a caption line, then the rows, cells joined by commas, CR LF
// line ends. A field holding a comma, a double quote or a line break is quoted
// (RFC 4180), so a path with a comma cannot shift the columns after it.
std::string commaDelimited(const ResultsTable& table);

// Clipboard text: no caption line; cells padded to the widest cell of their column and
// followed by a tab, but the last tab and trailing blanks of each line removed.
std::string clipboardText(const ResultsTable& table);

// Rows only, cells separated by tabs, LF line ends: for scripts.
std::string tabSeparated(const ResultsTable& table);

// A JSON array with one object per row: {"word", "count"} or {"file", "word", "count"}.
std::string jsonRows(const ResultsTable& table);

// Number of characters (Unicode code points) of UTF-8 text.
std::size_t characterCount(const std::string& text);

}  // namespace lexitally::results
