/*
 * Turns workbook cell values into words for counting. NormaliseWord keeps only a token's ASCII
 * letters and can lower-case them; SplitJoinedText joins every cell's text with single spaces and
 * cuts it at spaces and carriage returns, while SplitCellOnSpaces cuts one cell at each space.
 * WordCutter fills a table saying, for each byte value, whether it separates, is skipped or
 * becomes a letter.
 */
#include "engine/words.h"

#include <cmath>

namespace lexitally::engine {
namespace {

bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string CellText(const workbook::CellValue& value) {
  return workbook::textForm(value);
}

std::string RemoveSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

std::string LettersOnly(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (isLetter(c)) out += c;
  }
  return out;
}

std::string NormaliseWord(std::string_view token, bool ignoreCase) {
  std::string word = LettersOnly(RemoveSpaces(token));
  if (ignoreCase) {
    for (char& c : word)
      c = lower(c);
  }
  return word;
}

std::vector<std::string> SplitJoinedText(const std::vector<workbook::CellValue>& values) {
  std::string joined;
  for (const auto& v : values) {
    joined += CellText(v);
    joined += ' ';
  }
  // Drops only the space appended after the last value: for "a" and "b" the text becomes "a b".
  if (!joined.empty()) joined.pop_back();
  std::vector<std::string> tokens;
  std::string piece;
  for (char c : joined) {
    // A run of separators ends a token once, so "a  b" yields two tokens and never an empty one.
    if (c == ' ' || c == '\r') {
      if (!piece.empty()) tokens.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) tokens.push_back(piece);
  return tokens;
}

std::vector<std::string> SplitCellOnSpaces(std::string_view cellText) {
  std::vector<std::string> pieces;
  // Unlike SplitJoinedText, empty pieces are kept: "a  b" gives "a", "", "b", and a trailing space
  // gives a final empty piece.
  if (cellText.empty()) return pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = cellText.find(' ', start);
    if (space == std::string_view::npos) {
      pieces.emplace_back(cellText.substr(start));
      break;
    }
    pieces.emplace_back(cellText.substr(start, space - start));
    start = space + 1;
  }
  return pieces;
}

WordCutter::WordCutter(Separators separators, bool ignoreCase) : lowerOnly_(ignoreCase) {
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    table_[i] = isLetter(c) ? static_cast<unsigned char>(ignoreCase ? lower(c) : c) : kSkip;
    // With ignoreCase a capital maps to another byte and is not marked; only letters the table
    // passes through unchanged are.
    kept_[i] = isLetter(c) && table_[i] == static_cast<unsigned char>(c);
  }
  // Set after the loop so it overrides the kSkip that space and carriage return got as
  // non-letters.
  table_[static_cast<unsigned char>(' ')] = kSeparator;
  if (separators == Separators::SpaceAndCarriageReturn)
    table_[static_cast<unsigned char>('\r')] = kSeparator;
}

bool numberHasNoLetters(double value) {
  // %.15G switches to exponent notation below 1E-4 and from 1E+15 on; between those
  // bounds (and for zero) the text is digits, sign and point only.
  double magnitude = std::fabs(value);
  return magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e14);
}

}  // namespace lexitally::engine
