#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "results/common_words.h"
#include "results/results_table.h"

// Narrowing a results list to the rows a reader wants to see: words that contain a text,
// without the common words, from a count on, the most frequent first, the top few. The
// command line and the window share it; it never changes the list it reads.
namespace lexitally::results {

// Where a row keeps its word and count: a per-file row names its workbook first.
struct RowLayout {
  std::size_t word = 0;
  std::size_t count = 1;
  std::optional<std::size_t> workbook;
};
RowLayout rowLayout(const ResultsView& table);

// The number a count cell holds; 0 for a cell that is no decimal number.
std::uint64_t countValue(std::string_view cell);

// Which rows stay.
struct RowFilter {
  std::string contains;  // the word holds this text, letter case aside; empty: any word
  std::shared_ptr<const StopWords> stopWords;  // words left out; none: none left out
  std::uint64_t minCount = 0;
  std::optional<std::string> workbook;  // per-file rows of this workbook only

  bool keeps(const ResultsView& table, std::size_t row) const;
  // Keeps every row.
  bool empty() const { return contains.empty() && !stopWords && minCount == 0 && !workbook; }
};

enum class SortOrder {
  Ascending,   // the results list's own order: fewest first, then by word
  Descending,  // most frequent first, then by word
};

struct Narrowing {
  RowFilter filter;
  SortOrder order = SortOrder::Ascending;
  std::size_t top = 0;  // the most frequent rows, per workbook in per-file mode; 0: all
};

// The rows of `table` that pass, as row numbers in the order asked for. Ascending keeps
// the list's order. Descending sorts within each workbook of a per-file list (workbooks
// keep their order) by count, highest first, then by word. `top` keeps the most frequent
// rows of each workbook, ties going to the word that sorts first, and still lists them in
// the order asked for.
std::vector<std::size_t> narrowRows(const ResultsView& table, const Narrowing& narrowing);

// The workbooks a per-file list names, each once, in the order of their first row; empty
// for a combined list.
std::vector<std::string> workbooksOf(const ResultsView& table);

// Some rows of a list, in a given order, as a list of their own: the captions (and so the
// run's total) are the list's.
class NarrowedView : public ResultsView {
 public:
  NarrowedView(const ResultsView& table, std::vector<std::size_t> rows)
      : table_(table), rows_(std::move(rows)) {}

  std::size_t columnCount() const override { return table_.columnCount(); }
  std::string_view caption(std::size_t column) const override { return table_.caption(column); }
  std::size_t rowCount() const override { return rows_.size(); }
  std::string_view cell(std::size_t row, std::size_t column) const override {
    return table_.cell(rows_.at(row), column);
  }
  bool ticked(std::size_t row) const override { return table_.ticked(rows_.at(row)); }

 private:
  const ResultsView& table_;
  std::vector<std::size_t> rows_;
};

// The command line's narrowing options: --sort asc|desc, --top N, --min-count N and
// --stop-words english|FILE.
bool isNarrowingOption(std::string_view name);
// Applies one of them. Throws std::invalid_argument with a message for the user when the
// value is wrong or the file of words cannot be read.
void applyNarrowingOption(Narrowing& narrowing, std::string_view name, const std::string& value);
// The lines of the usage text that describe them.
extern const char* const kNarrowingUsage;

}  // namespace lexitally::results
