#include "engine/word_tally.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lexitally::engine {

std::uint32_t WordTally::store(std::string_view word, std::uint64_t times) {
  std::size_t units = unitsFor(word.size());
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < units) {
    // A word longer than a block gets a block of its own.
    if (blocks_.size() + 1 >= (std::size_t{1} << (32 - kBlockShift)))
      throw std::length_error("too many distinct words");
    // The first block of a small tally need not be a whole one.
    std::size_t capacity = units > kBlockUnits ? units
                           : blocks_.empty()   ? std::max<std::size_t>(units, 1024)
                                               : kBlockUnits;
    blocks_.push_back({std::make_unique_for_overwrite<std::uint64_t[]>(capacity), 0,
                       static_cast<std::uint32_t>(capacity)});
  }
  Block& block = blocks_.back();
  auto ref = static_cast<std::uint32_t>(((blocks_.size() - 1) << kBlockShift) | block.used);
  std::uint64_t* r = block.units.get() + block.used;
  r[units - 1] = 0;  // the padding after the word's last byte (first: it may be r[0])
  r[0] = static_cast<std::uint64_t>(word.size()) << 32;
  addToCount(r, ref, times);
  if (!word.empty()) std::memcpy(r + kHeaderUnits, word.data(), word.size());
  block.used += static_cast<std::uint32_t>(units);
  return ref;
}

void WordTally::grow() {
  // A small table doubles; a large one grows by half, to lie closer to the least it needs.
  std::size_t size = std::max<std::size_t>(256, slots_.size() < kRehashFromRecords
                                                    ? slots_.size() * 2
                                                    : slots_.size() + slots_.size() / 2);
  while ((used_ + 1) * 4 > size * 3)  // the table may have been let go
    size += size / 2;
  std::vector<std::uint64_t> fresh;
  auto put = [&](std::uint64_t slot) {
    std::size_t i = home(static_cast<std::uint32_t>(slot >> 32), size);
    while (fresh[i] != 0)
      i = i + 1 == size ? 0 : i + 1;
    fresh[i] = slot;
  };
  // Records never move: only the slots are laid out anew. A small table is laid out from the
  // old one, whose slots hold the hashes; a large one from the records, its hashes worked out
  // again, so that the old table can go first and a large tally never holds both.
  if (!slots_.empty() && slots_.size() < kRehashFromRecords) {
    fresh.assign(size, 0);
    for (std::uint64_t slot : slots_) {
      if (slot != 0) put(slot);
    }
    slots_.swap(fresh);
    return;
  }
  std::vector<std::uint64_t>().swap(slots_);
  fresh.assign(size, 0);
  forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
    auto hash = static_cast<std::uint32_t>(hashOf(textOf(r)));
    put(static_cast<std::uint64_t>(hash) << 32 | (static_cast<std::uint64_t>(ref) + 1));
  });
  slots_.swap(fresh);
}

void WordTally::addHashed(std::string_view word, std::uint64_t fullHash, std::uint64_t times) {
  if (times == 0) return;
  if (word.size() > 0xFFFFFFFFu) throw std::length_error("a word is too long");
  if ((used_ + 1) * 4 > slots_.size() * 3) grow();
  auto hash = static_cast<std::uint32_t>(fullHash);
  std::uint64_t tag = static_cast<std::uint64_t>(hash) << 32;
  const std::size_t size = slots_.size();
  for (std::size_t i = home(hash, size);; i = i + 1 == size ? 0 : i + 1) {
    std::uint64_t slot = slots_[i];
    if (slot == 0) {
      std::uint32_t ref = store(word, times);
      slots_[i] = tag | (static_cast<std::uint64_t>(ref) + 1);
      ++used_;
      return;
    }
    if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
    std::uint64_t* r = record(static_cast<std::uint32_t>(slot - 1));
    if (holds(r, word)) {
      addToCount(r, static_cast<std::uint32_t>(slot - 1), times);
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
  struct Pending {
    std::string_view word;
    std::uint32_t hash;
    std::uint64_t times;
  };
  Pending batch[kBatch];
  std::size_t n = 0;
  auto flush = [&] {
    makeRoom(n);
    for (std::size_t k = 0; k < n; ++k)
      prefetchSlot(batch[k].hash);
    for (std::size_t k = 0; k < n; ++k)
      prefetchRecord(batch[k].hash);
    for (std::size_t k = 0; k < n; ++k)
      addHashed(batch[k].word, batch[k].hash, batch[k].times);
    n = 0;
  };
  other.forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
    // Only the low half of the hash is used, so it can be passed on as is.
    std::string_view word = textOf(r);
    batch[n++] = {word, static_cast<std::uint32_t>(hashOf(word)), other.countIn(r, ref)};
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
  other.forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
    lower.assign(textOf(r));
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    add(lower, other.countIn(r, ref));
  });
}

