#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lexitally::engine {

// How often each word occurred. Words are compared by their bytes, so letter case counts.
// Each word is stored once, with its count and length in one eight-byte unit, in blocks of an
// arena; an open-addressing table of eight-byte slots (part of the word's hash and where its
// record is) finds it. A few hundred thousand distinct words take some fifteen megabytes,
// and growing never copies a word.
class WordTally {
 public:
  struct Entry {
    std::string_view word;
    std::uint64_t count;
  };
  // A word's place in the ranking without its text: see wordOf() and countAt().
  struct RankedRef {
    std::uint32_t count;  // the count, or kWideCount for one that does not fit
    std::uint32_t ref;
    std::uint64_t prefix;  // the word's first bytes, to order by
  };
  static constexpr std::uint32_t kWideCount = 0xFFFFFFFFu;

  // Adds words in batches: the slots and records a batch needs are fetched together, so
  // their cache misses overlap instead of following one another. Words are copied; call
  // flush() before the tally is read.
  class Batch {
   public:
    explicit Batch(WordTally& tally) : tally_(tally) {}
    void add(std::string_view word, std::uint64_t times = 1) {
      if (times == 0) return;
      pending_[count_] = {text_.size(), word.size(), hashOf(word), times};
      text_.append(word);
      if (++count_ == kSize) flush();
    }
    void flush();

   private:
    static constexpr std::size_t kSize = 16;
    struct Pending {
      std::size_t offset;
      std::size_t length;
      std::uint64_t hash;
      std::uint64_t times;
    };
    WordTally& tally_;
    Pending pending_[kSize];
    std::size_t count_ = 0;
    std::string text_;
  };

  WordTally() = default;
  WordTally(WordTally&&) noexcept = default;
  WordTally& operator=(WordTally&&) noexcept = default;

  void add(std::string_view word, std::uint64_t times = 1) { addHashed(word, hashOf(word), times); }
  void addAll(const WordTally& other);
  // Adds the other tally's words with their letters A to Z made small.
  void addLowerCased(const WordTally& other);
  void clear();
  // Lays out the look-up table for about this many words at once, if the tally is still
  // empty: growing to it a step at a time would lay it out again at every step.
  void reserve(std::size_t words);
  // Lets go of the table that finds a word: a tally that is only ranked and read from here
  // on needs its words and counts alone. Adding builds the table anew.
  void releaseIndex();
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  std::uint64_t countOf(std::string_view word) const;

  // Entries ordered by count ascending, then by word in ascending character-code order
  // (capitals before small letters, a word before any longer word it begins).
  std::vector<Entry> ranked() const;
  // The same order, in sixteen bytes an entry rather than twenty-four. A large tally is
  // ordered on up to `threads` threads.
  std::vector<RankedRef> rankedRefs(unsigned threads = 1) const;
  // The same, handed to `take` in consecutive pieces on the calling thread, each as soon as
  // it is in order. An exception from `take` ends the ranking and passes on.
  using PieceTaker = std::function<void(std::span<const RankedRef>)>;
  void rankInPieces(unsigned threads, const PieceTaker& take) const;
  std::string_view wordOf(std::uint32_t ref) const;
  std::uint64_t countAt(std::uint32_t ref) const { return countIn(record(ref), ref); }
  // Starts fetching a word's record, to be read soon by wordOf() and countAt().
  void prefetch(std::uint32_t ref) const { __builtin_prefetch(record(ref)); }

 private:
  // A record is a unit holding the count (low half) and the word's length (high half), then
  // the word's bytes, zero-padded to whole 8-byte units. A count that does not fit its half
  // is kept in `wide_`, its half then reading kWideCount.
  static constexpr unsigned kBlockShift = 15;
  static constexpr std::uint32_t kBlockUnits = std::uint32_t{1} << kBlockShift;  // 256 KB
  static constexpr std::size_t kHeaderUnits = 1;
  // From this many slots on, growing lays the table out from the records (see grow()).
  static constexpr std::size_t kRehashFromRecords = std::size_t{1} << 18;

  struct Block {
    std::unique_ptr<std::uint64_t[]> units;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
  };

