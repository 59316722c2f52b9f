#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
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
  // Cells in column order: combined (word, count), per file (path, word, count). The
  // views are valid only during the call.
  virtual void appendRow(std::span<const std::string_view> cells) = 0;
  virtual void setFirstCaption(const std::string& caption) = 0;
};

// What the exports read of a results list: captions, cells and check states.
class ResultsView {
 public:
  virtual ~ResultsView() = default;
  virtual std::size_t columnCount() const = 0;
  virtual std::string_view caption(std::size_t column) const = 0;
  virtual std::size_t rowCount() const = 0;
  // An empty view for a column the row does not have.
  virtual std::string_view cell(std::size_t row, std::size_t column) const = 0;
  virtual bool ticked(std::size_t row) const = 0;
};

struct ResultRow {
  std::vector<std::string> cells;
  bool ticked = true;  // new rows are ticked; only the user changes it
};

// A results list kept in memory as plain rows of text.
class ResultsTable : public ResultsSink, public ResultsView {
 public:
  ResultsTable() = default;
  explicit ResultsTable(ColumnSet set);

  void appendRow(std::span<const std::string_view> cells) override;
  void appendRow(std::vector<std::string> cells) { rows.push_back({std::move(cells), true}); }
  void setFirstCaption(const std::string& caption) override;

  // Selecting a count mode empties the list and sets its columns.
  void setColumns(ColumnSet set);
  void clearRows();  // "Clear Results": rows go, the first caption becomes "Results"

  std::size_t columnCount() const override { return captions.size(); }
  std::string_view caption(std::size_t column) const override { return captions.at(column); }
  std::size_t rowCount() const override { return rows.size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override;
  bool ticked(std::size_t row) const override { return rows.at(row).ticked; }

  std::vector<std::string> captions;
  std::vector<ResultRow> rows;
};

// A results list for great numbers of rows, as a command-line run produces them: about
// twenty bytes a row besides the words, every row ticked.
class CompactResults : public ResultsSink, public ResultsView {
 public:
  explicit CompactResults(ColumnSet set);

  void appendRow(std::span<const std::string_view> cells) override;
  void setFirstCaption(const std::string& caption) override { captions_.at(0) = caption; }

  std::size_t columnCount() const override { return captions_.size(); }
  std::string_view caption(std::size_t column) const override { return captions_.at(column); }
  std::size_t rowCount() const override { return rows_.size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override;
  bool ticked(std::size_t) const override { return true; }

 private:
  struct Row {
    std::uint64_t text;  // offset of the row's cells in text_, one after the other
    std::uint32_t path;  // index in paths_, for per-file rows
    std::uint32_t length[2];
    std::uint8_t cells;
  };
  std::vector<std::string> captions_;
  std::vector<std::string> paths_;
  std::vector<Row> rows_;
  std::string text_;
};

}  // namespace lexitally::results
