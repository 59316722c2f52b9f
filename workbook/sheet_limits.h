#pragma once

#include <cstddef>
#include <cstdint>

namespace lexitally::workbook {

// The sheet of the spreadsheet application: cells past it are dropped on opening, or
// make a workbook damaged where its format cannot name them.
inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;
// 1 January 10000, the first day no date value can stand for.
inline constexpr double kLastDay = 2958466.0;
// One cell keeps at most this many characters (UTF-16 code units) of its text; the
// application drops the rest.
inline constexpr std::size_t kMaxCellCharacters = 32767;
// What the shared strings of one workbook may take, their text and index together.
inline constexpr std::size_t kMaxSharedStringBytes = std::size_t{1} << 30;

}  // namespace lexitally::workbook
