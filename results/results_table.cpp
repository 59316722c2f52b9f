/*
 * Implements the two in-memory results lists. ResultsTable keeps each row as its own strings with
 * a check state. CompactResults packs every word and count into one string and keeps, for each
 * row, only an offset, two lengths and an index into a list of workbook paths. Both copy the cells
 * they are given, because the views passed to appendRow last only for the call.
 */
#include "results/results_table.h"

#include <stdexcept>

namespace lexitally::results {

std::vector<Column> columnsFor(ColumnSet set) {
  switch (set) {
    case ColumnSet::StartUp:
      return {{" Word", 3500}, {"Count", 3500}};
    case ColumnSet::PerFile:
      return {{"Filename", 3000}, {"Word", 1500}, {"Count", 1500}};
    case ColumnSet::Combined:
      break;
  }
  // Combined, and any value the switch does not list, gets plain Word and Count columns.
  return {{"Word", 3000}, {"Count", 3000}};
}

ResultsTable::ResultsTable(ColumnSet set) {
  setColumns(set);
}

void ResultsTable::appendRow(std::span<const std::string_view> cells) {
  std::vector<std::string> owned(cells.begin(), cells.end());
  rows.push_back({std::move(owned), true});
}

void ResultsTable::setFirstCaption(const std::string& caption) {
  // A table with no columns yet gets one caption, so the first caption always has a slot.
  if (captions.empty()) captions.emplace_back();
  captions[0] = caption;
}

void ResultsTable::setColumns(ColumnSet set) {
  rows.clear();
  captions.clear();
  for (const auto& c : columnsFor(set))
    captions.push_back(c.caption);
}

void ResultsTable::clearRows() {
  rows.clear();
  setFirstCaption("Results");
}

std::string_view ResultsTable::cell(std::size_t row, std::size_t column) const {
  const auto& cells = rows.at(row).cells;
  return column < cells.size() ? std::string_view(cells[column]) : std::string_view();
}

CompactResults::CompactResults(ColumnSet set) {
  for (const auto& c : columnsFor(set))
    captions_.push_back(c.caption);
}

void CompactResults::appendRow(std::span<const std::string_view> cells) {
  // Per-file rows name their workbook first; consecutive rows share it.
  std::span<const std::string_view> rest = cells;
  Row row{text_.size(), 0, {0, 0}, 0};
  if (cells.size() == 3) {
    // A path is shared only with the row just before it; a workbook that comes back after another
    // one gets a second entry.
    if (paths_.empty() || paths_.back() != cells[0]) paths_.emplace_back(cells[0]);
    row.path = static_cast<std::uint32_t>(paths_.size() - 1);
    rest = cells.subspan(1);
  } else if (cells.size() != 2) {
    throw std::invalid_argument("a results row has two or three cells");
  }
  row.cells = static_cast<std::uint8_t>(cells.size());
  for (std::size_t i = 0; i < 2; ++i) {
    if (rest[i].size() > 0xFFFFFFFFu) throw std::length_error("a results cell is too long");
    row.length[i] = static_cast<std::uint32_t>(rest[i].size());
    text_.append(rest[i]);
  }
  rows_.push_back(row);
}

std::string_view CompactResults::cell(std::size_t row, std::size_t column) const {
  const Row& r = rows_.at(row);
  if (r.cells == 3) {
    if (column == 0) return paths_[r.path];
    --column;
  }
  if (column >= 2) return {};
  // The count follows the word in text_. For rows "the","4" then "of","2", text_ is "the4of2", so
  // the second row's count starts at 4 + 2 = 6 with length 1.
  std::size_t at = r.text + (column == 1 ? r.length[0] : 0);
  return std::string_view(text_).substr(at, r.length[column]);
}

}  // namespace lexitally::results
