/*
 * Sums the tab-separated result rows of several runs into the rows one run would give. PartReader
 * reads a part line by line and checks each line against the row shape the choices call for,
 * throwing MergeInputError with file and line when it does not fit. mergeResults gathers the rows
 * into passes. appendPass sorts each pass by count and word, writes it to the sink and adds its
 * counts to a Totals, whose sum captions the results at the end. Per-file rows form one pass per
 * run of equal paths, and combined rows form a single pass keyed by word, folded to small letters
 * for the database method.
 */
#include "cli/merge.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "engine/counting.h"
#include "results/writers.h"

namespace lexitally::cli {
namespace {

struct Row {
  std::string path;
  std::string word;
  std::uint64_t count = 0;
};

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) {
  // Only ASCII capitals shift, by 32 ('A' 65 becomes 'a' 97); any other byte stays as it is.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

std::string folded(std::string_view word) {
  std::string key(word);
  std::transform(key.begin(), key.end(), key.begin(), lower);
  return key;
}

// The order of rows within one pass: count, then word as the method compares words.
bool before(const Row& a, const Row& b, bool database) {
  // Counts ascend, so the smallest count comes first; equal counts are ordered by word.
  if (a.count != b.count) return a.count < b.count;
  if (!database) return a.word < b.word;
  // Folded letters compare equal, so "Apple" and "apple" tie here and std::sort may put them in
  // either order.
  return std::lexicographical_compare(a.word.begin(), a.word.end(), b.word.begin(), b.word.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

class PartReader {
 public:
  PartReader(const std::string& name, const MergeChoices& choices)
      : name_(name), choices_(choices), in_(name, std::ios::binary) {
    if (!in_) throw std::system_error(errno, std::generic_category(), "Cannot read " + name);
  }

  // The next row, false at the end of the part.
  bool next(Row& row) {
    std::string line;
    if (!std::getline(in_, line)) {
      if (in_.bad())
        throw std::system_error(errno, std::generic_category(), "Cannot read " + name_);
      return false;
    }
    ++lineNumber_;
    // The fields are found from the end, so a path may hold any character but a line end.
    std::size_t countTab = line.rfind('\t');
    std::size_t wordTab = countTab == std::string::npos || countTab == 0
                              ? std::string::npos
                              : line.rfind('\t', countTab - 1);
    if (choices_.perFile) {
      if (wordTab == std::string::npos || wordTab == 0) fail("a row of path, word and count");
      // Paths were written escaped, so a row stays one line whatever the name holds.
      std::optional<std::string> path = results::fromOneLineText(line.substr(0, wordTab));
      if (!path) fail("a row of path, word and count");
      row.path = std::move(*path);
    } else {
      // A combined row has exactly one tab. A second tab means an extra field, and countLast tells
      // whether the line ends in digits like a per-file row, so that the message can point to
      // --per-file.
      if (countTab == std::string::npos || wordTab != std::string::npos) {
        bool countLast = countTab != std::string::npos && countTab + 1 < line.size() &&
                         line.find_first_not_of("0123456789", countTab + 1) == std::string::npos;
        fail(wordTab != std::string::npos && countLast
                 ? "a row of word and count (per-file rows merge with --per-file)"
                 : "a row of word and count");
      }
      // Any earlier tab was rejected above, so the word starts at column 0.
      wordTab = std::string::npos;
    }
    std::size_t wordStart = wordTab == std::string::npos ? 0 : wordTab + 1;
    row.word = line.substr(wordStart, countTab - wordStart);
    // The word lies between wordStart and countTab, so two adjacent tabs or a leading tab give an
    // empty word that fails here.
    if (row.word.empty() || !std::all_of(row.word.begin(), row.word.end(), isLetter)) {
      fail("a word of the letters A to Z and a to z");
    }
    if (!choices_.matchCase && std::any_of(row.word.begin(), row.word.end(),
                                           [](char c) { return c >= 'A' && c <= 'Z'; })) {
      fail(
          "words in small letters (a part counted with --match-case merges only with "
          "--match-case)");
    }
    // When the line ends at its last tab the text is empty and parseCount refuses it.
    row.count = parseCount(std::string_view(line).substr(countTab + 1));
    return true;
  }

 private:
  [[noreturn]] void fail(const std::string& expected) const {
    throw MergeInputError(name_ + ":" + std::to_string(lineNumber_) +
                          ": not a result row of lexitally-cli --format tsv: expected " + expected);
  }

  std::uint64_t parseCount(std::string_view text) const {
    // At most 19 digits with a nonzero first digit: 9999999999999999999 stays below the 64-bit
    // maximum of about 1.8e19, so the loop cannot wrap, and "0" or "007" is refused.
    if (text.empty() || text.size() > 19 || text[0] == '0') fail("a count from 1 up");
    std::uint64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') fail("a count from 1 up");
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
  }

  std::string name_;
  const MergeChoices& choices_;
  std::ifstream in_;
  std::size_t lineNumber_ = 0;
};

class Totals {
 public:
  void add(std::uint64_t count) {
    // The check subtracts instead of adding, so it cannot wrap: with total_ at the maximum minus
    // 5, adding 6 throws.
    if (count > std::numeric_limits<std::uint64_t>::max() - total_) {
      throw MergeInputError("the merged counts pass the largest total that can be shown");
    }
    total_ += count;
  }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t total_ = 0;
};

void appendPass(std::vector<Row>& pass, bool database, bool perFile, Totals& totals,
                results::ResultsSink& results) {
  std::sort(pass.begin(), pass.end(),
            [database](const Row& a, const Row& b) { return before(a, b, database); });
  for (const Row& row : pass) {
    std::string count = std::to_string(row.count);
    if (perFile) {
      std::string_view cells[] = {row.path, row.word, count};
      results.appendRow(cells);
    } else {
      std::string_view cells[] = {row.word, count};
      results.appendRow(cells);
    }
    totals.add(row.count);
  }
  // Cleared so the caller can fill the same vector with the next workbook's rows.
  pass.clear();
}

}  // namespace

void mergeResults(const std::vector<std::string>& parts, const MergeChoices& choices,
                  results::ResultsSink& results) {
  Totals totals;
  std::vector<Row> pass;
  Row row;
  if (choices.perFile) {
    for (const std::string& part : parts) {
      PartReader reader(part, choices);
      while (reader.next(row)) {
        // A pass ends where the path changes, so a workbook's rows must be adjacent; a path met
        // again later starts a new pass rather than joining the first.
        if (!pass.empty() && pass.back().path != row.path) {
          appendPass(pass, choices.database, true, totals, results);
        }
        pass.push_back(row);
      }
      // Each part closes its last pass, so a workbook split over two parts is written as two
      // groups.
      appendPass(pass, choices.database, true, totals, results);
    }
  } else {
    // The database method groups words without regard to letter case.
    std::unordered_map<std::string, std::size_t> index;
    for (const std::string& part : parts) {
      PartReader reader(part, choices);
      while (reader.next(row)) {
        std::string key = choices.database ? folded(row.word) : row.word;
        // The first row of a key stores its form and position in pass; later rows only add their
        // counts, so the group shows the form met first.
        auto [found, added] = index.try_emplace(std::move(key), pass.size());
        if (added) {
          pass.push_back(row);
        } else if (row.count >
                   std::numeric_limits<std::uint64_t>::max() - pass[found->second].count) {
          throw MergeInputError("the merged counts pass the largest total that can be shown");
        } else {
          pass[found->second].count += row.count;
        }
      }
    }
    appendPass(pass, choices.database, false, totals, results);
  }
  // The total is the sum of every count written, taken once all rows have been appended.
  results.setFirstCaption(engine::kResultsCaptionPrefix + std::to_string(totals.total()));
}

}  // namespace lexitally::cli
