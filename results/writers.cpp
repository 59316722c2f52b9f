/*
 * Turns the rows of a ResultsView into the program's text layouts: padded columns,
 * comma-delimited, clipboard text, tab-separated and JSON. Each writer walks the rows in order and
 * skips unticked ones, but the column widths come from every row, ticked or not, through
 * cellWidths and characterCount. The JSON writer and oneLineText both use utf8SequenceLength to
 * find bytes that do not form valid UTF-8. oneLineText and fromOneLineText are a matched pair, so
 * an escaped cell can be turned back into its bytes. The string functions at the end run the
 * stream writers into a string buffer.
 */
#include "results/writers.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

namespace lexitally::results {
namespace {

// Writes the cell, then enough blanks to bring its character count (not its byte count) up to
// `width`. A cell already that wide or wider gets no blanks at all.
void writePadded(std::ostream& out, std::string_view cell, std::size_t width) {
  out << cell;
  // A column as wide as its longest word pads every other row by nearly as much: the
  // blanks go out in blocks, not one call per blank.
  static constexpr std::string_view kBlanks =
      "                                                                "
      "                                                                ";
  // The blanks go out in blocks of at most 128; a gap of 300, for example, is written as 128, 128
  // and 44.
  for (std::size_t length = characterCount(cell); length < width;) {
    std::size_t n = std::min(width - length, kBlanks.size());
    out.write(kBlanks.data(), static_cast<std::streamsize>(n));
    length += n;
  }
}

// Quotes a field only when it holds a comma, a double quote, CR or LF. Anything else is written
// exactly as it is.
void writeCsvField(std::ostream& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out << field;
    return;
  }
  // Inside the quotes each double quote is doubled, so a"b becomes "a""b".
  out.put('"');
  for (char c : field) {
    if (c == '"') out.put('"');
    out.put(c);
  }
  out.put('"');
}

// JSON text must be UTF-8: a byte that is not part of a well-formed UTF-8 sequence (a file
// name is any bytes) becomes U+FFFD, written as the escape \ufffd.
void writeJsonString(std::ostream& out, std::string_view s) {
  out.put('"');
  // `i` moves by a whole UTF-8 sequence at a time, or by one byte when no valid sequence starts
  // there.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t length = utf8SequenceLength(s, i);
    // The invalid byte is replaced, and scanning starts again at the next byte, so a valid
    // sequence that follows is still kept.
    if (length == 0) {
      out << "\\ufffd";
      ++i;
      continue;
    }
    // Multi-byte characters need no JSON escaping and are copied as their raw bytes.
    if (length > 1) {
      out.write(s.data() + i, static_cast<std::streamsize>(length));
      i += length;
      continue;
    }
    char c = s[i++];
    switch (c) {
      case '"':
        out << "\\\"";
        break;
      case '\\':
        out << "\\\\";
        break;
      case '\n':
        out << "\\n";
        break;
      case '\r':
        out << "\\r";
        break;
      case '\t':
        out << "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out << buffer;
        } else {
          out.put(c);
        }
    }
  }
  out.put('"');
}

// Takes the widest character count of each column over all rows, ticked or unticked. Captions are
// not included here; the aligned writer widens the columns for them itself.
std::vector<std::size_t> cellWidths(const ResultsView& table, std::size_t columns) {
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      widths[c] = std::max(widths[c], characterCount(table.cell(r, c)));
    }
  }
  return widths;
}

// Runs a stream writer into a string buffer and returns the text it produced.
template <typename Writer>
std::string toText(const ResultsView& table, Writer writer) {
  std::ostringstream out;
  writer(table, out);
  return out.str();
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  // byte(k) gives 0 past the end of the text. Because 0 is outside every continuation range, a
  // sequence cut short fails its `follows` test and the function returns 0.
  auto byte = [&](std::size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  auto follows = [&](std::size_t k, unsigned low, unsigned high) {
    return byte(k) >= low && byte(k) <= high;
  };
  unsigned lead = byte(0);
  if (at >= text.size()) return 0;
  if (lead < 0x80) return 1;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, so they fall through to 0. For
  // example, C3 A9 gives 2, but C3 at the end of the text gives 0.
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // No overlong forms (E0 80..9F) and no surrogates (ED A0..BF).
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // Nothing overlong (F0 80..8F) and nothing past U+10FFFF (F4 90..BF).
    unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

std::optional<std::string> fromOneLineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hexDigit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash as the last character has nothing to escape, so the text is rejected.
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      // "\x7f" becomes the single byte 0x7F. `i` then skips both hex digits.
      case 'x': {
        int high = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Each backslash is doubled, so a literal "\x" in a file name comes out as "\\x" and cannot be
// mistaken for an escape. That is what lets fromOneLineText recover the exact bytes.
std::string oneLineText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escapeByte = [&](unsigned char b) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 15];
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = utf8SequenceLength(text, i);
    auto b = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) act as line ends and escapes on some terminals too.
    bool c1 = length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // Each byte is escaped on its own. A C1 character becomes two escapes, for example \xc2\x85,
    // and an invalid byte becomes one.
    if (length == 0 || c1) {
      for (std::size_t k = 0; k < (c1 ? 2 : 1); ++k)
        escapeByte(static_cast<unsigned char>(text[i + k]));
      i += c1 ? 2 : 1;
    } else if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only single-byte ASCII characters reach this branch.
      ++i;
      switch (b) {
        case '\\':
          out += "\\\\";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (b < 0x20 || b == 0x7F) {
            escapeByte(b);
          } else {
            out += static_cast<char>(b);
          }
      }
    }
  }
  return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx), so "é" (two bytes) counts as 1. A
