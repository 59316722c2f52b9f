#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexitally::engine {

// How often each word occurred: an open-addressing hash table. Words are compared by their
// bytes, so letter case counts. Words of up to 16 bytes live inside their slot, so a look-up
// touches one cache line; longer ones live in a block of text beside the table.
class WordTally {
 public:
  struct Entry {
    std::string_view word;
    std::uint64_t count;
  };

  void add(std::string_view word, std::uint64_t times = 1) { addHashed(word, hashOf(word), times); }
  void addAll(const WordTally& other);
  void clear();
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  std::uint64_t countOf(std::string_view word) const;

  // Entries ordered by count ascending, then by word in ascending character-code order
  // (capitals before small letters, a word before any longer word it begins).
  std::vector<Entry> ranked() const;

 private:
  static constexpr std::size_t kInline = 16;
  struct Slot {
    std::uint64_t count = 0;  // 0 = free
    std::uint32_t length = 0;
    std::uint32_t hash = 0;
    union {
      char bytes[kInline];
      std::uint64_t offset;
    } key{};
  };

  static std::uint64_t hashOf(std::string_view word);
  void addHashed(std::string_view word, std::uint64_t hash, std::uint64_t times);
  std::string_view wordAt(const Slot& slot) const {
    return slot.length <= kInline ? std::string_view(slot.key.bytes, slot.length)
                                  : std::string_view(text_).substr(slot.key.offset, slot.length);
  }
  bool matches(const Slot& slot, std::string_view word, std::uint32_t hash) const;
  void grow();

  std::vector<Slot> slots_;
  std::string text_;
  std::size_t used_ = 0;
};

}  // namespace lexitally::engine
