#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

// Words so common that they say nothing about what a workbook is about.
namespace lexitally::results {

// A set of words compared without regard to letter case.
class StopWords {
 public:
  // Our own list of about 150 common English words.
  static StopWords english();
  // One word per line; blanks, tabs and a carriage return around a word are dropped and
  // empty lines skipped. Throws std::runtime_error naming the file when it cannot be read
  // or is larger than kMaxFileBytes.
  static StopWords fromFile(const std::string& path);

  void add(std::string_view word);
  bool contains(std::string_view word) const;
  std::size_t size() const { return words_.size(); }

  // A list of words is small; a file this large is a mistake, not a list.
  static constexpr std::size_t kMaxFileBytes = 1u << 20;

 private:
  std::unordered_set<std::string> words_;  // folded to small letters
};

// The file that replaces the built-in list for the window:
// $XDG_CONFIG_HOME (else ~/.config) followed by "/Tarnwell/Lexitally-stopwords.txt".
std::string userStopWordsPath();

// The user's list when that file exists, else the built-in English one. Throws as
// StopWords::fromFile() when the file exists but cannot be read.
StopWords commonWords();

}  // namespace lexitally::results