void WordTally::reserve(std::size_t words) {
  if (used_ != 0 || !slots_.empty()) return;
  std::size_t size = 256;
  while (words * 4 > size * 3)
    size *= 2;
  slots_.assign(size, 0);
}

void WordTally::clear() {
  blocks_.clear();
  slots_.clear();
  wide_.clear();
  used_ = 0;
}

void WordTally::releaseIndex() {
  std::vector<std::uint64_t>().swap(slots_);
}

std::uint64_t WordTally::countOf(std::string_view word) const {
  if (slots_.empty()) {
    std::uint64_t found = 0;
    forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
      if (holds(r, word)) found = countIn(r, ref);
    });
    return found;
  }
  auto hash = static_cast<std::uint32_t>(hashOf(word));
  std::uint64_t tag = static_cast<std::uint64_t>(hash) << 32;
  const std::size_t size = slots_.size();
  for (std::size_t i = home(hash, size);; i = i + 1 == size ? 0 : i + 1) {
    std::uint64_t slot = slots_[i];
    if (slot == 0) return 0;
    if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
    const std::uint64_t* r = record(static_cast<std::uint32_t>(slot - 1));
    if (holds(r, word)) return countIn(r, static_cast<std::uint32_t>(slot - 1));
  }
}

std::string_view WordTally::wordOf(std::uint32_t ref) const {
  return textOf(record(ref));
}

namespace {

// The ranking's key, most significant byte first: the count's four, then the prefix's eight.
constexpr int kKeyBytes = 12;
unsigned keyByte(const WordTally::RankedRef& e, int k) {
  return k < 4 ? (e.count >> (8 * (3 - k))) & 0xFF : (e.prefix >> (8 * (11 - k))) & 0xFF;
}

// Orders the `n` entries at `a`, which agree on the key's bytes before `k`, by key, a byte
// at a time from the most significant (in place: the entries of one byte value are swapped into
// their place), with the full comparison for small ranges and for entries that agree on the
// whole key.
template <typename Before>
void sortFrom(WordTally::RankedRef* a, std::size_t n, int k, const Before& before) {
  constexpr std::size_t kSmall = 32;
  std::array<std::size_t, 256> count{};
  for (;; ++k) {
    if (n <= kSmall || k == kKeyBytes) {
      std::sort(a, a + n, before);
      return;
    }
    count.fill(0);
    for (std::size_t i = 0; i < n; ++i)
      ++count[keyByte(a[i], k)];
    // A byte every entry shares (the high bytes of small counts) needs no pass.
    if (count[keyByte(a[0], k)] != n) break;
  }
  std::array<std::size_t, 257> start;
  std::array<std::size_t, 256> next;
  start[0] = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    start[b + 1] = start[b] + count[b];
    next[b] = start[b];
  }
  for (unsigned b = 0; b < 256; ++b) {
    while (next[b] < start[b + 1]) {
      WordTally::RankedRef v = a[next[b]];
      unsigned d = keyByte(v, k);
      while (d != b) {
        std::swap(v, a[next[d]++]);
        d = keyByte(v, k);
      }
      a[next[b]++] = v;
    }
  }
  for (std::size_t b = 0; b < 256; ++b) {
    if (count[b] > 1) sortFrom(a + start[b], count[b], k + 1, before);
  }
}

}  // namespace

std::uint64_t WordTally::prefixOf(const std::uint64_t* r) {
  // The word's first eight bytes, most significant first and padded with zeros: most
  // comparisons end there without looking the word up.
  std::string_view word = textOf(r);
  if constexpr (std::endian::native == std::endian::little) {
    // The record's first unit of text is those bytes, zero-padded.
    return word.empty() ? 0 : __builtin_bswap64(r[kHeaderUnits]);
  } else {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      prefix <<= 8;
      if (i < word.size()) prefix |= static_cast<unsigned char>(word[i]);
    }
    return prefix;
  }
}

