#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "workbook/cell_value.h"

// What a word is: the cutting of cell text into tokens and the normalisation of a token
// into a word made only of the letters A to Z and a to z.
namespace lexitally::engine {

// The text form of a value: text unchanged, anything else in its fixed text form.
std::string CellText(const workbook::CellValue& value);
// The text with every space (U+0020) removed; every other character stays.
std::string RemoveSpaces(std::string_view text);
// The characters of the text that are letters A-Z or a-z, in order.
std::string LettersOnly(std::string_view text);
// LettersOnly of RemoveSpaces of the token, lower-cased when ignoreCase; empty = no word.
std::string NormaliseWord(std::string_view token, bool ignoreCase);
// The in-memory method's tokens: the cell texts joined with a space after each, cut at
// every space and carriage return, empty pieces dropped.
std::vector<std::string> SplitJoinedText(const std::vector<workbook::CellValue>& values);
// The database method's tokens of one cell text: cut at every space, empty pieces kept.
std::vector<std::string> SplitCellOnSpaces(std::string_view cellText);

// Where tokens end: the in-memory method cuts at spaces and carriage returns, the
// database method at spaces only.
enum class Separators { SpaceAndCarriageReturn, SpaceOnly };

// Streams the words of one cell text straight to `emit(std::string_view word)`, with the
// same result as cutting the text into tokens and normalising each. The view passed to
// emit is valid only during the call.
class WordCutter {
 public:
  WordCutter(Separators separators, bool ignoreCase);

  template <typename Emit>
  void cut(std::string_view text, Emit&& emit) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      // A token made only of letters that stay as they are, the most common kind, is passed
      // on as a view of the text; only a token that loses or changes a character is copied.
      const char* start = p;
      p = skipKept(p, end);
      if (p == end || table_[static_cast<unsigned char>(*p)] == kSeparator) {
        if (p > start) emit(std::string_view(start, static_cast<std::size_t>(p - start)));
        if (p == end) return;
        ++p;
        continue;
      }
      // The word is written without a branch per byte into room for the whole token.
      const char* tokenEnd = p;
      while (tokenEnd < end && table_[static_cast<unsigned char>(*tokenEnd)] != kSeparator)
        ++tokenEnd;
      auto length = static_cast<std::size_t>(tokenEnd - start);
      if (word_.size() < length) word_.resize(length);
      char* out = word_.data();
      std::memcpy(out, start, static_cast<std::size_t>(p - start));
      out += p - start;
      for (; p < tokenEnd; ++p) {
        unsigned char action = table_[static_cast<unsigned char>(*p)];
        *out = static_cast<char>(action);
        out += action != kSkip;
      }
      if (out != word_.data())
        emit(std::string_view(word_.data(), static_cast<std::size_t>(out - word_.data())));
      if (p < end) ++p;
    }
  }

 private:
  static constexpr unsigned char kSkip = 0;
  static constexpr unsigned char kSeparator = 1;
  // The first byte from `p` on that does not stay as it is in a word.
  const char* skipKept(const char* p, const char* end) const {
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time: letters are the bytes that fall in 'a'..'z' once bit 5 is
      // set, with the high bit clear; under ignoreCase only those that already had bit 5.
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::uint64_t t = (w | 0x20 * kOnes) & 0x7F * kOnes;
        std::uint64_t kept = (t + 0x1F * kOnes) & ~(t + 0x05 * kOnes) & ~w & kHigh;
        if (lowerOnly_) kept &= w << 2;
        if (kept != kHigh) return p + (std::countr_zero(~kept & kHigh) >> 3);
        p += 8;
      }
    }
    while (p < end && kept_[static_cast<unsigned char>(*p)])
      ++p;
    return p;
  }

  unsigned char table_[256];
  bool kept_[256];
  bool lowerOnly_;
  std::string word_;
};

// True when the text form of a number holds no letter at all, so it can give no word.
// Saves formatting the great many plain numbers of a sheet.
bool numberHasNoLetters(double value);

}  // namespace lexitally::engine
