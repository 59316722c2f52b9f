#include "workbook/ooxml_text.h"

#include "workbook/utf8.h"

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
  std::size_t i = first;
  while (i < text.size()) {
    long unit = text[i] == '_' ? escapeAt(text, i) : -1;
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    i += 7;
    auto cp = static_cast<std::uint32_t>(unit);
    if (cp >= 0xD800 && cp < 0xDC00) {
      long low = escapeAt(text, i);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  text.swap(out);
}

}  // namespace lexitally::workbook
