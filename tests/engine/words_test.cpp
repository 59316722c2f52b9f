/*
 * Tests how cell text becomes words: NormaliseWord keeps only the ASCII letters, lower-casing them
 * when asked, and SplitJoinedText and SplitCellOnSpaces cut cells into the tokens it is given.
 * WordCutter streams words in one pass and must equal those reference paths of cutting, then
 * normalising, then dropping empty results. CellText gives the text form of numbers, booleans and
 * dates, and the shortcuts dateLetters and numberHasNoLetters are checked against that text form
 * over fixed edge values and seeded random ones.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/words.h"

namespace lexitally::engine {
namespace {

using workbook::CellValue;

// One token, the case flag, and the word NormaliseWord must give for them.
struct NormaliseCase {
  std::string token;
  bool ignoreCase;
  std::string word;
};

TEST(NormaliseWord, KeepsOnlyTheFiftyTwoLetters) {
  // Each byte of a multi-byte character is outside the letter ranges, so "café" loses both bytes
  // of é and becomes "caf", and the two bytes of a no-break space vanish so its sides join.
  const NormaliseCase cases[] = {
      {"don't", false, "dont"},
      {"e-mail", false, "email"},
      {"U.S.A.", false, "USA"},
      {"abc123def", false, "abcdef"},
      {"caf\xC3\xA9", false, "caf"},            // café
      {"na\xC3\xAFve", false, "nave"},          // naïve
      {"\xD0\xBC\xD0\xB8\xD1\x80", false, ""},  // a Cyrillic word
      {"12,345.67", false, ""},
      {"a\xC2\xA0"
       "b",
       false, "ab"},  // a no-break space joins
      {"a\tb", false, "ab"},
      {"first\nsecond", false, "firstsecond"},
      {"under_score", false, "underscore"},
      {"The", true, "the"},
      {"THE", true, "the"},
      {"McDonald's", true, "mcdonalds"},
      {"My_Separatora12", false, "MySeparatora"},
      {"   ", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormaliseWord(c.token, c.ignoreCase), c.word) << c.token;
  }
}

TEST(NormaliseWord, RemoveSpacesTouchesOnlyU0020) {
  // Only byte 0x20 goes; the no-break space's two bytes stay.
  EXPECT_EQ(RemoveSpaces(" a b\xC2\xA0"
                         "c "),
            "ab\xC2\xA0"
            "c");
  // Digits, hyphen and underscore are dropped, leaving "aBc".
  EXPECT_EQ(LettersOnly("a1-B_c"), "aBc");
}

// Reference path: tokens that normalise to nothing, such as "12,345.67", give no word.
std::vector<std::string> wordsOf(const std::vector<std::string>& tokens, bool ignoreCase) {
  std::vector<std::string> words;
  for (const auto& t : tokens) {
    std::string w = NormaliseWord(t, ignoreCase);
    if (!w.empty()) words.push_back(w);
  }
  return words;
}

TEST(SplitJoinedText, CutsAtSpacesAndCarriageReturnsOnly) {
  std::vector<CellValue> cells = {
      CellValue::makeText("Apple pie"),        CellValue::makeText("apple"),
      CellValue::makeText("first\r\nsecond"),  CellValue::makeText("third\nfourth"),
      CellValue::makeText("  spaced   out  "), CellValue::makeNumber(1e20),
      CellValue::makeBoolean(false),           CellValue::makeNumber(42)};
  // "first\r\nsecond" is cut at the carriage return and its piece "\nsecond" normalises to
  // "second", while "third\nfourth" is never cut and joins. Of the non-text cells only the letters
  // of their text forms survive: "E" from 1e20, "False", and nothing from 42.
  EXPECT_EQ(wordsOf(SplitJoinedText(cells), false),
            (std::vector<std::string>{"Apple", "pie", "apple", "first", "second", "thirdfourth",
                                      "spaced", "out", "E", "False"}));
  EXPECT_TRUE(SplitJoinedText({}).empty());
}

TEST(SplitCellOnSpaces, KeepsEmptyPiecesAndCarriageReturns) {
  // Every space cuts, so runs of spaces give empty pieces; a carriage return does not cut here,
  // and normalising later joins its sides.
  EXPECT_EQ(SplitCellOnSpaces("a  b"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(SplitCellOnSpaces(" a "), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(SplitCellOnSpaces("first\r\nsecond"), (std::vector<std::string>{"first\r\nsecond"}));
  EXPECT_TRUE(SplitCellOnSpaces("").empty());
  EXPECT_EQ(NormaliseWord("first\r\nsecond", false), "firstsecond");
}

// The streaming cutter must give exactly the words of cutting then normalising.
TEST(WordCutter, MatchesCuttingThenNormalising) {
  // A fixed seed makes every round repeatable.
  std::mt19937 random(7);
  // Separators, non-letters, a zero byte and the two bytes of é, each chosen with equal chance.
  const char alphabet[] = {'a', 'Z', 'q',  ' ',    ' ',    '\r', '\n', '\t',
                           '-', '1', '\'', '\xC3', '\xA9', '\0', 'b',  'B'};
  // Long runs of letters, broken now and then by the bytes just outside the letter ranges
  // and by high bytes that fall on a letter once their top bits are dropped.
  const char lettersMostly[] = {'a', 'z', 'A', 'Z', 'm', 'Q', 'a', 'z', 'A', 'Z',    'k',    'P',
                                'y', 'b', 'c', 'd', '@', '[', '`', '{', ' ', '\xC1', '\xE1', '\r'};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    bool longRuns = round % 2 == 1;
    int length = static_cast<int>(random() % (longRuns ? 80 : 24));
    for (int i = 0; i < length; ++i) {
      // In long-run rounds seven picks in eight come from the first sixteen entries, which are all
      // letters; the rest may also take the edge bytes after them.
      text += longRuns && random() % 8 != 0 ? lettersMostly[random() % 16]
              : longRuns                    ? lettersMostly[random() % sizeof lettersMostly]
                                            : alphabet[random() % sizeof alphabet];
    }
    for (bool ignoreCase : {false, true}) {
      std::vector<std::string> streamed;
      // This mode must equal SplitJoinedText, and the one below must equal SplitCellOnSpaces.
      WordCutter memory(Separators::SpaceAndCarriageReturn, ignoreCase);
      memory.cut(text, [&](std::string_view w) { streamed.emplace_back(w); });
      EXPECT_EQ(streamed, wordsOf(SplitJoinedText({CellValue::makeText(text)}), ignoreCase));

      streamed.clear();
      WordCutter database(Separators::SpaceOnly, ignoreCase);
      database.cut(text, [&](std::string_view w) { streamed.emplace_back(w); });
      EXPECT_EQ(streamed, wordsOf(SplitCellOnSpaces(text), ignoreCase));
    }
  }
}

TEST(CellText, LettersOfTextFormsSurvive) {
  // Each result is what normalising the full text form leaves: the exponent letter of 1e20, the
  // lower-cased boolean, the PM of a time three quarters into the day, and nothing for a plain
  // integer.
  EXPECT_EQ(NormaliseWord(CellText(CellValue::makeNumber(1e20)), false), "E");
  EXPECT_EQ(NormaliseWord(CellText(CellValue::makeBoolean(true)), true), "true");
  EXPECT_EQ(NormaliseWord(CellText(CellValue::makeDate(0.75)), false), "PM");
  EXPECT_EQ(NormaliseWord(CellText(CellValue::makeNumber(123456)), false), "");
}

// Dates are counted from their AM or PM alone: the words must be those of the whole text
// form, around midnight and noon, for times that round into the next day, and before 1900.
TEST(DateLetters, GiveTheWordsOfTheTextForm) {
  std::mt19937_64 random(13);
  // Times just short of noon or midnight, tiny offsets either side of zero and negative serials.
  std::vector<double> serials = {0.0,     0.5,           0.4999999,     0.49999999999, 0.99999999,
                                 1.0,     1.5,           -1.25,         -0.5,          -0.999999999,
                                 45000.0, 45000.0000001, 45000.9999999, 45000.5,       2958465.75,
                                 1e-9,    -1e-9,         0.0000058,     0.0000057};
  for (int i = 0; i < 5000; ++i) {
    // Whole days from -20000 to 99999; a third of the serials get no time of day, the rest a whole
    // second.
    double day = static_cast<double>(static_cast<int>(random() % 120000) - 20000);
    double fraction = static_cast<double>(random() % 86400) / 86400.0;
    serials.push_back(day + (random() % 3 == 0 ? 0.0 : fraction));
  }
  for (double serial : serials) {
    for (bool ignoreCase : {false, true}) {
      WordCutter cutter(Separators::SpaceAndCarriageReturn, ignoreCase);
      std::vector<std::string> whole, shortcut;
      cutter.cut(CellText(CellValue::makeDate(serial)),
                 [&](std::string_view w) { whole.emplace_back(w); });
      // The shortcut's text must cut into the same words as the whole text form, in both case
      // modes.
      cutter.cut(workbook::dateLetters(serial),
                 [&](std::string_view w) { shortcut.emplace_back(w); });
      EXPECT_EQ(shortcut, whole) << serial;
    }
  }
}

// The shortcut that skips formatting plain numbers must never hide an exponent letter.
TEST(NumberHasNoLetters, AgreesWithTheTextForm) {
  std::mt19937_64 random(11);
  std::vector<double> values = {
      0.0,  -0.0,  1e-4,   9.99999999999999e-5, 99999999999999.9, 1e14, 999999999999999.0,
      1e15, -1e-4, 123.456};
  for (int i = 0; i < 20000; ++i) {
    // A mantissa from 0 to 999.999, scaled by 10 to a power from -22 to 21, with a random sign.
    double mantissa = static_cast<double>(random() % 1000000) / 1000.0;
    int exponent = static_cast<int>(random() % 44) - 22;
    values.push_back(mantissa * std::pow(10.0, exponent) * ((random() & 1) ? -1 : 1));
  }
  for (double v : values) {
    // Only a "no letters" answer is checked; answering false when there are none is still allowed.
    if (numberHasNoLetters(v)) {
      EXPECT_EQ(LettersOnly(CellText(CellValue::makeNumber(v))), "") << v;
    }
  }
}

}  // namespace
}  // namespace lexitally::engine
