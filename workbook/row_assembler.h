#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::workbook {

// Puts the cells of one worksheet into reading order (row by row, left to right) for
// formats that may store them in another order. Holds one row at a time; only a sheet
// whose rows themselves come out of order makes it hold the rest of that sheet. Either is
// held only up to kMaxHeldBytes: past it, a row is handed on in parts, and a sheet hands
// on what is held in order and the rest as it comes. Every cell is handed on; a hostile
// sheet (rows stored from the bottom up, a row of huge texts) cannot make it hold
// gigabytes.
// Text that is not a shared string is copied, so the caller's buffers may change.
class RowAssembler {
 public:
  explicit RowAssembler(CellVisitor& out) : out_(out) {}

  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value);
  // Hands on what is still held. Call at the end of every worksheet.
  void endSheet();

 private:
  struct Held {
    std::uint32_t column;
    CellValue value;  // text re-pointed into `text` on flush when owned
    std::size_t textOffset;
    bool ownsText;
  };
  struct HeldRow {
    std::vector<Held> cells;
    std::string text;
  };

  static constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;

  void hold(HeldRow& target, std::uint32_t column, const CellValue& value);
  void flush(std::uint32_t row, HeldRow& held);
  // Hands on every row held because rows came out of order, in order.
  void flushStray();
  // Hands on every held row in order; the rest of the sheet passes straight through.
  void spill();

  CellVisitor& out_;
  bool haveRow_ = false;
  std::uint32_t row_ = 0;
  bool sortedRow_ = true;
  HeldRow current_;
  std::size_t currentBytes_ = 0;  // about what current_ takes
  bool haveFlushed_ = false;
  std::uint32_t lastFlushed_ = 0;
  // Only used once rows came out of order.
  std::map<std::uint32_t, HeldRow> stray_;
  std::size_t strayBytes_ = 0;  // about what stray_ takes
  bool passThrough_ = false;
};

// Runs `read`, which hands one worksheet's cells to `rows`, and ends the sheet. A sheet
// found damaged part-way still hands on the cells read before the damage, and then the
// failure passes on.
template <typename Read>
void readSheetInOrder(RowAssembler& rows, Read&& read) {
  try {
    read();
  } catch (const FormatError&) {
    rows.endSheet();
    throw;
  } catch (const std::system_error&) {
    rows.endSheet();
    throw;
  }
  rows.endSheet();
}

}  // namespace lexitally::workbook
