#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <stdexcept>

#include "engine/word_tally.h"

namespace lexitally::engine {
namespace {

using Ranked = std::vector<std::pair<std::string, std::uint64_t>>;

Ranked rank(const WordTally& tally) {
  Ranked out;
  for (const auto& e : tally.ranked())
    out.emplace_back(std::string(e.word), e.count);
  return out;
}

TEST(WordTally, OrdersByCountThenByCharacterCode) {
  WordTally tally;
  tally.add("zebra");
  tally.add("Apple");
  tally.add("apple", 3);
  tally.add("banana", 2);
  tally.add("apples");
  tally.add("app");
  for (int i = 0; i < 10; ++i)
    tally.add("ten");
  for (int i = 0; i < 9; ++i)
    tally.add("nine");
  EXPECT_EQ(rank(tally), (Ranked{{"Apple", 1},
                                 {"app", 1},
                                 {"apples", 1},
                                 {"zebra", 1},
                                 {"banana", 2},
                                 {"apple", 3},
                                 {"nine", 9},
                                 {"ten", 10}}));
}

// The order the list must have is that of sorting keys made of the count padded with
// zeros to eleven characters, a space and the word, then stripping the zeros again.
Ranked rankByPaddedKeys(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
  std::vector<std::string> keys;
  for (const auto& [word, count] : counts) {
    char number[32];
    std::snprintf(number, sizeof number, "%011llu ", static_cast<unsigned long long>(count));
    keys.push_back(number + word);
  }
  std::sort(keys.begin(), keys.end());
  Ranked out;
  for (const auto& key : keys) {
    std::string stripped = key.substr(std::min(key.find_first_not_of('0'), key.size()));
    std::size_t space = stripped.find(' ');
    out.emplace_back(stripped.substr(space + 1), std::stoull(stripped.substr(0, space)));
  }
  return out;
}

TEST(WordTally, MatchesThePaddedKeyOrderOnRandomTallies) {
  std::mt19937 random(3);
  for (int round = 0; round < 50; ++round) {
    WordTally tally;
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    // Most rounds are small; the last ones are large enough to be ordered a byte at a time,
    // and then in groups.
    int distinct = 1 + static_cast<int>(random() % (round < 44 ? 300 : 30000));
    for (int i = 0; i < distinct; ++i) {
      std::string word;
      int length = 1 + static_cast<int>(random() % 6);
      for (int k = 0; k < length; ++k)
        word += "aAbBzZ"[random() % 6];
      if (tally.countOf(word) != 0) continue;
      std::uint64_t count = 1 + random() % 12;
      if (random() % 50 == 0) count = 123456789012ull;  // wider than the padding
      for (std::uint64_t k = 0; k < count && k < 3; ++k)
        tally.add(word);
      if (count > 3) tally.add(word, count - 3);
      expected.emplace_back(word, count);
    }
    EXPECT_EQ(rank(tally), rankByPaddedKeys(expected));
  }
}

TEST(WordTally, MergesAndClears) {
  WordTally a, b;
  a.add("x", 2);
  b.add("x", 3);
  b.add("y");
  a.addAll(b);
  EXPECT_EQ(a.countOf("x"), 5u);
  EXPECT_EQ(a.countOf("y"), 1u);
  EXPECT_EQ(a.countOf("z"), 0u);
  a.clear();
  EXPECT_TRUE(a.empty());
  // Growth keeps every count.
  for (int i = 0; i < 100000; ++i) {
    std::string word = "w";
    word += std::to_string(i % 5000);
    a.add(word);
  }
  EXPECT_EQ(a.size(), 5000u);
  EXPECT_EQ(a.countOf("w4999"), 20u);
}

// Many words over many arena blocks, some longer than a block, some sharing their first
// eight bytes or holding a zero byte: batched adds, merging and lower-casing keep every
// count, and the ranking is that of sorting the words themselves.
TEST(WordTally, LargeTalliesAgreeWithAPlainMap) {
  std::mt19937 random(5);
  std::map<std::string, std::uint64_t> expected, lowered;
  WordTally plain, batched, merged;
  WordTally::Batch batch(batched);
  for (int i = 0; i < 60000; ++i) {
    std::string word;
    switch (random() % 4) {
      case 0:  // a common word
        word = "Common";
        word += static_cast<char>('a' + random() % 20);
        break;
      case 1:  // one of many sharing their first eight bytes
        word = "Prefixed" + std::to_string(random() % 5000);
        break;
      case 2:
        word = std::string("zero") + '\0' + static_cast<char>('A' + random() % 3);
        break;
      default:
        word = "w" + std::to_string(random());
        if (random() % 3000 == 0) word.append(300000, 'L');  // past one arena block
    }
    std::uint64_t times = 1 + random() % 3;
    expected[word] += times;
    std::string lower = word;
    for (char& c : lower)
      c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    lowered[lower] += times;
    plain.add(word, times);
    batch.add(word, times);
  }
  batch.flush();
  merged.addAll(plain);
  merged.addAll(batched);
  WordTally folded;
  folded.addLowerCased(plain);

  Ranked want;
  for (const auto& [word, count] : expected)
    want.emplace_back(word, count);
  std::stable_sort(want.begin(), want.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(rank(plain), want);
  EXPECT_EQ(rank(batched), want);
  EXPECT_EQ(merged.size(), expected.size());
  EXPECT_EQ(folded.size(), lowered.size());
  for (const auto& [word, count] : expected)
    ASSERT_EQ(merged.countOf(word), 2 * count) << word.substr(0, 20);
  for (const auto& [word, count] : lowered)
    ASSERT_EQ(folded.countOf(word), count) << word.substr(0, 20);
}

// A large tally, with counts too wide for the ranking's key and many words sharing their
// first bytes, ranks as a plain sort does, on one thread or several, also once its look-up
// table was let go; the empty word, stored before the table grew many times, is still found.
TEST(WordTally, LargeRankingsAndTheEmptyWord) {
  std::mt19937 random(11);
  WordTally tally;
  tally.add("");
  Ranked want{{"", 2}};
  for (std::size_t i = 0; want.size() < 140000; ++i) {
    std::string word = (random() % 2 ? "Shared-prefix-" : "") + std::to_string(random());
    if (tally.countOf(word) != 0) continue;
    std::uint64_t count = 1 + random() % 4;
    if (i % 7 == 0) count = 1 + random() % 70000;  // over three bytes
    if (i % 5000 == 0) count = 1ull << 40;         // wider than the ranking's count field
    tally.add(word, count);
    want.emplace_back(word, count);
  }
  tally.add("");
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  EXPECT_EQ(tally.size(), want.size());
  EXPECT_EQ(tally.countOf(""), 2u);
  EXPECT_EQ(rank(tally), want);
  // Shared out over threads, the ranking is the same.
  auto alone = tally.rankedRefs(1);
  auto shared = tally.rankedRefs(3);
  ASSERT_EQ(alone.size(), shared.size());
  for (std::size_t i = 0; i < alone.size(); ++i)
    ASSERT_EQ(alone[i].ref, shared[i].ref) << i;
  // A taker that gives up part-way ends the ranking, the other threads with it.
  std::size_t taken = 0;
  EXPECT_THROW(tally.rankInPieces(2,
                                  [&](std::span<const WordTally::RankedRef> piece) {
                                    taken += piece.size();
                                    throw std::runtime_error("stop");
                                  }),
               std::runtime_error);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, alone.size());
  // Without its look-up table it ranks the same, and adding builds the table anew.
  tally.releaseIndex();
  EXPECT_EQ(rank(tally), want);
  EXPECT_EQ(tally.countOf(want.back().first), want.back().second);
  tally.add("");
  EXPECT_EQ(tally.countOf(""), 3u);
  EXPECT_EQ(tally.size(), want.size());
}

}  // namespace
}  // namespace lexitally::engine
