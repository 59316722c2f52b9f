#include "engine/word_tally.h"

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>

namespace lexitally::engine {

std::uint32_t WordTally::store(std::string_view word, std::uint32_t hash, std::uint64_t times) {
  std::size_t units = unitsFor(word.size());
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < units) {
    // A word longer than a block gets a block of its own.
    if (blocks_.size() + 1 >= (std::size_t{1} << (32 - kBlockShift)))
      throw std::length_error("too many distinct words");
    // The first block of a small tally need not be a whole one.
    std::size_t capacity = units > kBlockFill ? units
                           : blocks_.empty()  ? std::max<std::size_t>(units, 1024)
                                              : kBlockFill;
    blocks_.push_back({std::make_unique_for_overwrite<std::uint64_t[]>(capacity), 0,
                       static_cast<std::uint32_t>(capacity)});
  }
  Block& block = blocks_.back();
  auto ref = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockShift) | block.used);
  std::uint64_t* r = block.units.get() + block.used;
  r[units - 1] = 0;  // the padding after the word's last byte (first: it may be r[1])
  r[0] = times;
  r[1] = static_cast<std::uint64_t>(hash) << 32 | static_cast<std::uint32_t>(word.size());
  if (!word.empty()) std::memcpy(r + kHeaderUnits, word.data(), word.size());
  block.used += static_cast<std::uint32_t>(units);
  return ref;
}

void WordTally::grow() {
  std::size_t size = std::max<std::size_t>(256, slots_.size() * 2);
  while ((used_ + 1) * 4 > size * 3)  // the table may have been let go
    size *= 2;
  // The table is laid out anew from the records, so the old one goes first: a large tally
  // never holds both.
  std::vector<std::uint64_t>().swap(slots_);
  slots_.assign(size, 0);
  std::size_t mask = size - 1;
  // Records never move: only the slots are laid out anew.
  forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
    std::uint32_t hash = hashIn(r);
    std::size_t i = hash & mask;
    while (slots_[i] != 0)
      i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint64_t>(hash) << 32 | (static_cast<std::uint64_t>(ref) + 1);
  });
}

void WordTally::addHashed(std::string_view word, std::uint64_t fullHash, std::uint64_t times) {
  if (times == 0) return;
  if (word.size() > 0xFFFFFFFFu) throw std::length_error("a word is too long");
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  auto hash = static_cast<std::uint32_t>(fullHash);
  std::uint64_t tag = static_cast<std::uint64_t>(hash) << 32;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint64_t slot = slots_[i];
    if (slot == 0) {
      std::uint32_t ref = store(word, hash, times);
      slots_[i] = tag | (static_cast<std::uint64_t>(ref) + 1);
      ++used_;
      return;
    }
    if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
    std::uint64_t* r = record(static_cast<std::uint32_t>(slot - 1));
    if (holds(r, word)) {
      r[0] += times;
      return;
    }
  }
}

void WordTally::addAll(const WordTally& other) {
  // A large tally misses the cache on every look-up, so the slots of a batch of words are
  // fetched ahead, then the records those slots point at, and only then are the words added.
  // The words go in the order they came, not in the other table's: walking a table in slot
  // order and inserting into a smaller one piles every word into long runs.
  constexpr std::size_t kBatch = 16;
  const std::uint64_t* batch[kBatch];
  std::size_t n = 0;
  auto flush = [&] {
    makeRoom(n);
    for (std::size_t k = 0; k < n; ++k)
      prefetchSlot(hashIn(batch[k]));
    for (std::size_t k = 0; k < n; ++k)
      prefetchRecord(hashIn(batch[k]));
    for (std::size_t k = 0; k < n; ++k)
      addHashed(textOf(batch[k]), hashIn(batch[k]), batch[k][0]);
    n = 0;
  };
  other.forEachRecord([&](const std::uint64_t* r, std::uint32_t) {
    // Only the stored half of the hash is used, so it can be passed on as is.
    batch[n++] = r;
    if (n == kBatch) flush();
  });
  flush();
}

void WordTally::Batch::flush() {
  tally_.makeRoom(count_);
  for (std::size_t k = 0; k < count_; ++k)
    tally_.prefetchSlot(static_cast<std::uint32_t>(pending_[k].hash));
  for (std::size_t k = 0; k < count_; ++k)
    tally_.prefetchRecord(static_cast<std::uint32_t>(pending_[k].hash));
  for (std::size_t k = 0; k < count_; ++k) {
    const Pending& p = pending_[k];
    tally_.addHashed(std::string_view(text_).substr(p.offset, p.length), p.hash, p.times);
  }
  count_ = 0;
  text_.clear();
}

