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
// What the shared strings of one workbook may take, their text and index together. Held
// with everything else a read needs, they stay well below a gigabyte.
inline constexpr std::size_t kMaxSharedStringBytes = std::size_t{512} << 20;
// The characters (UTF-16 units) a cell keeps in the spreadsheet application; longer text
// is cut there, and so it is here, in every format.
inline constexpr std::size_t kMaxCellCharacters = 32767;
// Sheets a workbook may list, and relationships a part may hold. Each sheet needs a part
// of its own, and a package holds at most 100,000; a flood of empty entries past these
// is damage, not a workbook.
inline constexpr std::size_t kMaxSheets = 100000;
inline constexpr std::size_t kMaxRelationships = 2 * kMaxSheets;

}  // namespace lexitally::workbook