// stray continuation byte counts as 0, and any other invalid byte counts as 1.
std::size_t characterCount(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {

// The aligned text writer, with or without a progress bar.
void alignedTextWithProgress(const ResultsView& table, std::ostream& out, const std::string& path,
                             core::ProgressSink* progress) {
  // When the path has no '/', rfind returns npos, and npos + 1 wraps around to 0, so the whole
  // path is used. The overload without progress passes an empty path, and its name is never shown.
  std::string name = "Writing file: " + path.substr(path.rfind('/') + 1);
  std::string text = name;
  std::string shown;
  // With no sink, show does nothing. Otherwise it calls setText only when `text` differs from the
  // text last sent.
  auto show = [&](double value) {
    if (progress == nullptr) return;
    if (text != shown) progress->setText(shown = text);
    progress->setValue(value);
  };
  show(1);
  std::size_t columns = table.columnCount();
  std::vector<std::size_t> widths = cellWidths(table, columns);
  show(10);
  // The caption line widens each column to fit its caption before any row is written, so captions
  // and cells line up.
  for (std::size_t c = 0; c < columns; ++c) {
    widths[c] = std::max(widths[c], characterCount(table.caption(c)));
    writePadded(out, table.caption(c), widths[c]);
    out.put('\t');
  }
  out << "\r\n";
  show(20);
  std::size_t n = table.rowCount();
  for (std::size_t r = 0; r < n; ++r) {
    // Stopping is checked for every row, unticked ones too, before the tick test.
    core::stopIfAsked(progress);
    if (!table.ticked(r)) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      writePadded(out, table.cell(r, c), widths[c]);
      out.put('\t');
    }
    if (progress) {
      // Rows count from 1 here; the quotient deliberately lets the last rows pass 100.
      std::size_t row = r + 1;
      if (row % 1000 == 0) text = name + " (" + std::to_string(row) + ")";
      // For N = 4000, N div 2000 is 2: row 3998 gives 100 and row 4000 gives 100.05. Below 2000
      // rows the extra term is 0. An unticked row skips this update, including its thousandth-row
      // text.
      show(static_cast<double>(row + n / 2000) / static_cast<double>(n) * 100);
    }
    out << "\r\n";
  }
  // The last two updates show completion, then put the bar back at 0 with its idle text.
  text = "Done.";
  show(100);
  text = "Progress Bar";
  show(0);
}

}  // namespace

// The plain overload uses the same code with no sink, so its output is the same text.
void writeAlignedText(const ResultsView& table, std::ostream& out) {
  alignedTextWithProgress(table, out, {}, nullptr);
}

void writeAlignedText(const ResultsView& table, std::ostream& out, const std::string& path,
                      core::ProgressSink& progress) {
  alignedTextWithProgress(table, out, path, &progress);
}

namespace {

void commaDelimitedWithProgress(const ResultsView& table, std::ostream& out,
                                core::ProgressSink* progress) {
  // Cells are written unpadded; only the commas separate them.
  std::size_t columns = table.columnCount();
  for (std::size_t c = 0; c < columns; ++c) {
    if (c > 0) out.put(',');
    writeCsvField(out, table.caption(c));
  }
  out << "\r\n";
  std::size_t n = table.rowCount();
  for (std::size_t r = 0; r < n; ++r) {
    // The value is set for every row, ticked or not. For N = 3 it goes 33, 66, 100. With N = 0 the
    // loop never runs, so nothing is divided by zero.
    if (progress != nullptr) {
      core::stopIfAsked(progress);
      // The integer part of i / N x 100, computed in whole numbers so that 29 of 100 is 29.
      progress->setValue(static_cast<double>((r + 1) * 100 / n));
    }
    if (!table.ticked(r)) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out.put(',');
      writeCsvField(out, table.cell(r, c));
    }
    out << "\r\n";
  }
  if (progress != nullptr) progress->setValue(0);
}

}  // namespace