void WordTally::addLowerCased(const WordTally& other) {
  std::string lower;
  other.forEachRecord([&](const std::uint64_t* r, std::uint32_t) {
    lower.assign(textOf(r));
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    add(lower, r[0]);
  });
}

void WordTally::clear() {
  blocks_.clear();
  slots_.clear();
  used_ = 0;
}

void WordTally::releaseIndex() {
  std::vector<std::uint64_t>().swap(slots_);
}

std::uint64_t WordTally::countOf(std::string_view word) const {
  if (slots_.empty()) {
    std::uint64_t found = 0;
    forEachRecord([&](const std::uint64_t* r, std::uint32_t) {
      if (holds(r, word)) found = r[0];
    });
    return found;
  }
  auto hash = static_cast<std::uint32_t>(hashOf(word));
  std::uint64_t tag = static_cast<std::uint64_t>(hash) << 32;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    std::uint64_t slot = slots_[i];
    if (slot == 0) return 0;
    if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
    const std::uint64_t* r = record(static_cast<std::uint32_t>(slot - 1));
    if (holds(r, word)) return r[0];
  }
}

std::string_view WordTally::wordOf(std::uint32_t ref) const {
  return textOf(record(ref));
}

void WordTally::sortByKey(std::vector<RankedRef>& entries) {
  // The key is twelve bytes, least significant first: the prefix's eight, then the count's
  // four. A byte that every entry shares (the high bytes of small counts) costs no pass.
  constexpr int kKeyBytes = 12;
  const std::size_t n = entries.size();
  if (n < 2) return;
  auto byteOf = [](const RankedRef& e, int k) -> std::size_t {
    return k < 8 ? (e.prefix >> (8 * k)) & 0xFF : (e.count >> (8 * (k - 8))) & 0xFF;
  };
  std::vector<std::array<std::size_t, 256>> places(kKeyBytes);
  for (auto& histogram : places)
    histogram.fill(0);
  for (const RankedRef& e : entries) {
    for (int k = 0; k < kKeyBytes; ++k)
      ++places[static_cast<std::size_t>(k)][byteOf(e, k)];
  }
  auto spare = std::make_unique_for_overwrite<RankedRef[]>(n);
  RankedRef* from = entries.data();
  RankedRef* to = spare.get();
  for (int k = 0; k < kKeyBytes; ++k) {
    auto& place = places[static_cast<std::size_t>(k)];
    if (std::find(place.begin(), place.end(), n) != place.end()) continue;
    std::size_t sum = 0;
    for (std::size_t& p : place) {
      std::size_t here = p;
      p = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i)
      to[place[byteOf(from[i], k)]++] = from[i];
    std::swap(from, to);
  }
  if (from != entries.data()) std::copy(from, from + n, entries.data());
}

std::vector<WordTally::RankedRef> WordTally::rankedRefs() const {
  std::vector<RankedRef> out;
  out.reserve(used_);
  forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
    // The word's first eight bytes, most significant first and padded with zeros: most
    // comparisons end there without looking the word up.
    std::string_view word = textOf(r);
    std::uint64_t prefix = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // The record's first unit of text is those bytes, zero-padded.
      if (!word.empty()) prefix = __builtin_bswap64(r[kHeaderUnits]);
    } else {
      for (std::size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (i < word.size()) prefix |= static_cast<unsigned char>(word[i]);
      }
    }
    auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(r[0], kWideCount));
    out.push_back({count, ref, prefix});
  });
  auto before = [this](const RankedRef& a, const RankedRef& b) {
    if (a.count != b.count) return a.count < b.count;
    if (a.count == kWideCount && countAt(a.ref) != countAt(b.ref))
      return countAt(a.ref) < countAt(b.ref);
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return wordOf(a.ref) < wordOf(b.ref);
  };
  // Ordered by count and first bytes with a radix sort, a byte at a time; only the entries
  // that agree on both (or whose counts are too wide for the key) are then compared whole.
  sortByKey(out);
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = i + 1;
    while (j < out.size() && out[j].count == out[i].count &&
           (out[i].count == kWideCount || out[j].prefix == out[i].prefix))
      ++j;
    if (j - i > 1) {
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(i),
                out.begin() + static_cast<std::ptrdiff_t>(j), before);
    }
    i = j;
  }
  return out;
}

std::vector<WordTally::Entry> WordTally::ranked() const {
  std::vector<Entry> out;
  auto refs = rankedRefs();
  out.reserve(refs.size());
  for (const RankedRef& r : refs)
    out.push_back({wordOf(r.ref), countAt(r.ref)});
  return out;
}

}  // namespace lexitally::engine
