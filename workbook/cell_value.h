#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lexitally::workbook {

// The types in which a spreadsheet application hands out a cell's value.
enum class ValueType : std::uint8_t { Empty, Text, Number, Date, Boolean, Currency, Error };

// One value read from a cell, kept in its own type. Nothing here is converted to text.
//
// `number` holds Number and Currency values, Boolean as 0 or 1, and Date as days since
// 30 December 1899 (fraction = time of day), whatever date system the workbook uses.
// `text` holds Text values; it points into storage owned by the reader and is valid only
// while the reader's callback runs, except for shared strings (sharedIndex >= 0), which
// stay valid until the workbook is closed.
struct CellValue {
  ValueType type = ValueType::Empty;
  double number = 0.0;
  std::string_view text;
  std::int32_t sharedIndex = -1;

  static CellValue makeText(std::string_view t, std::int32_t shared = -1) {
    return {ValueType::Text, 0.0, t, shared};
  }
  static CellValue makeNumber(double v) { return {ValueType::Number, v, {}, -1}; }
  static CellValue makeDate(double v) { return {ValueType::Date, v, {}, -1}; }
  static CellValue makeBoolean(bool b) { return {ValueType::Boolean, b ? 1.0 : 0.0, {}, -1}; }
  static CellValue makeCurrency(double v) { return {ValueType::Currency, v, {}, -1}; }
  static CellValue makeError() { return {ValueType::Error, 0.0, {}, -1}; }
};

// The fixed text form of a value, independent of the machine's locale:
// numbers as %.15G (42, 3.5, 1E+20, 1.5E-07), dates M/D/YYYY, M/D/YYYY h:mm:ss AM or
// h:mm:ss PM, booleans True/False, currency with up to four decimals and no exponent.
// Errors and empty cells give the empty text.
std::string textForm(const CellValue& value);

// Appends the text form to `out`; saves an allocation in hot loops.
void appendTextForm(const CellValue& value, std::string& out);

// The only letters in the text form of a date: "AM" or "PM" when it shows a time of day,
// nothing when it shows the date alone. Counting words needs no more of a date.
std::string_view dateLetters(double serial);

}  // namespace lexitally::workbook
