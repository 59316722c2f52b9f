#include "workbook/number_format.h"

#include <cmath>

#include "workbook/sheet_limits.h"

namespace lexitally::workbook {

FormatClass classifyBuiltinFormat(int id) {
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return FormatClass::Date;
  if ((id >= 5 && id <= 8) || id == 42 || id == 44) return FormatClass::Currency;
  return FormatClass::Plain;
}

namespace {

// UTF-8 euro (E2 82 AC), pound (C2 A3) and yen (C2 A5) signs.
bool isCurrencySign(std::string_view rest) {
  return rest.substr(0, 3) == "\xE2\x82\xAC" || rest.substr(0, 2) == "\xC2\xA3" ||
         rest.substr(0, 2) == "\xC2\xA5";
}

}  // namespace

FormatClass classifyFormatCode(std::string_view code) {
  bool currency = false;
  bool inQuotes = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (inQuotes) {
      // A quoted currency sign ("$"#,##0.00) is how currency formats are often written.
      if (c == '"') {
        inQuotes = false;
      } else if (c == '$' || isCurrencySign(code.substr(i))) {
        currency = true;
      }
      continue;
    }
    switch (c) {
      case '"':
        inQuotes = true;
        break;
      case '\\':
      case '_':
      case '*':
        ++i;  // the next character is shown literally, padded or repeated
        break;
      case '[': {
        std::size_t close = code.find(']', i);
        if (close == std::string_view::npos)
          return currency ? FormatClass::Currency : FormatClass::Plain;
        std::string_view inside = code.substr(i + 1, close - i - 1);
        // [$EUR-407] or [$€-x] name a currency; [$-409] only a locale.
        if (inside.size() > 1 && inside[0] == '$' && inside[1] != '-') currency = true;
        // Elapsed time [h], [mm], [ss] is a time format.
        if (!inside.empty()) {
          char f = inside[0] | 0x20;
          if ((f == 'h' || f == 'm' || f == 's') &&
              inside.find_first_not_of(inside[0]) == std::string_view::npos) {
            return FormatClass::Date;
          }
        }
        i = close;
        break;
      }
      case '$':
        currency = true;
        break;
      default: {
        char f = static_cast<char>(c | 0x20);
        if (f == 'd' || f == 'm' || f == 'y' || f == 'h' || f == 's') return FormatClass::Date;
        if (isCurrencySign(code.substr(i))) currency = true;
        break;
      }
    }
  }
  return currency ? FormatClass::Currency : FormatClass::Plain;
}

std::optional<double> serialToDate(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  double date;
  if (date1904) {
    date = serial + 1462.0;
  } else if (serial < 1.0) {
    date = serial;  // a time of day alone
  } else if (serial < 60.0) {
    // The 1900 system counts a 29 February 1900 that never was; days before it are one
    // day off against the calendar.
    date = serial + 1.0;
  } else {
    date = serial;
  }
  if (date >= kLastDay) return std::nullopt;
  return date;
}

CellValue typedNumber(double value, FormatClass format, bool date1904) {
  switch (format) {
    case FormatClass::Date:
      if (auto date = serialToDate(value, date1904)) return CellValue::makeDate(*date);
      return CellValue::makeNumber(value);
    case FormatClass::Currency:
      // A currency value holds at most 922337203685477.5807.
      if (std::fabs(value) < 922337203685477.0) return CellValue::makeCurrency(value);
      return CellValue::makeNumber(value);
    case FormatClass::Plain:
      break;
  }
  return CellValue::makeNumber(value);
}

}  // namespace lexitally::workbook
