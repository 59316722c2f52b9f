/*
 * Turns a CellValue into fixed text that does not depend on the locale. Numbers go through %.15G,
 * and currency through whole ten-thousandths held in an integer. Dates go through a days-to-civil
 * conversion and a 12-hour clock. shownDate rounds the time of day to whole seconds once, and both
 * appendDate and dateLetters use it, so the AM/PM letters always match the printed text.
 */
#include "workbook/cell_value.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace lexitally::workbook {
namespace {

void appendNumber(double v, std::string& out) {
  // -0.0 compares equal to 0.0, so this assignment replaces negative zero with positive zero.
  if (v == 0.0) v = 0.0;  // no "-0"
  char buffer[40];
  int n = std::snprintf(buffer, sizeof buffer, "%.15G", v);
  out.append(buffer, static_cast<std::size_t>(n));
}

// Currency keeps four decimals; the value is rounded half to even at the fourth, as a
// currency conversion does, and trailing zeros are dropped.
void appendCurrency(double v, std::string& out) {
  double scaled = std::nearbyint(v * 10000.0);
  // The negated test also sends NaN to appendNumber, along with anything outside the int64 range.
  // For -3.5, scaled is -35000, which prints "-", then 3, then the fraction 5000 trimmed to "5":
  // "-3.5".
  if (!(std::fabs(scaled) < 9.2e18)) {
    appendNumber(v, out);
    return;
  }
  auto units = static_cast<std::int64_t>(scaled);
  if (units < 0) out += '-';
  std::uint64_t magnitude =
      units < 0 ? static_cast<std::uint64_t>(-(units + 1)) + 1 : static_cast<std::uint64_t>(units);
  char buffer[40];
  int n = std::snprintf(buffer, sizeof buffer, "%" PRIu64, magnitude / 10000);
  out.append(buffer, static_cast<std::size_t>(n));
  auto fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04u", fraction);
    std::size_t len = 4;
    // The fraction is nonzero here, so this loop stops before len reaches 0.
    while (digits[len - 1] == '0')
      --len;
    out += '.';
    out.append(digits, len);
  }
}

// Days since 1 January 1970 to a civil date (proleptic Gregorian).
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Day 0 of the algorithm is moved to 1 March of year 0, and an era is 400 years of 146097 days.
  // Tracing z = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, d 1 and m 1, and since m <= 2 the
  // year 1969 becomes 1970, giving 1 January 1970.
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  auto doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// A date serial as its text form shows it: whole days, and the time of day in seconds.
struct ShownDate {
  std::int64_t days;
  std::int64_t seconds;
  bool showsTime() const { return days == 0 || seconds != 0; }
};

ShownDate shownDate(double v) {
  double dayPart = std::floor(v);
  auto days = static_cast<std::int64_t>(dayPart);
  // Rounding can reach a full day. For 1.99999999, llround(86399.999) is 86400, which becomes day
  // 2 at 0 seconds.
  auto seconds = static_cast<std::int64_t>(std::llround((v - dayPart) * 86400.0));
  if (seconds >= 86400) {
    ++days;
    seconds -= 86400;
  }
  return {days, seconds};
}

void appendDate(double v, std::string& out) {
  // 30 December 1899 is day -25569 of the Unix epoch.
  auto [days, seconds] = shownDate(v);
  char buffer[64];
  bool timeAlone = days == 0;
  if (!timeAlone) {
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days - 25569, y, m, d);
    int n = std::snprintf(buffer, sizeof buffer, "%u/%u/%04" PRId64, m, d, y);
    out.append(buffer, static_cast<std::size_t>(n));
    if (seconds == 0) return;
    out += ' ';
  }
  auto hour = static_cast<unsigned>(seconds / 3600);
  auto minute = static_cast<unsigned>(seconds / 60 % 60);
  auto second = static_cast<unsigned>(seconds % 60);
  // Hour 0 shows as 12 AM, and hour 13 shows as 1 PM.
  unsigned hour12 = hour % 12 == 0 ? 12 : hour % 12;
  int n = std::snprintf(buffer, sizeof buffer, "%u:%02u:%02u %s", hour12, minute, second,
                        hour < 12 ? "AM" : "PM");
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string_view dateLetters(double serial) {
  ShownDate shown = shownDate(serial);
  // Serial 0 counts as showing a time, so 0.0 gives "AM", the letters of 12:00:00 AM.
  if (!shown.showsTime()) return {};
  return shown.seconds / 3600 < 12 ? "AM" : "PM";
}

void appendTextForm(const CellValue& value, std::string& out) {
  switch (value.type) {
    case ValueType::Text:
      out.append(value.text);
      break;
    case ValueType::Number:
      appendNumber(value.number, out);
      break;
    case ValueType::Date:
      appendDate(value.number, out);
      break;
    case ValueType::Boolean:
      // Any nonzero number counts as True.
      out += value.number != 0.0 ? "True" : "False";
      break;
    case ValueType::Currency:
      appendCurrency(value.number, out);
      break;
    case ValueType::Empty:
    case ValueType::Error:
      break;
  }
}

std::string textForm(const CellValue& value) {
  std::string out;
  appendTextForm(value, out);
  return out;
}

}  // namespace lexitally::workbook
