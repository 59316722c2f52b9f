// The word rules. The first byte chooses letter case and separators; the rest is a cell
// text. The streaming WordCutter must give exactly the words that cutting the text into
// tokens and normalising each one gives; every word is letters only. The first eight bytes
// of the text, taken as a number, must keep the promise of numberHasNoLetters.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/words.h"
#include "fuzz/fuzz_support.h"
#include "workbook/cell_value.h"

namespace {

using lexitally::engine::Separators;
using lexitally::fuzz::brokenPromise;
using lexitally::workbook::CellValue;

std::vector<std::string> cutThenNormalise(std::string_view text, Separators separators,
                                          bool ignoreCase) {
  std::vector<std::string> tokens =
      separators == Separators::SpaceOnly
          ? lexitally::engine::SplitCellOnSpaces(text)
          : lexitally::engine::SplitJoinedText({CellValue::makeText(text)});
  std::vector<std::string> words;
  for (const std::string& token : tokens) {
    std::string word = lexitally::engine::NormaliseWord(token, ignoreCase);
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

void checkWord(std::string_view word, bool ignoreCase) {
  if (word.empty()) brokenPromise("an empty word");
  for (char c : word) {
    bool letter = (c >= 'a' && c <= 'z') || (!ignoreCase && c >= 'A' && c <= 'Z');
    if (!letter) brokenPromise("a word with a character that is no letter: " + std::string(word));
  }
}

void checkNumber(double value) {
  std::string text = lexitally::engine::CellText(CellValue::makeNumber(value));
  if (lexitally::engine::numberHasNoLetters(value) &&
      !lexitally::engine::LettersOnly(text).empty()) {
    brokenPromise("the number " + text + " has letters after all");
  }
  // Every value type turns into text; dates only within the calendar the readers keep.
  lexitally::engine::CellText(CellValue::makeCurrency(value));
  double day = std::fmod(std::fabs(value), 2958466.0);
  if (std::isfinite(day)) lexitally::engine::CellText(CellValue::makeDate(day));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool ignoreCase = (data[0] & 1) != 0;
  Separators separators =
      (data[0] & 2) != 0 ? Separators::SpaceOnly : Separators::SpaceAndCarriageReturn;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  lexitally::engine::WordCutter cutter(separators, ignoreCase);
  std::vector<std::string> streamed;
  cutter.cut(text, [&](std::string_view word) {
    checkWord(word, ignoreCase);
    streamed.emplace_back(word);
  });
  // The cutter is used for many cells in turn: a second text must not see the first.
  cutter.cut(text, [&](std::string_view) {});
  if (streamed != cutThenNormalise(text, separators, ignoreCase))
    brokenPromise("the word cutter differs from cutting, then normalising");

  if (text.size() >= sizeof(double)) {
    double value;
    std::memcpy(&value, text.data(), sizeof value);
    checkNumber(value);
  }
  return 0;
}