void writeCommaDelimited(const ResultsView& table, std::ostream& out) {
  commaDelimitedWithProgress(table, out, nullptr);
}

void writeCommaDelimited(const ResultsView& table, std::ostream& out,
                         core::ProgressSink& progress) {
  commaDelimitedWithProgress(table, out, &progress);
}

// The widths come from cells only, with no captions. An unticked row can still widen a column.
void writeClipboardText(const ResultsView& table, std::ostream& out) {
  std::size_t columns = table.columnCount();
  std::vector<std::size_t> widths = cellWidths(table, columns);
  std::string line;
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    if (!table.ticked(r)) continue;
    line.clear();
    for (std::size_t c = 0; c < columns; ++c) {
      std::string_view cell = table.cell(r, c);
      line += cell;
      std::size_t length = characterCount(cell);
      if (widths[c] > length) line.append(widths[c] - length, ' ');
      line += '\t';
    }
    // Drops the tab after the last cell, then the padding of the last column, including any blanks
    // the cell itself ended with.
    if (!line.empty()) line.pop_back();
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out << line << "\r\n";
  }
}

// No header line; one line per ticked row.
void writeTabSeparated(const ResultsView& table, std::ostream& out, core::ProgressSink* progress) {
  std::size_t columns = table.columnCount();
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    core::stopIfAsked(progress);
    if (!table.ticked(r)) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out.put('\t');
      writeTabSeparatedCell(table.cell(r, c), out);
    }
    out.put('\n');
  }
}

namespace {

// Words and counts never need escaping; a file name may hold a tab or a line break.
bool plainCell(std::string_view cell) {
  // Non-ASCII bytes also fail this test. They go through oneLineText, which keeps valid UTF-8 as
  // it is.
  return std::all_of(cell.begin(), cell.end(), [](char ch) {
    auto b = static_cast<unsigned char>(ch);
    return b >= 0x20 && b < 0x7F && b != '\\';
  });
}

}  // namespace

void writeTabSeparatedCell(std::string_view cell, std::ostream& out) {
  if (plainCell(cell)) {
    out << cell;
  } else {
    out << oneLineText(cell);
  }
}

void appendTabSeparatedCell(std::string_view cell, std::string& out) {
  if (plainCell(cell)) {
    out.append(cell);
  } else {
    out += oneLineText(cell);
  }
}

// Three or more columns means the row begins with a file name. Otherwise column 0 is the word and
// column 1 the count.
void writeJsonRows(const ResultsView& table, std::ostream& out, core::ProgressSink* progress) {
  bool perFile = table.columnCount() >= 3;
  bool first = true;
  out.put('[');
  for (std::size_t r = 0; r < table.rowCount(); ++r) {
    core::stopIfAsked(progress);
    if (!table.ticked(r)) continue;
    out << (first ? "\n  {" : ",\n  {");
    first = false;
    if (perFile) {
      out << "\"file\": ";
      writeJsonString(out, table.cell(r, 0));
      out << ", ";
    }
    out << "\"word\": ";
    writeJsonString(out, table.cell(r, perFile ? 1 : 0));
    // The count cell is written without quotes, as a JSON number.
    out << ", \"count\": " << table.cell(r, perFile ? 2 : 1) << '}';
  }
  // An empty or wholly unticked list gives "[]" followed by a line feed.
  out << (first ? "]\n" : "\n]\n");
}

// Lambdas are needed where the writer is overloaded or has a default argument; clipboardText can
// pass its writer directly.
std::string alignedText(const ResultsView& table) {
  return toText(table, [](const ResultsView& t, std::ostream& out) { writeAlignedText(t, out); });
}
std::string commaDelimited(const ResultsView& table) {
  return toText(table,
                [](const ResultsView& t, std::ostream& out) { writeCommaDelimited(t, out); });
}
std::string clipboardText(const ResultsView& table) {
  return toText(table, writeClipboardText);
}
std::string tabSeparated(const ResultsView& table) {
  return toText(table, [](const ResultsView& t, std::ostream& out) { writeTabSeparated(t, out); });
}
std::string jsonRows(const ResultsView& table) {
  return toText(table, [](const ResultsView& t, std::ostream& out) { writeJsonRows(t, out); });
}

}  // namespace lexitally::results
