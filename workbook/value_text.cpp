/*
 * Reads cell values out of the text and bytes of a file: decimal numbers, ISO 8601 dates and times
 * as day counts from 30 December 1899, UTF-16 text as UTF-8, RK-packed numbers, and cell text held
 * to the character limit. The parsers eat a string_view from the front through small take helpers,
 * each of which shrinks the view and reports whether its piece was there. Utf16Decoder carries a
 * waiting high surrogate from one unit to the next, so finish must follow the last unit.
 * CellTextLimit counts UTF-16 units across its append calls until reset.
 */
#include "workbook/value_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "workbook/sheet_limits.h"
#include "workbook/utf8.h"

namespace lexitally::workbook {
namespace {

// Written once for each surrogate that lacks its partner.
constexpr std::uint32_t kReplacement = 0xFFFD;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimXmlSpace(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// Numbers are read in the C locale whatever the machine's locale, so "1.5" is one and a
// half everywhere.
locale_t cLocale() {
  // Made on the first call and kept for the rest of the run; only the out-of-range path of
  // parseDecimal uses it.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Reads 1 to `maxDigits` decimal digits from the front of `s`.
bool takeNumber(std::string_view& s, int& out, std::size_t maxDigits) {
  std::size_t n = 0;
  out = 0;
  // maxDigits caps the width, so with 4, "20241" gives 2024 and leaves "1". out is 0 even when no
  // digit is read.
  while (n < s.size() && n < maxDigits && isDigit(s[n])) {
    out = out * 10 + (s[n] - '0');
    ++n;
  }
  s.remove_prefix(n);
  return n > 0;
}

bool takeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are shifted to start in March, so the leap day falls last; era counts 400-year cycles of
  // 146097 days, and 719468 is the span from 1 March of year 0 to 1 January 1970. Example,
  // 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // Months count from March (0) to February (11); (153 * m + 2) / 5 is the days before that month,
  // e.g. January (10) gives 306.
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

unsigned daysInMonth(int year, int month) {
  static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12 here: the caller checks it before this indexes the table.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "HH:MM[:SS[.fff]]" to seconds since midnight; 24:00:00 is the end of the day.
bool takeTime(std::string_view& s, double& seconds) {
  int hour, minute;
  if (!takeNumber(s, hour, 2) || !takeChar(s, ':') || !takeNumber(s, minute, 2)) return false;
  double second = 0;
  if (takeChar(s, ':')) {
    std::size_t n = 0;
    while (n < s.size() && isDigit(s[n]))
      ++n;
    // The seconds take one or two digits; from_chars below then reads them with any fraction in
    // one go, e.g. "07.25".
    if (n == 0 || n > 2) return false;
    if (n < s.size() && s[n] == '.') {
      ++n;
      std::size_t fraction = n;
      while (n < s.size() && isDigit(s[n]))
        ++n;
      if (n == fraction) return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + n, second);
    if (ec != std::errc() || end != s.data() + n) return false;
    s.remove_prefix(n);
  }
  // A leap second is a second like any other here.
  if (minute > 59 || !(second < 61)) return false;
  // Only 24:00 or 24:00:00 pass, giving 86400 seconds, one whole day.
  if (hour > 24 || (hour == 24 && (minute != 0 || second != 0))) return false;
  seconds = hour * 3600.0 + minute * 60.0 + second;
  return true;
}

// "Z", "+HH:MM", "+HHMM" or "+HH" (or with "-"), or nothing.
bool takeZone(std::string_view& s) {
  // The offset is checked for shape and range (hours up to 14) but not applied; anything that does
  // not start a zone is left for the caller's end check. "+0530" has no colon, but the digit after
  // the hours still reads as minutes.
  if (takeChar(s, 'Z')) return true;
  if (s.empty() || (s.front() != '+' && s.front() != '-')) return true;
  s.remove_prefix(1);
  int hours, minutes = 0;
  if (!takeNumber(s, hours, 2) || hours > 14) return false;
  bool colon = takeChar(s, ':');
  if (colon || (!s.empty() && isDigit(s.front()))) {
    if (!takeNumber(s, minutes, 2) || minutes > 59) return false;
  }
  return true;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  // The sign is kept apart because from_chars takes no '+'.
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t begin = i;  // from_chars takes no '+'
  std::size_t digits = 0;
  while (i < n && isDigit(text[i]))
    ++i, ++digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && isDigit(text[i]))
      ++i, ++digits;
  }
  // Digits on either side count together: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return std::nullopt;
  bool exponent = false;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < n && isDigit(text[i]))
      ++i, ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  // Anything left over, a space or a letter, makes the whole text no number.
  if (i != n) return std::nullopt;

  // Example: "-12.50" gives mantissa 1250 with two digits after the point, 1250 / 100 = 12.5,
  // negated to -12.5.
  if (digits <= 15 && !exponent) {
    // The digits make an integer below 2^53 and the point a power of ten up to 10^15, both
    // held exactly: their quotient, rounded once, is the nearest double, as from_chars gives.
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::uint64_t mantissa = 0;
    std::size_t fraction = 0;
    bool afterPoint = false;
    for (std::size_t k = begin; k < n; ++k) {
      if (text[k] == '.') {
        afterPoint = true;
        continue;
      }
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[k] - '0');
      fraction += afterPoint ? 1 : 0;
    }
    double value = static_cast<double>(mantissa) / kPowers[fraction];
    if (negative) value = -value;
    // -0.0 compares equal to 0.0, so "-0" returns +0.
    return value == 0.0 ? 0.0 : value;
  }

  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + begin, text.data() + n, value);
  // Out of range means too large or too small; strtod_l gives infinity for the first, refused, and
  // a tiny or zero value for the second, read as 0.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small to hold: which one, the C library tells.
    std::string copy(text.substr(begin));
    value = strtod_l(copy.c_str(), nullptr, cLocale());
    if (std::isinf(value)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || end != text.data() + n) {
    return std::nullopt;
  }
  if (negative) value = -value;
  return value == 0.0 ? 0.0 : value;
}

