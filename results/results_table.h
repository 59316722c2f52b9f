#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lexitally::results {

// The column sets of the results list.
enum class ColumnSet { StartUp, PerFile, Combined };

struct Column {
  std::string caption;
  int widthTwips;
};
std::vector<Column> columnsFor(ColumnSet set);

// Where a counting run puts its rows. A run only appends and sets the first caption;
// it never empties the list and never sets a row's check state.
class ResultsSink {
 public:
  virtual ~ResultsSink() = default;
  // Cells in column order: combined (word, count), per file (path, word, count).
  virtual void appendRow(std::vector<std::string> cells) = 0;
  virtual void setFirstCaption(const std::string& caption) = 0;
};

struct ResultRow {
  std::vector<std::string> cells;
  bool ticked = true;  // new rows are ticked; only the user changes it
};

// A results list kept in memory: captions, rows and their check states. What the
// exports read.
class ResultsTable : public ResultsSink {
 public:
  ResultsTable() = default;
  explicit ResultsTable(ColumnSet set);

  void appendRow(std::vector<std::string> cells) override;
  void setFirstCaption(const std::string& caption) override;

  // Selecting a count mode empties the list and sets its columns.
  void setColumns(ColumnSet set);
  void clearRows();  // "Clear Results": rows go, the first caption becomes "Results"

  std::vector<std::string> captions;
  std::vector<ResultRow> rows;
};

}  // namespace lexitally::results
