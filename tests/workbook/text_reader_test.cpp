/*
 * Drives the delimited-text reader through openWorkbookFile and checks what it hands on, cell by
 * cell. TextReaderTest writes the given bytes under the given file name in its scratch folder,
 * opens the file and reads every cell into a Recorder. It then requires the read fraction to end
 * at 1. Recorder turns each cell into a line of row, column, type letter and value, and keeps the
 * values as well. The cases cover field and line splitting, numbers and booleans, sheet names,
 * encoding choice, broken Unicode, binary input, and the limits on cell length, grid size and line
 * length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir_test.h"
#include "workbook/backends.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::workbook {
namespace {

namespace fs = std::filesystem;

// Records what a reader hands on, one line per cell: "row,column T:text", "N:number"
// or "B:0/1", so a whole sheet compares in one assertion with a readable difference.
class Recorder : public CellVisitor {
 public:
  void beginSheet(std::string_view name) override { sheets.emplace_back(name); }
  // Numbers print with %.15G: 15 significant digits and an upper-case exponent, so 2.5 shows as
  // N:2.5 and 0.01 as N:0.01. A type other than text, number or boolean shows as a bare ?.
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) override {
    std::string line = std::to_string(row) + "," + std::to_string(column) + " ";
    switch (value.type) {
      case ValueType::Text:
        line += "T:" + std::string(value.text);
        break;
      case ValueType::Number: {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "N:%.15G", value.number);
        line += buffer;
        break;
      }
      case ValueType::Boolean:
        line += value.number != 0.0 ? "B:1" : "B:0";
        break;
      default:
        line += "?";
    }
    cells.push_back(line);
    values.push_back(value);
    // The stored copy keeps only type and number, because its text is cleared; text is checked
    // through cells instead.
    values.back().text = {};
  }

  std::vector<std::string> sheets;
  std::vector<std::string> cells;
  std::vector<CellValue> values;
};

class TextReaderTest : public lexitally::testing::ScratchDirTest {
 protected:
  TextReaderTest() : ScratchDirTest("lexitally-text-") {}

  // Opens through the real entry point, which picks the delimiter by extension.
  Recorder read(const std::string& name, const std::string& bytes) {
    auto file = openWorkbookFile(write(name, bytes));
    Recorder recorder;
    file->readCells(recorder);
    // Checked after readCells has returned, so the reader must report the whole file as read once
    // it is done.
    EXPECT_DOUBLE_EQ(file->readFraction(), 1.0);
    return recorder;
  }
};

using Cells = std::vector<std::string>;

TEST_F(TextReaderTest, SplitsFieldsAndLinesAsTheApplicationDoes) {
  struct Case {
    const char* name;
    std::string content;
    Cells expected;
  };
  // Inside quotes, doubled quotes give one quote, and line breaks, CR LF included, stay in the
  // field. Text after a closing quote is appended, with later quotes literal, and a quote that
  // does not open a field is literal, doubled or not. Spaces are kept, and a leading space stops a
  // quote from opening. An empty field makes no cell but takes its column, and an empty line takes
  // its row: in line-ends, CR then CR LF are two line ends, so e lands in row 5.
  const Case cases[] = {
      {"plain.csv",
       "a,b,c\n1,2.5,-3\n",
       {"0,0 T:a", "0,1 T:b", "0,2 T:c", "1,0 N:1", "1,1 N:2.5", "1,2 N:-3"}},
      {"quoted.csv",
       "\"a,b\",\"say \"\"hi\"\"\",\"one\ntwo\",\"cr\r\nlf\"",
       {"0,0 T:a,b", "0,1 T:say \"hi\"", "0,2 T:one\ntwo", "0,3 T:cr\r\nlf"}},
      {"after-quote.csv", "\"ab\"cd,\"x\"y\"z\",\"\"", {"0,0 T:abcd", "0,1 T:xy\"z\""}},
      {"inner-quote.csv", "a\"b,c\"\"d", {"0,0 T:a\"b", "0,1 T:c\"\"d"}},
      {"line-ends.csv",
       "a\r\nb\rc\nd\r\r\ne",
       {"0,0 T:a", "1,0 T:b", "2,0 T:c", "3,0 T:d", "5,0 T:e"}},
      {"empty.csv", "a,,b\n\n,c,\n,,", {"0,0 T:a", "0,2 T:b", "2,1 T:c"}},
      {"unterminated.csv", "x,\"abc,def\nghi", {"0,0 T:x", "0,1 T:abc,def\nghi"}},
      {"spaces.csv", " a , \" b\" ,  ", {"0,0 T: a ", "0,1 T: \" b\" ", "0,2 T:  "}},
      {"tabs.txt", "a,b\t\"c\td\"\t\n\t7", {"0,0 T:a,b", "0,1 T:c\td", "1,1 N:7"}},
      {"quoted-types.csv", "\"12\",\"true\",\" 3 \"", {"0,0 N:12", "0,1 B:1", "0,2 N:3"}},
      {"no-extension", "1;2\t3", {"0,0 T:1;2", "0,1 N:3"}},
  };
  // A .txt file splits on tabs and keeps commas, and a file without extension splits on tabs but
  // not on semicolons. An unclosed quote runs to the end of the file, and quoting does not stop a
  // field from reading as a number or boolean.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.name, c.content).cells, c.expected);
  }
}

TEST_F(TextReaderTest, RecognisesNumbersAndBooleansOnly) {
  struct Case {
    const char* field;
    ValueType type;
    double number;
  };
  // Spaces around a number are allowed, but a boolean must match exactly in any letter case, so
  // TRUE with a trailing space is text. A percent sign must follow directly and divides by 100, so
  // 1e2% is 1. An underflow such as 1e-400 reads as 0, while an overflow such as 1e400 stays text.
  const Case cases[] = {
      {"42", ValueType::Number, 42},
      {"  42  ", ValueType::Number, 42},
      {"+1.5", ValueType::Number, 1.5},
      {"-.5", ValueType::Number, -0.5},
      {"1.", ValueType::Number, 1},
      {"007", ValueType::Number, 7},
      {"1e3", ValueType::Number, 1000},
      {"1E-2", ValueType::Number, 0.01},
      {"2.5e+1", ValueType::Number, 25},
      {"50%", ValueType::Number, 0.5},
      {"-12.5%", ValueType::Number, -0.125},
      {"1e2%", ValueType::Number, 1},
      {"1e-400", ValueType::Number, 0},
      {"-0", ValueType::Number, 0},
      {"TRUE", ValueType::Boolean, 1},
      {"fAlSe", ValueType::Boolean, 0},
      {"1e400", ValueType::Text, 0},
      {"inf", ValueType::Text, 0},
      {"-Infinity", ValueType::Text, 0},
      {"nan", ValueType::Text, 0},
      {"0x1A", ValueType::Text, 0},
      {"1e", ValueType::Text, 0},
      {"1e+", ValueType::Text, 0},
      {".", ValueType::Text, 0},
      {"-", ValueType::Text, 0},
      {"%", ValueType::Text, 0},
      {"5 %", ValueType::Text, 0},
      {"1 2", ValueType::Text, 0},
      {"- 1", ValueType::Text, 0},
      {"--1", ValueType::Text, 0},
      {"1,000", ValueType::Text, 0},
      {"12abc", ValueType::Text, 0},
      {"1.2.3", ValueType::Text, 0},
      {"TRUE ", ValueType::Text, 0},
      {"yes", ValueType::Text, 0},
      {"1/2/2020", ValueType::Text, 0},
  };
  // Each field goes on its own line, and none is empty or holds a tab, so every line gives exactly
  // one cell and value i comes from case i.
  std::string content;
  for (const Case& c : cases)
    content += std::string(c.field) + "\n";
  Recorder recorder = read("numbers.txt", content);
  ASSERT_EQ(recorder.values.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].field);
    const CellValue& v = recorder.values[i];
    EXPECT_EQ(v.type, cases[i].type);
    if (v.type != ValueType::Text) {
      EXPECT_DOUBLE_EQ(v.number, cases[i].number);
      // A zero must be positive, also when written -0 or when it comes from an underflow such as
      // 1e-400.
      if (v.number == 0.0) {
        EXPECT_FALSE(std::signbit(v.number));
      }
    }
  }
}

TEST_F(TextReaderTest, NamesTheSheetAfterTheFile) {
  // Only the last extension is removed. A file-name byte that is not valid UTF-8 comes out
  // re-encoded as UTF-8.
  EXPECT_EQ(read("report.2021.csv", "x").sheets, Cells{"report.2021"});
  EXPECT_EQ(read("notes", "x").sheets, Cells{"notes"});
  EXPECT_EQ(read("caf\xE9.txt", "x").sheets, Cells{"caf\xC3\xA9"});
}

// Writes the byte-order mark for the chosen order, then each code unit as two bytes; surrogate
// pairs are already two units in the u16string.
std::string utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Large enough to cross many read chunks, so fields, quoted line breaks and multi-byte
// characters land on chunk boundaries at every offset.
TEST_F(TextReaderTest, DecodesEveryEncodingToTheSameCells) {
  std::string utf8;
  std::u16string wide;
  std::string latin1;
  // Each of the 6000 rows holds a label, a quoted field with an accented letter, CR LF and the row
  // number, and then the bare number. That gives 18000 cells, and the last line adds two more:
  // hence 6000 * 3 + 2.
  for (int i = 0; i < 6000; ++i) {
    std::string n = std::to_string(i);
    utf8 += "r" + n + ",\"caf\xC3\xA9\r\n" + n + "\"," + n + "\r\n";
    latin1 += "r" + n + ",\"caf\xE9\r\n" + n + "\"," + n + "\r\n";
    std::u16string w(n.begin(), n.end());
    wide.append(u"r").append(w).append(u",\"caf\u00E9\r\n").append(w).append(u"\",");
    wide.append(w).append(u"\r\n");
  }
  utf8 += "\xF0\x9F\x98\x80,\xE2\x82\xAC";
  latin1 += "\xF0\x9F\x98\x80,\x80";  // bytes that read as Windows-1252
  wide += u"\U0001F600,\u20AC";

  Recorder expected = read("plain.csv", utf8);
  ASSERT_EQ(expected.cells.size(), 6000u * 3 + 2);
  // Index 3 * 4321 + 1 is the quoted field of row 4321, the second of that row's three cells.
  EXPECT_EQ(expected.cells[3 * 4321 + 1], "4321,1 T:caf\xC3\xA9\r\n4321");
  EXPECT_EQ(expected.cells.back(), "6000,1 T:\xE2\x82\xAC");

  // A UTF-8 byte-order mark and both UTF-16 byte orders must give the same cells as plain UTF-8,
  // positions and types included.
  EXPECT_EQ(read("bom.csv", "\xEF\xBB\xBF" + utf8).cells, expected.cells);
  EXPECT_EQ(read("le.csv", utf16(wide, false)).cells, expected.cells);
  EXPECT_EQ(read("be.csv", utf16(wide, true)).cells, expected.cells);
  // The single accent byte makes this file invalid UTF-8, so it is read as Windows-1252. The
  // accented field and the last cell then match the UTF-8 cells, while the four bytes that form
  // one character in the UTF-8 file become four characters.
  Cells fromLatin1 = read("latin1.csv", latin1).cells;
  ASSERT_EQ(fromLatin1.size(), expected.cells.size());
  EXPECT_EQ(fromLatin1[3 * 4321 + 1], expected.cells[3 * 4321 + 1]);
  EXPECT_EQ(fromLatin1.back(), expected.cells.back());
  EXPECT_EQ(fromLatin1[fromLatin1.size() - 2], "6000,0 T:\xC3\xB0\xC5\xB8\xCB\x9C\xE2\x82\xAC");
}

TEST_F(TextReaderTest, OneInvalidByteAnywhereMakesTheWholeFileWindows1252) {
  // The bad byte comes more than 200000 bytes in, so the encoding choice covers the whole file.
  // The valid UTF-8 of the first line is read again as Windows-1252, and its two accent bytes
  // become a character each.
  std::string content = "caf\xC3\xA9\n" + std::string(200000, 'x') + "\n\x93q\x94\x81";
  Recorder recorder = read("late.txt", content);
  ASSERT_EQ(recorder.cells.size(), 3u);
  EXPECT_EQ(recorder.cells[0], "0,0 T:caf\xC3\x83\xC2\xA9");
  EXPECT_EQ(recorder.cells[2], "2,0 T:\xE2\x80\x9Cq\xE2\x80\x9D\xC2\x81");
}

TEST_F(TextReaderTest, BrokenUnicodeBecomesReplacementCharacters) {
  // A lone low surrogate and a high surrogate cut off by the end of the file.
  std::string le = utf16(
                       u"a\xDC00"
                       u"b",
                       false) +
                   "\x3D\xD8";
  // Each broken unit becomes one replacement character, and the text around it is kept.
  EXPECT_EQ(read("le.txt", le).cells, Cells{"0,0 T:a\xEF\xBF\xBD"
                                            "b\xEF\xBF\xBD"});
  // With a byte-order mark the text is UTF-8 even where it is broken.
  EXPECT_EQ(read("bom.txt",
                 "\xEF\xBB\xBF"
                 "a\xC3(\xE9")
                .cells,
            Cells{"0,0 T:a\xEF\xBF\xBD(\xEF\xBF\xBD"});
}

TEST_F(TextReaderTest, BinaryDataIsNotAWorkbook) {
  // The length 10 is passed because the bytes hold NULs, which would end a plain C string early.
  std::string junk(
      "\x7F"
      "ELF\x02\x01\x01\x00\x00\x00",
      10);
  junk += std::string(100, 'z');
  try {
    // The refusal comes from opening the file, before any cell is read.
    openWorkbookFile(write("program.txt", junk));
    FAIL() << "binary data was opened";
  } catch (const WorkbookError& e) {
    EXPECT_EQ(e.kind(), FailureKind::NotAWorkbook);
    EXPECT_EQ(e.reason(), "it is not a workbook");
  }
  // A NUL character past the first 4 KiB is only an odd character in a text.
  std::string late = std::string(5000, 'a') + std::string(1, '\0') + "b";
  Cells cells = read("late-nul.txt", late).cells;
  ASSERT_EQ(cells.size(), 1u);
  // The NUL stays in the single cell along with everything around it: the line is the prefix plus
  // all 5002 bytes.
  EXPECT_EQ(cells[0].size(), std::string("0,0 T:").size() + late.size());
}

TEST_F(TextReaderTest, CutsCellsAtTheApplicationsCharacterLimit) {
  const std::string e = "\xC3\xA9";              // one UTF-16 unit
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  std::string ascii(100000, 'a'), accents, smiles;
  for (int i = 0; i < 40000; ++i)
    accents += e;
  for (int i = 0; i < 20000; ++i)
    smiles += smile;
  // The limit counts UTF-16 units, 32767 of them. ASCII keeps 32767 bytes, and each two-byte
  // accent is one unit, so 32767 accents stay. Each smile takes two units, so 16383 smiles make
  // 32766 units, and the smile that would straddle the limit is dropped rather than split. The
  // rest of the file reads on.
  Recorder recorder =
      read("long.csv", ascii + ",next\n\"" + accents + "\"\n" + smiles + "\n" + "b");
  ASSERT_EQ(recorder.cells.size(), 5u);
  EXPECT_EQ(recorder.cells[0], "0,0 T:" + ascii.substr(0, 32767));
  EXPECT_EQ(recorder.cells[1], "0,1 T:next");
  EXPECT_EQ(recorder.cells[2], "1,0 T:" + accents.substr(0, 32767 * e.size()));
  EXPECT_EQ(recorder.cells[3], "2,0 T:" + smiles.substr(0, 16383 * smile.size()));
  EXPECT_EQ(recorder.cells[4], "3,0 T:b");
}

TEST_F(TextReaderTest, LeavesOutWhatLiesPastTheGrid) {
  std::string wide;
  // That makes 16390 fields plus an empty one after the last comma; only columns 0 to 16383 become
  // cells.
  for (int i = 0; i < 16390; ++i)
    wide += "x,";
  Recorder row = read("wide.csv", wide);
  ASSERT_EQ(row.cells.size(), 16384u);
  EXPECT_EQ(row.cells.back(), "0,16383 T:x");

  // top is row 0; its line break plus 1048574 more put last in row 1048575, the final row, and
  // beyond would be row 1048576, so it is left out.
  Recorder tall = read("tall.csv", "top\n" + std::string(1048574, '\n') + "last\nbeyond\n");
  EXPECT_EQ(tall.cells, (Cells{"0,0 T:top", "1048575,0 T:last"}));
}

// A line past 64 MiB ends the reading with a clear reason, whichever way the bytes are
// decoded and also when quoted line breaks keep the physical lines short.
TEST_F(TextReaderTest, RejectsALineLongerThan64MiB) {
  const std::string gigabyte = (dir_ / "gigabyte.txt").string();
  {
    std::ofstream out(gigabyte, std::ios::binary);
    out << std::string(4096, 'a');
  }
  // The file holds 4096 a's and then NUL bytes with no line break. The NULs start at the 4 KiB
  // mark, so the file still counts as text and its single line is far past 64 MiB.
  fs::resize_file(gigabyte, std::uintmax_t{1} << 30);  // sparse: the rest is NUL bytes

  const std::string windows = (dir_ / "windows.txt").string();
  const std::string quoted = (dir_ / "quoted.csv").string();
  {
    // A leading E9 byte makes windows.txt invalid UTF-8, so its 65 MiB line is decoded as
    // Windows-1252. quoted.csv opens a quote after its first line, so its 65 MiB of eight-byte
    // lines form one field.
    std::ofstream w(windows, std::ios::binary), q(quoted, std::ios::binary);
    w << "\xE9";
    q << "first\n\"";
    std::string block(1 << 20, 'b'), lines;
    for (int i = 0; i < (1 << 20) / 8; ++i)
      lines += "bbbbbbb\n";
    for (int i = 0; i < 65; ++i) {
      w << block;
      q << lines;
    }
  }
  for (const std::string& path : {gigabyte, windows, quoted}) {
    SCOPED_TRACE(path);
    Recorder recorder;
    try {
      openWorkbookFile(path)->readCells(recorder);
      FAIL() << "the long line was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::Damaged);
      EXPECT_EQ(e.reason(), "a line is longer than 64 MiB");
    }
    // Cells before the long line may be handed on first; only quoted.csv has one.
    EXPECT_LE(recorder.cells.size(), 1u);
  }
}

}  // namespace
}  // namespace lexitally::workbook