std::optional<double> parseXmlNumber(std::string_view text) {
  return parseDecimal(trimXmlSpace(text));
}

std::optional<double> parseIsoDateTime(std::string_view text) {
  std::string_view s = trimXmlSpace(text);
  double days = 0;
  double seconds = 0;
  // A date is told by a '-' before any ':' (find gives npos when there is no colon), so
  // "10:00-05:00" is a time with a zone and "2024-01-05" a date.
  bool date = s.size() > 4 && isDigit(s[0]) && s.find('-') != std::string_view::npos &&
              s.find('-') < s.find(':');
  if (date) {
    int year, month, day;
    if (!takeNumber(s, year, 4) || !takeChar(s, '-') || !takeNumber(s, month, 2) ||
        !takeChar(s, '-') || !takeNumber(s, day, 2)) {
      return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, month))
      return std::nullopt;
    // Counting from 30 December 1899 makes 1 January 1900 day 2.
    days = static_cast<double>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        daysFromCivil(1899, 12, 30));
    // A date may stand without a time; a 'T' must be followed by one.
    if (takeChar(s, 'T') && !takeTime(s, seconds)) return std::nullopt;
  } else {
    takeChar(s, 'T');
    if (!takeTime(s, seconds)) return std::nullopt;
  }
  if (!takeZone(s) || !s.empty()) return std::nullopt;
  double value = days + seconds / 86400.0;
  // A date before 30 December 1899 gives a negative count and is refused.
  if (value < 0 || value >= kLastDay) return std::nullopt;
  return value;
}

void Utf16Decoder::unit(std::uint16_t u, std::string& out) {
  // high_ of 0 means no surrogate is waiting: 0 is no surrogate, so it cannot be mistaken for one.
  if (high_ != 0) {
    if (u >= 0xDC00 && u <= 0xDFFF) {
      appendUtf8(out,
                 0x10000 + ((static_cast<std::uint32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
      high_ = 0;
      return;
    }
    // The lone high surrogate becomes U+FFFD, and u is then handled on its own below, so a second
    // high surrogate starts a new wait.
    appendUtf8(out, kReplacement);
    unpaired_ = true;
    high_ = 0;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    high_ = u;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    appendUtf8(out, kReplacement);
    unpaired_ = true;
  } else {
    appendUtf8(out, u);
  }
}

void Utf16Decoder::finish(std::string& out) {
  if (high_ != 0) {
    appendUtf8(out, kReplacement);
    unpaired_ = true;
  }
  // unpaired_ stays set after finish, so sawUnpaired reports damage anywhere in the text.
  high_ = 0;
}

double decodeRk(std::uint32_t rk) {
  double value;
  if (rk & 0x02) {
    // Bit 1 set: the top 30 bits are a signed integer, shifted down with its sign. Example: 0x0A
    // gives 2; 0x0F (bit 0 too) gives 3 / 100 = 0.03.
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // Otherwise the top 30 bits are the high bits of a double, whose low 34 bits are zero.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 0x01) ? value / 100.0 : value;
}

void appendUtf16Le(const std::uint8_t* bytes, std::size_t units, std::string& out) {
  // A new decoder for each call: a pair split across two calls becomes two U+FFFD.
  Utf16Decoder decoder;
  for (std::size_t i = 0; i < units; ++i)
    decoder.unit(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)), out);
  decoder.finish(out);
}

bool CellTextLimit::append(std::string& out, std::string_view utf8) {
  // units_ is set past the limit once something was cut, so every later append returns false at
  // once until reset.
  if (units_ > kMaxCellCharacters) return false;  // cut before: nothing more goes in
  // No byte stands for more than one character: a piece that fits even so is taken whole,
  // and only its characters are counted.
  if (units_ + utf8.size() <= kMaxCellCharacters) {
    for (char c : utf8) {
      auto b = static_cast<unsigned char>(c);
      // A lead byte counts one unit, and one of 0xF0 or above starts a four-byte character, a
      // surrogate pair in UTF-16, and counts two: "é" counts 1, U+1F600 counts 2.
      units_ += static_cast<std::size_t>((b & 0xC0) != 0x80) + static_cast<std::size_t>(b >= 0xF0);
    }
    out.append(utf8);
    return true;
  }
  std::size_t take = 0;
  // Cutting only in front of a lead byte never leaves half a character in out.
  for (; take < utf8.size(); ++take) {
    auto b = static_cast<unsigned char>(utf8[take]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte
    std::size_t width = b >= 0xF0 ? 2 : 1;
    if (units_ + width > kMaxCellCharacters) {
      out.append(utf8.substr(0, take));
      units_ = kMaxCellCharacters + 1;
      return false;
    }
    units_ += width;
  }
  // Reached when the bytes would not fit but the characters do, as with text of many multi-byte
  // characters.
  out.append(utf8);
  return true;
}

void capCellText(std::string& utf8) {
  utf8.resize(utf16Prefix(utf8, kMaxCellCharacters));
}

}  // namespace lexitally::workbook
