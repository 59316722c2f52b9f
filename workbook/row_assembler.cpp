/*
 * Cells of the open row gather in current_ and go out when another row begins, sorted first only
 * when their columns came out of order. A row that lies before the open row, or at or before the
 * last row handed on, switches the sheet to stray_. That map hands its rows on in row order at
 * endSheet(), or as soon as it grows past the bound, after which the rest of the sheet passes
 * straight through.
 */
#include "workbook/row_assembler.h"

#include <algorithm>

namespace lexitally::workbook {

void RowAssembler::hold(HeldRow& target, std::uint32_t column, const CellValue& value) {
  Held h{column, value, 0, false};
  if (value.type == ValueType::Text && value.sharedIndex < 0) {
    // Text is stored by offset because appending to target.text may move it; flush() re-points
    // each owned text once the buffer stops growing.
    h.textOffset = target.text.size();
    h.ownsText = true;
    target.text.append(value.text);
  }
  target.cells.push_back(h);
}

void RowAssembler::cell(std::uint32_t row, std::uint32_t column, const CellValue& value) {
  if (passThrough_) {
    out_.cell(row, column, value);
    return;
  }
  if (stray_.empty()) {
    // Example: rows 5 then 3. The first cell of row 3 moves the open row 5 into stray_, and every
    // later cell of the sheet is held there.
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
    auto [it, added] = stray_.try_emplace(row);
    std::size_t textBefore = it->second.text.size();
    hold(it->second, column, value);
    strayBytes_ += sizeof(Held) + (it->second.text.size() - textBefore) +
                   (added ? sizeof(HeldRow) + 4 * sizeof(void*) : 0);
    if (strayBytes_ > kMaxHeldBytes) spill();
    return;
  }
  if (haveRow_ && row != row_) {
    flush(row_, current_);
    current_.cells.clear();
    current_.text.clear();
    currentBytes_ = 0;
    haveRow_ = false;
  }
  if (!haveRow_) {
    haveRow_ = true;
    row_ = row;
    sortedRow_ = true;
  } else if (!current_.cells.empty() && column < current_.cells.back().column) {
    // A column left of the previous one makes flush() sort this row.
    sortedRow_ = false;
  }
  std::size_t textBefore = current_.text.size();
  hold(current_, column, value);
  currentBytes_ += sizeof(Held) + (current_.text.size() - textBefore);
  if (currentBytes_ > kMaxHeldBytes) {
    // A row this large is handed on in parts, each in order.
    flush(row_, current_);
    current_.cells.clear();
    current_.text.clear();
    currentBytes_ = 0;
    sortedRow_ = true;
  }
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

void RowAssembler::flushStray() {
  for (auto& [row, held] : stray_) {
    // Stray rows may have taken their cells in any column order, so each one is sorted.
    sortedRow_ = false;
    flush(row, held);
  }
  stray_.clear();
  strayBytes_ = 0;
}

void RowAssembler::spill() {
  flushStray();
  passThrough_ = true;
}

void RowAssembler::endSheet() {
  if (haveRow_) {
    flush(row_, current_);
    haveRow_ = false;
  }
  currentBytes_ = 0;
  flushStray();
  passThrough_ = false;
  current_ = {};
  haveFlushed_ = false;
  lastFlushed_ = 0;
  sortedRow_ = true;
}

}  // namespace lexitally::workbook
