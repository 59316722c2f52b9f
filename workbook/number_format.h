#pragma once

#include <optional>
#include <string_view>

#include "workbook/cell_value.h"

namespace lexitally::workbook {

// How a spreadsheet application hands out a number, by the cell's number format.
enum class FormatClass { Plain, Date, Currency };

// Built-in format ids: 14-22 and 45-47 are dates and times, 5-8, 42 and 44 currency.
FormatClass classifyBuiltinFormat(int id);
// A custom format code: a date when it has date or time letters (d m y h s) outside
// quotes, brackets and escapes; currency when it shows a currency symbol.
FormatClass classifyFormatCode(std::string_view code);

// Converts a serial number of the workbook's date system to a Date value (days since
// 30 December 1899), or nothing when no date can stand for it (negative, past 9999).
std::optional<double> serialToDate(double serial, bool date1904);

// The value a number takes in a cell of the given format class.
CellValue typedNumber(double value, FormatClass format, bool date1904);

}  // namespace lexitally::workbook
