/*
 * Decides which rows of a results list are shown and in what order, without changing the list.
 * rowLayout() finds the word, count and workbook columns from the column count, and
 * RowFilter::keeps() tests one row. narrowRows() collects the row numbers that pass and, for a
 * descending order or a top limit, ranks them by parsed count within each workbook group.
 * applyNarrowingOption() turns one command-line option into a change of a Narrowing.
 */
#include "results/narrowing.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unordered_map>

namespace lexitally::results {
namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsFolded(std::string_view text, std::string_view part) {
  // An empty part is found in every text; letters match regardless of ASCII case.
  if (part.empty()) return true;
  auto hit = std::search(text.begin(), text.end(), part.begin(), part.end(),
                         [](char a, char b) { return folded(a) == folded(b); });
  return hit != text.end();
}

// Rows grouped by workbook, each group in list order; a combined list is one group.
std::vector<std::vector<std::size_t>> groupsOf(const ResultsView& table,
                                               const std::vector<std::size_t>& rows) {
  RowLayout layout = rowLayout(table);
  std::vector<std::vector<std::size_t>> groups;
  if (!layout.workbook) {
    groups.push_back(rows);
    return groups;
  }
  // Groups follow the order of each workbook's first row. Rows of one workbook join its group even
  // when rows of other workbooks lie between them.
  std::unordered_map<std::string_view, std::size_t> groupOf;
  for (std::size_t row : rows) {
    auto [at, added] = groupOf.try_emplace(table.cell(row, *layout.workbook), groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(row);
  }
  return groups;
}

std::size_t parseCount(std::string_view name, const std::string& value) {
  std::size_t n = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars takes no sign, blank or trailing text, so "12x", "-3" and "" throw, as does a value
  // too large for size_t.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    throw std::invalid_argument(std::string(name) + " needs a whole number, not \"" + value + "\"");
  }
  return n;
}

}  // namespace

RowLayout rowLayout(const ResultsView& table) {
  if (table.columnCount() >= 3) return {1, 2, 0};
  return {0, 1, std::nullopt};
}

std::uint64_t countValue(std::string_view cell) {
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), n);
  return error == std::errc() && end == cell.data() + cell.size() ? n : 0;
}

bool RowFilter::keeps(const ResultsView& table, std::size_t row) const {
  RowLayout layout = rowLayout(table);
  // A workbook filter on a combined list, which has no workbook column, keeps no row.
  if (workbook && (!layout.workbook || table.cell(row, *layout.workbook) != *workbook)) {
    return false;
  }
  std::string_view word = table.cell(row, layout.word);
  if (!containsFolded(word, contains)) return false;
  if (stopWords && stopWords->contains(word)) return false;
  // A minCount of 0 skips parsing the count. Otherwise a cell that is not a number counts as 0, so
  // it fails any minimum above 0.
  return minCount == 0 || countValue(table.cell(row, layout.count)) >= minCount;
}

std::vector<std::size_t> narrowRows(const ResultsView& table, const Narrowing& narrowing) {
  std::vector<std::size_t> kept;
  for (std::size_t row = 0; row < table.rowCount(); ++row) {
    if (narrowing.filter.keeps(table, row)) kept.push_back(row);
  }
  // Ascending order without a top limit is the table's own order, so the rows go out as they were
  // collected.
  if (narrowing.order == SortOrder::Ascending && narrowing.top == 0) return kept;

  RowLayout layout = rowLayout(table);
  // Indexed by row number across the whole table so the comparator can look up any kept row.
  std::vector<std::uint64_t> counts(table.rowCount());
  for (std::size_t row : kept)
    counts[row] = countValue(table.cell(row, layout.count));
  // A higher count comes first, and ties go by word in byte order: counts 5 "b", 5 "a" and 7 "c"
  // order as c, a, b.
  auto mostFrequentFirst = [&](std::size_t a, std::size_t b) {
    if (counts[a] != counts[b]) return counts[a] > counts[b];
    return table.cell(a, layout.word) < table.cell(b, layout.word);
  };

  std::vector<std::size_t> out;
  out.reserve(kept.size());
  for (auto& group : groupsOf(table, kept)) {
    // With top 2 and a group of 5 rows, the 2 best by mostFrequentFirst are kept, and for
    // Ascending they are sorted back by row number. A top at or above the group size falls through
    // and keeps the whole group.
    if (narrowing.top != 0 && narrowing.top < group.size()) {
      std::vector<std::size_t> ranked = group;
      std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(narrowing.top),
                        ranked.end(), mostFrequentFirst);
      ranked.resize(narrowing.top);
      if (narrowing.order == SortOrder::Ascending) std::sort(ranked.begin(), ranked.end());
      out.insert(out.end(), ranked.begin(), ranked.end());
      continue;
    }
    if (narrowing.order == SortOrder::Descending) {
      std::stable_sort(group.begin(), group.end(), mostFrequentFirst);
    }
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

std::vector<std::string> workbooksOf(const ResultsView& table) {
  std::vector<std::size_t> all(table.rowCount());
  for (std::size_t row = 0; row < all.size(); ++row)
    all[row] = row;
  std::vector<std::string> names;
  RowLayout layout = rowLayout(table);
  if (!layout.workbook) return names;
  for (const auto& group : groupsOf(table, all))
    names.emplace_back(table.cell(group.front(), *layout.workbook));
  return names;
}

bool isNarrowingOption(std::string_view name) {
  return name == "--sort" || name == "--top" || name == "--min-count" || name == "--stop-words";
}

void applyNarrowingOption(Narrowing& narrowing, std::string_view name, const std::string& value) {
  if (name == "--sort") {
    if (value == "asc") {
      narrowing.order = SortOrder::Ascending;
    } else if (value == "desc") {
      narrowing.order = SortOrder::Descending;
    } else {
      throw std::invalid_argument("unknown order \"" + value + "\" (asc or desc)");
    }
  } else if (name == "--top") {
    narrowing.top = parseCount(name, value);
    // A top of 0 would mean every row in Narrowing, so the option refuses it; --min-count 0 is
    // accepted and means no minimum.
    if (narrowing.top == 0) throw std::invalid_argument("--top needs a number above 0");
  } else if (name == "--min-count") {
    narrowing.filter.minCount = parseCount(name, value);
  } else if (name == "--stop-words") {
    if (value.empty()) throw std::invalid_argument("--stop-words needs english or a file");
    try {
      // The word english selects the built-in list, so a file of that name needs a path such as
      // ./english. A read error from fromFile is rethrown as std::invalid_argument, so callers
      // catch a single type.
      narrowing.filter.stopWords = std::make_shared<const StopWords>(
          value == "english" ? StopWords::english() : StopWords::fromFile(value));
    } catch (const std::runtime_error& e) {
      throw std::invalid_argument(e.what());
    }
  } else {
    throw std::invalid_argument("unknown option " + std::string(name));
  }
}

const char* const kNarrowingUsage =
    "  --sort asc|desc        asc: fewest first, then by word (default);\n"
    "                         desc: most frequent first, then by word\n"
    "  --top N                only the N most frequent rows (of each workbook with --per-file)\n"
    "  --min-count N          only words counted at least N times\n"
    "  --stop-words english|FILE\n"
    "                         leave out common English words, or the words of FILE\n"
    "                         (one a line); letter case does not matter\n";

}  // namespace lexitally::results
