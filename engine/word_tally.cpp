#include "engine/word_tally.h"

#include <algorithm>
#include <cstring>

namespace lexitally::engine {

std::uint64_t WordTally::hashOf(std::string_view word) {
  // 64-bit FNV-1a over eight bytes at a time, then a final mix.
  std::uint64_t h = 0xcbf29ce484222325ull ^ word.size();
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, word.data() + i, 8);
    h = (h ^ chunk) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, word.data() + i, word.size() - i);
  h = (h ^ tail) * 0x100000001b3ull;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  return h;
}

void WordTally::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.count == 0)
      continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].count != 0)
      i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void WordTally::add(std::string_view word, std::uint64_t times) {
  if (times == 0)
    return;
  if ((used_ + 1) * 4 > slots_.size() * 3)
    grow();
  std::uint64_t h = hashOf(word);
  std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  for (;;) {
    Slot& s = slots_[i];
    if (s.count == 0) {
      s.hash = h;
      s.offset = text_.size();
      s.length = static_cast<std::uint32_t>(word.size());
      s.count = times;
      text_.append(word);
      ++used_;
      return;
    }
    if (s.hash == h && wordAt(s) == word) {
      s.count += times;
      return;
    }
    i = (i + 1) & mask;
  }
}

void WordTally::addAll(const WordTally& other) {
  for (const Slot& s : other.slots_) {
    if (s.count != 0)
      add(other.wordAt(s), s.count);
  }
}

void WordTally::clear() {
  slots_.clear();
  text_.clear();
  used_ = 0;
}

std::uint64_t WordTally::countOf(std::string_view word) const {
  if (slots_.empty())
    return 0;
  std::uint64_t h = hashOf(word);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.count == 0)
      return 0;
    if (s.hash == h && wordAt(s) == word)
      return s.count;
  }
}

std::vector<WordTally::Entry> WordTally::ranked() const {
  std::vector<Entry> out;
  out.reserve(used_);
  for (const Slot& s : slots_) {
    if (s.count != 0)
      out.push_back({wordAt(s), s.count});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.count != b.count ? a.count < b.count : a.word < b.word;
  });
  return out;
}

}  // namespace lexitally::engine
