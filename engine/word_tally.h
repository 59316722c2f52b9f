#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexitally::engine {

// How often each word occurred: a hash table over one block of word text. Words are
// compared by their bytes, so letter case counts.
class WordTally {
 public:
  struct Entry {
    std::string_view word;
    std::uint64_t count;
  };

  void add(std::string_view word, std::uint64_t times = 1);
  void addAll(const WordTally& other);
  void clear();
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  std::uint64_t countOf(std::string_view word) const;

  // Entries ordered by count ascending, then by word in ascending character-code order
  // (capitals before small letters, a word before any longer word it begins).
  std::vector<Entry> ranked() const;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint64_t count = 0;  // 0 = free
  };

  static std::uint64_t hashOf(std::string_view word);
  std::string_view wordAt(const Slot& slot) const {
    return std::string_view(text_).substr(slot.offset, slot.length);
  }
  void grow();

  std::vector<Slot> slots_;
  std::string text_;
  std::size_t used_ = 0;
};

}  // namespace lexitally::engine
