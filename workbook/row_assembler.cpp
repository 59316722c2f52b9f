#include "workbook/row_assembler.h"

#include <algorithm>

namespace lexitally::workbook {

void RowAssembler::hold(HeldRow& target, std::uint32_t column, const CellValue& value) {
  Held h{column, value, 0, false};
  if (value.type == ValueType::Text && value.sharedIndex < 0) {
    h.textOffset = target.text.size();
    h.ownsText = true;
    target.text.append(value.text);
  }
  target.cells.push_back(h);
}

void RowAssembler::cell(std::uint32_t row, std::uint32_t column, const CellValue& value) {
  if (stray_.empty()) {
    bool backwards = haveRow_ ? row < row_ : (haveFlushed_ && row <= lastFlushed_);
    if (backwards) {
      // Rows came out of order: from here on the rest of the sheet is gathered and
      // handed on sorted at its end.
      if (haveRow_) stray_[row_] = std::move(current_);
      current_ = {};
      haveRow_ = false;
    }
  }
  if (!stray_.empty() || (haveFlushed_ && !haveRow_ && row <= lastFlushed_)) {
    hold(stray_[row], column, value);
    return;
  }
  if (haveRow_ && row != row_) {
    flush(row_, current_);
    current_.cells.clear();
    current_.text.clear();
    haveRow_ = false;
  }
  if (!haveRow_) {
    haveRow_ = true;
    row_ = row;
    sortedRow_ = true;
  } else if (!current_.cells.empty() && column < current_.cells.back().column) {
    sortedRow_ = false;
  }
  hold(current_, column, value);
}

void RowAssembler::flush(std::uint32_t row, HeldRow& held) {
  if (!sortedRow_) {
    std::stable_sort(held.cells.begin(), held.cells.end(),
                     [](const Held& a, const Held& b) { return a.column < b.column; });
  }
  for (Held& h : held.cells) {
    if (h.ownsText)
      h.value.text = std::string_view(held.text).substr(h.textOffset, h.value.text.size());
    out_.cell(row, h.column, h.value);
  }
  haveFlushed_ = true;
  lastFlushed_ = row;
}

void RowAssembler::endSheet() {
  if (haveRow_) {
    flush(row_, current_);
    haveRow_ = false;
  }
  for (auto& [row, held] : stray_) {
    sortedRow_ = false;
    flush(row, held);
  }
  stray_.clear();
  current_ = {};
  haveFlushed_ = false;
  lastFlushed_ = 0;
  sortedRow_ = true;
}

}  // namespace lexitally::workbook
