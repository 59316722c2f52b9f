#pragma once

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
    // A token made only of letters that stay as they are, the most common kind, is passed
    // on as a view of the text; only a token that loses or changes a character is copied.
    const char* data = text.data();
    std::size_t start = 0;
    bool copying = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      auto c = static_cast<unsigned char>(data[i]);
      unsigned char action = table_[c];
      if (action == kSeparator) {
        if (copying) {
          if (!word_.empty()) emit(std::string_view(word_));
          copying = false;
        } else if (i > start) {
          emit(std::string_view(data + start, i - start));
        }
        start = i + 1;
      } else if (copying) {
        if (action != kSkip) word_ += static_cast<char>(action);
      } else if (action == kSkip || action != c) {
        word_.assign(data + start, i - start);
        if (action != kSkip) word_ += static_cast<char>(action);
        copying = true;
      }
    }
    if (copying) {
      if (!word_.empty()) emit(std::string_view(word_));
    } else if (text.size() > start) {
      emit(std::string_view(data + start, text.size() - start));
    }
  }

 private:
  static constexpr unsigned char kSkip = 0;
  static constexpr unsigned char kSeparator = 1;
  unsigned char table_[256];
  std::string word_;
};

// True when the text form of a number holds no letter at all, so it can give no word.
// Saves formatting the great many plain numbers of a sheet.
bool numberHasNoLetters(double value);

}  // namespace lexitally::engine