void WordTally::rankInPieces(unsigned threads, const PieceTaker& take) const {
  auto before = this->before();
  if (used_ < kGroupFrom) {
    // A small tally is ordered whole: laying out the groups would cost more.
    std::vector<RankedRef> out;
    out.reserve(used_);
    forEachRecord([&](const std::uint64_t* r, std::uint32_t ref) {
      out.push_back({countHalf(r), ref, prefixOf(r)});
    });
    if (used_ < kSortWholeBelow) {
      std::sort(out.begin(), out.end(), before);
    } else {
      sortFrom(out.data(), out.size(), 0, before);
    }
    if (!out.empty()) take(out);
    return;
  }
  // Most words have a small count. They are laid out by count and first byte as they are
  // gathered, in two walks over the records, so that each such group is ordered on its own;
  // the words of larger counts go last, grouped by their counts' highest bit.
  constexpr std::size_t kSmallCounts = 256;
  constexpr std::size_t kSmallGroups = kSmallCounts * 256;
  constexpr std::size_t kGroups = kSmallGroups + 32 - 8;
  auto groupOf = [](std::uint32_t count, std::uint64_t prefix) -> std::size_t {
    return count < kSmallCounts
               ? count * 256 + static_cast<std::size_t>(prefix >> 56)
               : kSmallGroups + static_cast<std::size_t>(std::bit_width(count)) - 9;
  };
  // Laid out on two threads when the ranking is shared, each taking half the blocks: start[g]
  // is where group g begins, and each half's words of a group follow one another from there.
  const bool shared = threads >= 2 && used_ >= kRankInParallelFrom;
  const std::size_t halves = shared ? 2 : 1;
  const std::size_t middle = shared ? blocks_.size() / 2 : blocks_.size();
  auto inHalf = [&](std::size_t h, auto&& f) {
    if (h == 0) {
      forEachRecordIn(0, middle, f);
    } else {
      forEachRecordIn(middle, blocks_.size(), f);
    }
  };
  auto onBoth = [&](auto&& step) {
    if (halves == 1) return step(0);
    std::thread other([&] { step(1); });
    step(0);
    other.join();
  };
  std::vector<std::vector<std::uint32_t>> next(halves, std::vector<std::uint32_t>(kGroups, 0));
  onBoth([&](std::size_t h) {
    inHalf(h, [&](const std::uint64_t* r, std::uint32_t) {
      ++next[h][groupOf(countHalf(r), prefixOf(r))];
    });
  });
  std::vector<std::uint32_t> start(kGroups + 1, 0);
  for (std::size_t g = 0; g < kGroups; ++g) {
    std::uint32_t at = start[g];
    for (std::size_t h = 0; h < halves; ++h)
      at += std::exchange(next[h][g], at);
    start[g + 1] = at;
  }
  std::vector<RankedRef> out(used_);
  onBoth([&](std::size_t h) {
    inHalf(h, [&](const std::uint64_t* r, std::uint32_t ref) {
      std::uint64_t prefix = prefixOf(r);
      std::uint32_t count = countHalf(r);
      out[next[h][groupOf(count, prefix)]++] = {count, ref, prefix};
    });
  });
  auto sortGroup = [&](std::size_t g) {
    std::size_t size = start[g + 1] - start[g];
    // A group of small counts agrees on the count and the first byte: it is ordered from the
    // second byte on.
    if (size > 1) sortFrom(out.data() + start[g], size, g < kSmallGroups ? 5 : 0, before);
  };
  if (!shared) {
    for (std::size_t g = 0; g < kGroups; ++g)
      sortGroup(g);
    take(out);
    return;
  }
  // The groups are ordered by every thread, each taking the next; the calling thread hands on
  // the ranking a few thousand words at a time as soon as they are in order, and while the group
  // it is to hand on next is still being ordered, it orders a later one.
  std::atomic<std::size_t> nextToSort = 0;
  std::vector<std::atomic<bool>> sorted(kGroups);
  std::atomic<bool> abandon = false;
  auto sortNext = [&] {
    std::size_t g = nextToSort.fetch_add(1, std::memory_order_relaxed);
    if (g >= kGroups) return false;
    sortGroup(g);
    sorted[g].store(true, std::memory_order_release);
    return true;
  };
  std::vector<std::thread> helpers;
  struct Join {
    std::vector<std::thread>& helpers;
    std::atomic<bool>& abandon;
    ~Join() {
      abandon = true;
      for (auto& helper : helpers)
        helper.join();
    }
  } join{helpers, abandon};
  for (unsigned t = 1; t < threads; ++t) {
    helpers.emplace_back([&] {
      while (!abandon.load(std::memory_order_relaxed) && sortNext()) {
      }
    });
  }
  constexpr std::size_t kPiece = 4096;
  std::size_t pieceStart = 0;
  for (std::size_t g = 0; g < kGroups; ++g) {
    while (!sorted[g].load(std::memory_order_acquire)) {
      if (!sortNext()) std::this_thread::yield();
    }
    if (start[g + 1] - pieceStart >= kPiece || g + 1 == kGroups) {
      if (start[g + 1] > pieceStart)
        take(std::span<const RankedRef>(out.data() + pieceStart, start[g + 1] - pieceStart));
      pieceStart = start[g + 1];
    }
  }
}

std::vector<WordTally::RankedRef> WordTally::rankedRefs(unsigned threads) const {
  std::vector<RankedRef> all;
  all.reserve(used_);
  rankInPieces(threads, [&](std::span<const RankedRef> piece) {
    all.insert(all.end(), piece.begin(), piece.end());
  });
  return all;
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
