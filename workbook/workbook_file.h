#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "workbook/cell_value.h"

namespace lexitally::workbook {

// Receives the cells of a workbook in reading order.
class CellVisitor {
 public:
  virtual ~CellVisitor() = default;
  // Called once for each worksheet, in tab order, before its cells.
  virtual void beginSheet(std::string_view name) { (void)name; }
  // Called for each stored cell, row by row from the top, left to right within a row.
  // Rows and columns count from 0. Empty and error values are passed on as well: what is
  // kept is decided by the caller (ExtractData).
  virtual void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) = 0;
  // One value that stands at every position of a block: `rows` rows from `row` down,
  // `columns` columns from `column` on (a format's repeated cells). A block of one row
  // comes in reading order; one of several rows comes at its first row, before the cells
  // right of it in that row. The default hands on each position in turn; a visitor that
  // only counts takes the block whole, so that the work follows the file, not its claims.
  virtual void cells(std::uint32_t row, std::uint32_t column, std::uint32_t rows,
                     std::uint32_t columns, const CellValue& value) {
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < columns; ++c)
        cell(row + r, column + c, value);
    }
  }
};

// One opened workbook file, read by a format back end.
class WorkbookFile {
 public:
  virtual ~WorkbookFile() = default;
  // Visits every stored cell of every worksheet (hidden ones included; chart, dialog and
  // macro sheets not). Throws FormatError when the content turns out to be damaged.
  virtual void readCells(CellVisitor& visitor) = 0;
  // Progress of readCells through the file, from 0 to 1, for progress bars.
  virtual double readFraction() const { return 0.0; }
  // How many shared strings the opened workbook holds: cells name theirs by number, from 0;
  // and the one of a number below that count, as its cells show it.
  virtual std::size_t sharedStringCount() const { return 0; }
  virtual std::string_view sharedString(std::size_t /*index*/) const { return {}; }
};

// Opens a workbook file, choosing the format by content (not by extension).
// Throws WorkbookError naming the file and the reason when it cannot be read.
std::unique_ptr<WorkbookFile> openWorkbookFile(const std::string& path);

}  // namespace lexitally::workbook