  // The n < 8 bytes at p as copying them into a zeroed word gives them, without a call to
  // memcpy: two overlapping loads of four bytes, or three single bytes.
  static std::uint64_t loadTail(const char* p, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | static_cast<std::uint64_t>(high) << (8 * (n - 4));
      }
      if (n == 0) return 0;
      auto byte = [p](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
      };
      return byte(0) | byte(n / 2) | byte(n - 1);
    } else {
      std::uint64_t tail = 0;
      std::memcpy(&tail, p, n);
      return tail;
    }
  }
  // Inline: it runs for every word of every cell.
  static std::uint64_t hashOf(std::string_view word) {
    // Eight bytes at a time, multiplied and folded; then a final mix.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ word.size();
    std::size_t i = 0;
    for (; i + 8 <= word.size(); i += 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, word.data() + i, 8);
      h = (h ^ chunk) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    std::uint64_t tail = loadTail(word.data() + i, word.size() - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 32;
    return h;
  }

  static std::size_t unitsFor(std::size_t length) { return kHeaderUnits + (length + 7) / 8; }

  std::uint64_t* record(std::uint32_t ref) {
    return blocks_[ref >> kBlockShift].units.get() + (ref & (kBlockUnits - 1));
  }
  const std::uint64_t* record(std::uint32_t ref) const {
    return blocks_[ref >> kBlockShift].units.get() + (ref & (kBlockUnits - 1));
  }
  static std::uint32_t lengthOf(const std::uint64_t* r) {
    return static_cast<std::uint32_t>(r[0] >> 32);
  }
  static std::uint32_t countHalf(const std::uint64_t* r) {
    return static_cast<std::uint32_t>(r[0]);
  }
  std::uint64_t countIn(const std::uint64_t* r, std::uint32_t ref) const {
    std::uint32_t half = countHalf(r);
    return half != kWideCount ? half : wide_.at(ref);
  }
  // Adds to the count of the record at `ref`.
  void addToCount(std::uint64_t* r, std::uint32_t ref, std::uint64_t times) {
    std::uint32_t half = countHalf(r);
    if (half != kWideCount && times < kWideCount - half) {
      r[0] += times;
    } else {
      std::uint64_t& wide = wide_[ref];
      wide = (half == kWideCount ? wide : half) + times;
      r[0] |= kWideCount;
    }
  }
  static std::string_view textOf(const std::uint64_t* r) {
    return {reinterpret_cast<const char*>(r + kHeaderUnits), lengthOf(r)};
  }

  // Whether the record holds the word. Words are short: comparing eight bytes at a time
  // against the record's zero-padded units beats a call to memcmp.
  static bool holds(const std::uint64_t* r, std::string_view word) {
    if (lengthOf(r) != word.size()) return false;
    const char* p = word.data();
    std::size_t left = word.size();
    const std::uint64_t* units = r + kHeaderUnits;
    for (; left >= 8; left -= 8, p += 8, ++units) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      if (chunk != *units) return false;
    }
    return left == 0 || loadTail(p, left) == *units;
  }
  void addHashed(std::string_view word, std::uint64_t hash, std::uint64_t times);
  // Grows the table now if `more` new words could make it grow.
  void makeRoom(std::size_t more) {
    while ((used_ + more) * 4 > slots_.size() * 3)
      grow();
  }
  // Where a hash's search starts in a table of `size` slots (of any size, not only powers of
  // two): its place scaled from the hash's range to the table's.
  static std::size_t home(std::uint32_t hash, std::size_t size) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(hash) * size) >> 32);
  }
  // Fetches the slot at the hash's place and the record it points at.
  void prefetchSlot(std::uint32_t hash) const {
    __builtin_prefetch(&slots_[home(hash, slots_.size())]);
  }
  void prefetchRecord(std::uint32_t hash) const {
    std::uint64_t slot = slots_[home(hash, slots_.size())];
    if (slot != 0 && (slot >> 32) == hash)
      __builtin_prefetch(record(static_cast<std::uint32_t>(slot - 1)));
  }
  std::uint32_t store(std::string_view word, std::uint64_t times);
  void grow();
  // From this many words on, ranking lays them out in groups first (see rankInPieces()), and
  // from the second many on, on more than one thread: each pays for itself only from there.
  static constexpr std::size_t kGroupFrom = std::size_t{1} << 14;
  static constexpr std::size_t kRankInParallelFrom = std::size_t{1} << 16;
  // Below this many words, ranking compares whole entries without ordering a byte at a time.
  static constexpr std::size_t kSortWholeBelow = 1024;
  // The word's first eight bytes as the ranking orders them.
  static std::uint64_t prefixOf(const std::uint64_t* r);
  // Whether one entry comes before another in the ranking.
  auto before() const {
    return [this](const RankedRef& a, const RankedRef& b) {
      if (a.count != b.count) return a.count < b.count;
      if (a.count == kWideCount && countAt(a.ref) != countAt(b.ref))
        return countAt(a.ref) < countAt(b.ref);
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      return wordOf(a.ref) < wordOf(b.ref);
    };
  }
  // Calls f(record, ref) for every word, in the order they were first added; or only for
  // those of the blocks from `first` to before `last`.
  template <typename F>
  void forEachRecord(F&& f) const {
    forEachRecordIn(0, blocks_.size(), f);
  }
  template <typename F>
  void forEachRecordIn(std::size_t first, std::size_t last, F&& f) const {
    for (std::size_t b = first; b < last; ++b) {
      const Block& block = blocks_[b];
      for (std::uint32_t at = 0; at < block.used;) {
        const std::uint64_t* r = block.units.get() + at;
        f(r, static_cast<std::uint32_t>((b << kBlockShift) | at));
        at += static_cast<std::uint32_t>(unitsFor(lengthOf(r)));
      }
    }
  }

  std::vector<Block> blocks_;
  std::vector<std::uint64_t> slots_;  // 0 = free, else the hash's low half << 32 | ref + 1
  std::unordered_map<std::uint32_t, std::uint64_t> wide_;  // counts past 32 bits, by ref
  std::size_t used_ = 0;
};

}  // namespace lexitally::engine
