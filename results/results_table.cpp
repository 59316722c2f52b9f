#include "results/results_table.h"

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
  return {{"Word", 3000}, {"Count", 3000}};
}

ResultsTable::ResultsTable(ColumnSet set) { setColumns(set); }

void ResultsTable::appendRow(std::vector<std::string> cells) {
  rows.push_back({std::move(cells), true});
}

void ResultsTable::setFirstCaption(const std::string& caption) {
  if (captions.empty()) captions.emplace_back();
  captions[0] = caption;
}

void ResultsTable::setColumns(ColumnSet set) {
  rows.clear();
  captions.clear();
  for (const auto& c : columnsFor(set)) captions.push_back(c.caption);
}

void ResultsTable::clearRows() {
  rows.clear();
  setFirstCaption("Results");
}

}  // namespace lexitally::results
