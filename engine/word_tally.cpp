#include "engine/word_tally.h"

#include <algorithm>

namespace lexitally::engine {

std::uint64_t WordTally::hashOf(std::string_view word) {
  // Eight bytes at a time, multiplied and folded; then a final mix.
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ word.size();
  std::size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, word.data() + i, 8);
    h = (h ^ chunk) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  std::uint64_t tail = 0;
  std::memcpy(&tail, word.data() + i, word.size() - i);
  h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 29;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 32;
  return h;
}

bool WordTally::matches(const Slot& slot, std::string_view word, std::uint32_t hash) const {
  if (slot.hash != hash || slot.length != word.size()) return false;
  if (word.size() <= kInline) {
    // The slot's bytes past the word are zero, so a padded copy compares whole.
    char padded[kInline] = {};
    std::memcpy(padded, word.data(), word.size());
    return std::memcmp(padded, slot.key.bytes, kInline) == 0;
  }
  return std::memcmp(text_.data() + slot.key.offset, word.data(), word.size()) == 0;
}

void WordTally::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.count == 0) continue;
    // Slots keep the low half of the hash; the table index uses it too.
    std::size_t i = s.hash & mask;
    while (slots_[i].count != 0)
      i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void WordTally::addHashed(std::string_view word, std::uint64_t fullHash, std::uint64_t times) {
  if (times == 0) return;
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  auto hash = static_cast<std::uint32_t>(fullHash);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.count == 0) {
      s.hash = hash;
      s.length = static_cast<std::uint32_t>(word.size());
      if (word.size() <= kInline) {
        std::memcpy(s.key.bytes, word.data(), word.size());
      } else {
        s.key.offset = text_.size();
        text_.append(word);
      }
      s.count = times;
      ++used_;
      return;
    }
    if (matches(s, word, hash)) {
      s.count += times;
      return;
    }
  }
}

void WordTally::addAll(const WordTally& other) {
  for (const Slot& s : other.slots_) {
    if (s.count == 0) continue;
    // The stored half of the hash is all the table uses, so it can be passed on as is.
    addHashed(other.wordAt(s), s.hash, s.count);
  }
}

void WordTally::clear() {
  slots_.clear();
  text_.clear();
  used_ = 0;
}

std::uint64_t WordTally::countOf(std::string_view word) const {
  if (slots_.empty()) return 0;
  auto hash = static_cast<std::uint32_t>(hashOf(word));
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.count == 0) return 0;
    if (matches(s, word, hash)) return s.count;
  }
}

std::vector<WordTally::Entry> WordTally::ranked() const {
  std::vector<Entry> out;
  out.reserve(used_);
  for (const Slot& s : slots_) {
    if (s.count != 0) out.push_back({wordAt(s), s.count});
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.count != b.count ? a.count < b.count : a.word < b.word;
  });
  return out;
}

}  // namespace lexitally::engine
