#include "results/writers.h"

#include <algorithm>

namespace lexitally::results {
namespace {

const std::string& cellOf(const ResultRow& row, std::size_t column) {
  static const std::string kEmpty;
  return column < row.cells.size() ? row.cells[column] : kEmpty;
}

std::size_t columnCount(const ResultsTable& table) {
  std::size_t n = table.captions.size();
  for (const auto& row : table.rows) n = std::max(n, row.cells.size());
  return n;
}

void appendPadded(std::string& out, const std::string& cell, std::size_t width) {
  out += cell;
  std::size_t length = characterCount(cell);
  if (width > length) out.append(width - length, ' ');
}

std::string csvField(const std::string& field) {
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void appendJsonString(std::string& out, const std::string& s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::size_t characterCount(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string alignedText(const ResultsTable& table) {
  std::size_t columns = table.captions.size();
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    widths[c] = characterCount(table.captions[c]);
    for (const auto& row : table.rows) widths[c] = std::max(widths[c], characterCount(cellOf(row, c)));
  }
  std::string out;
  for (std::size_t c = 0; c < columns; ++c) {
    appendPadded(out, table.captions[c], widths[c]);
    out += '\t';
  }
  out += "\r\n";
  for (const auto& row : table.rows) {
    if (!row.ticked) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      appendPadded(out, cellOf(row, c), widths[c]);
      out += '\t';
    }
    out += "\r\n";
  }
  return out;
}

std::string commaDelimited(const ResultsTable& table) {
  std::size_t columns = table.captions.size();
  std::string out;
  for (std::size_t c = 0; c < columns; ++c) {
    if (c > 0) out += ',';
    out += csvField(table.captions[c]);
  }
  out += "\r\n";
  for (const auto& row : table.rows) {
    if (!row.ticked) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += ',';
      out += csvField(cellOf(row, c));
    }
    out += "\r\n";
  }
  return out;
}

std::string clipboardText(const ResultsTable& table) {
  std::size_t columns = columnCount(table);
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    for (const auto& row : table.rows) widths[c] = std::max(widths[c], characterCount(cellOf(row, c)));
  }
  std::string out;
  for (const auto& row : table.rows) {
    if (!row.ticked) continue;
    for (std::size_t c = 0; c < columns; ++c) {
      appendPadded(out, cellOf(row, c), widths[c]);
      out += '\t';
    }
    out.pop_back();
    while (!out.empty() && out.back() == ' ') out.pop_back();
    out += "\r\n";
  }
  return out;
}

std::string tabSeparated(const ResultsTable& table) {
  std::string out;
  for (const auto& row : table.rows) {
    if (!row.ticked) continue;
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
      if (c > 0) out += '\t';
      out += row.cells[c];
    }
    out += '\n';
  }
  return out;
}

std::string jsonRows(const ResultsTable& table) {
  std::string out = "[";
  bool first = true;
  for (const auto& row : table.rows) {
    if (!row.ticked) continue;
    out += first ? "\n  {" : ",\n  {";
    first = false;
    bool perFile = row.cells.size() >= 3;
    if (perFile) {
      out += "\"file\": ";
      appendJsonString(out, row.cells[0]);
      out += ", ";
    }
    out += "\"word\": ";
    appendJsonString(out, cellOf(row, perFile ? 1 : 0));
    out += ", \"count\": ";
    out += cellOf(row, perFile ? 2 : 1);
    out += '}';
  }
  out += first ? "]\n" : "\n]\n";
  return out;
}

}  // namespace lexitally::results
