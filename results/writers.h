#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/progress.h"
#include "results/results_table.h"

// The layouts in which results leave the program. Every layout takes only ticked rows.
namespace lexitally::results {

// The writers that take a core::ProgressSink set its value at most once per row (a
// percentage that may pass 100 near the end of a long list; the bar shows that as 100),
// set its text only when the text changes, and ask keepGoing() before each row. When it
// says no they throw core::RunStopped, leaving the stream part-written: writeFileAtomically
// then keeps the target as it was. The others never stop.

// Aligned text: every cell padded with blanks to its column's width (the widest caption
// or cell of that column over all rows, ticked or not), followed by a tab; a caption
// line first; CR LF line ends. Widths count characters, not bytes.
void writeAlignedText(const ResultsView& table, std::ostream& out);
// The same, driving a progress bar: 1, 10 and 20 with "Writing file: NAME" (NAME is the
// part of `path` after its last "/"), then for the r-th of N rows, when it is ticked,
// (r + N div 2000) / N x 100, the text becoming "Writing file: NAME (r)" whenever r is a
// multiple of 1000; then 100 with "Done." and 0 with "Progress Bar".
void writeAlignedText(const ResultsView& table, std::ostream& out, const std::string& path,
                      core::ProgressSink& progress);

// Comma-delimited text: a caption line, then the rows, cells joined by commas, CR LF
// line ends. A field holding a comma, a double quote or a line break is quoted
// (RFC 4180), so a path with a comma cannot shift the columns after it.
void writeCommaDelimited(const ResultsView& table, std::ostream& out);
// The same, driving a progress bar: for the i-th of N rows, ticked or not, the integer
// part of i / N x 100; at the end 0. The bar's text is left alone.
void writeCommaDelimited(const ResultsView& table, std::ostream& out, core::ProgressSink& progress);

// Clipboard text: no caption line; cells padded to the widest cell of their column and
// followed by a tab, but the last tab and trailing blanks of each line removed.
void writeClipboardText(const ResultsView& table, std::ostream& out);

// Rows only, cells separated by tabs, LF line ends: for scripts. A cell that holds a
// control character, a backslash or bytes that are not UTF-8 is written as oneLineText(),
// so one row is always one line of as many fields as the columns. `progress` (may be null)
// is only asked whether to go on.
void writeTabSeparated(const ResultsView& table, std::ostream& out,
                       core::ProgressSink* progress = nullptr);
// One cell of such a row, written as writeTabSeparated writes it.
void writeTabSeparatedCell(std::string_view cell, std::ostream& out);
// The same, appended to `out`.
void appendTabSeparatedCell(std::string_view cell, std::string& out);

// A JSON array with one object per row: {"word", "count"} or {"file", "word", "count"}.
// The output is UTF-8 whatever bytes a file name holds: a byte outside a well-formed UTF-8
// sequence is written as \ufffd, the replacement character. `progress` as for
// writeTabSeparated.
void writeJsonRows(const ResultsView& table, std::ostream& out,
                   core::ProgressSink* progress = nullptr);

// The same layouts as text.
std::string alignedText(const ResultsView& table);
std::string commaDelimited(const ResultsView& table);
std::string clipboardText(const ResultsView& table);
std::string tabSeparated(const ResultsView& table);
std::string jsonRows(const ResultsView& table);

// Number of characters (Unicode code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to 4), or 0 when
// the byte there starts none: a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, a sequence cut short.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// Text that may be anything (a file name) made safe to show as part of one line: `\\` for
// a backslash, `\t`, `\n`, `\r` for tab, line feed and carriage return, and `\xhh` (two
// small hex digits) for every other byte of a control character (C0, DEL, C1) and every byte that
// is not UTF-8. Every other character stays as it is, and the original bytes can be recovered.
std::string oneLineText(std::string_view text);

// The bytes oneLineText() was given, or nothing when `text` holds an escape it never writes.
std::optional<std::string> fromOneLineText(std::string_view text);

}  // namespace lexitally::results
