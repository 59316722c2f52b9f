#include "workbook/ooxml_text.h"

#include "workbook/value_text.h"

#include <cstdint>

namespace lexitally::workbook {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an escape at `at`, or -1 when there is none.
long escapeAt(const std::string& s, std::size_t at) {
  if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int h = hexValue(s[i]);
    if (h < 0) return -1;
    unit = unit * 16 + h;
  }
  return unit;
}

}  // namespace

void decodeEscapes(std::string& text) {
  std::size_t first = text.find("_x");
  if (first == std::string::npos) return;
  std::string out = text.substr(0, first);
  // Escapes stand for UTF-16 units: two in a row may form one character.
  Utf16Decoder units;
  std::size_t i = first;
  while (i < text.size()) {
    long unit = text[i] == '_' ? escapeAt(text, i) : -1;
    if (unit < 0) {
      units.finish(out);
      out += text[i++];
      continue;
    }
    units.unit(static_cast<std::uint16_t>(unit), out);
    i += 7;
  }
  units.finish(out);
  text.swap(out);
}

}  // namespace lexitally::workbook
