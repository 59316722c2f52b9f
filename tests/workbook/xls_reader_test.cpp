#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_dir_test.h"
#include "workbook/backends.h"
#include "workbook/cell_value.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::workbook {
namespace {

namespace fs = std::filesystem;

std::string corpus(const std::string& relative) {
  return std::string(LEXITALLY_CORPUS_DIR) + "/" + relative;
}

// Everything a reader hands on, with each value's text form kept beside it.
struct Collected : CellVisitor {
  struct Cell {
    std::size_t sheet;
    std::uint32_t row, column;
    ValueType type;
    std::string text;
  };

  void beginSheet(std::string_view name) override { sheets.emplace_back(name); }
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) override {
    std::string text = value.type == ValueType::Text ? std::string(value.text) : textForm(value);
    cells.push_back({sheets.size() - 1, row, column, value.type, text});
  }

  // The cells the counting keeps: no errors, no empty text forms.
  std::size_t nonEmpty() const {
    std::size_t n = 0;
    for (const Cell& c : cells)
      n += c.type != ValueType::Error && !c.text.empty();
    return n;
  }
  const Cell* at(const std::string& sheet, std::uint32_t row, std::uint32_t column) const {
    for (const Cell& c : cells) {
      if (sheets[c.sheet] == sheet && c.row == row && c.column == column) return &c;
    }
    return nullptr;
  }

  std::vector<std::string> sheets;
  std::vector<Cell> cells;
};

Collected readWorkbook(const std::string& path) {
  auto file = openWorkbookFile(path);
  Collected collected;
  file->readCells(collected);
  EXPECT_DOUBLE_EQ(file->readFraction(), 1.0) << path;
  return collected;
}

// ---- corpus workbooks -----------------------------------------------------------------

struct CountCase {
  const char* path;
  std::size_t sheets;
  std::size_t nonEmpty;
};

// Counts checked against the files by hand. formula_test_sjmachin.xls holds one formula
// error, which other readers count as a value and the counting skips.
const CountCase kCounts[] = {
    {"calamine/OOM_alloc.xls", 10, 2367},
    {"calamine/any_sheets.xls", 3, 7},
    {"calamine/biff5-rich-text-string.xls", 1, 97},
    {"calamine/biff5_write.xls", 1, 12},
    {"calamine/capitalized_wbook_stream.xls", 1, 0},
    {"calamine/empty-string.xls", 1, 1},
    {"calamine/gh548_incorrect_sst_unique_count.xls", 7, 25558},
    {"calamine/issue127.xls", 8, 0},
    {"calamine/issues.xls", 5, 18},
    {"calamine/malformed_format.xls", 1, 683},
    {"calamine/merged_range.xls", 2, 31},
    {"calamine/misc_biff5_parsing.xls", 11, 0},
    {"calamine/sst_continue.xls", 1, 136},
    {"phpspreadsheet/samples/templates/27template.xls", 3, 5},
    {"phpspreadsheet/samples/templates/30templatebiff5.xls", 2, 21},
    {"phpspreadsheet/tests/data/Reader/XLS/RichTextFontSize.xls", 5, 1084},
    {"phpspreadsheet/tests/data/Reader/XLS/chartsheet.xls", 1, 68},
    {"phpspreadsheet/tests/data/Reader/XLS/maccentraleurope.biff5.xls", 1, 37},
    {"phpspreadsheet/tests/data/Reader/XLS/maccentraleurope.xls", 1, 37},
    {"phpspreadsheet/tests/data/Reader/XLS/visibility.xls", 4, 5},
    {"roo/type_excel.xlsx", 3, 66},  // a BIFF8 workbook behind the wrong extension
    {"xlrd/Formate.xls", 4, 40},
    {"xlrd/biff4_no_format_no_window2.xls", 1, 69},
    {"xlrd/formula_test_names.xls", 3, 16},
    {"xlrd/formula_test_sjmachin.xls", 3, 14},
    {"xlrd/issue20.xls", 3, 8},
    {"xlrd/namesdemo.xls", 4, 60},
    {"xlrd/picture_in_cell.xls", 1, 0},
    {"xlrd/profiles.xls", 5, 928},
    {"xlrd/ragged.xls", 3, 12},
    {"xlrd/xf_class.xls", 3, 20},
    // Compound files with oddities the container reader tolerates (sectors shared between
    // chains, a byte-order mark written backwards); their workbooks are intact.
    {"phpspreadsheet/tests/data/Reader/XLS/CF_Basic_Comparisons.xls", 1, 78},
    {"phpspreadsheet/tests/data/Reader/XLS/pr.4687.excel.badendian.xls", 2, 16},
    {"xlrd/corrupted_error.xls", 9, 1341},
};

TEST(XlsReader, CorpusWorkbooksGiveTheirValuesInReadingOrder) {
  for (const CountCase& c : kCounts) {
    SCOPED_TRACE(c.path);
    Collected wb = readWorkbook(corpus(c.path));
    EXPECT_EQ(wb.sheets.size(), c.sheets);
    EXPECT_EQ(wb.nonEmpty(), c.nonEmpty);
    for (std::size_t i = 1; i < wb.cells.size(); ++i) {
      const auto& a = wb.cells[i - 1];
      const auto& b = wb.cells[i];
      if (a.sheet != b.sheet) {
        EXPECT_LT(a.sheet, b.sheet);
        continue;
      }
      ASSERT_TRUE(a.row < b.row || (a.row == b.row && a.column < b.column))
          << "cell " << b.row << "," << b.column << " after " << a.row << "," << a.column;
    }
  }
}

struct ValueCase {
  const char* path;
  const char* sheet;
  std::uint32_t row, column;
  ValueType type;
  const char* text;
};

const ValueCase kValues[] = {
    // Formula results are the cached ones: number, string from the STRING record, empty
    // string, boolean and error.
    {"xlrd/formula_test_sjmachin.xls", "Sheet1", 1, 1, ValueType::Text,
     "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90 "
     "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    {"xlrd/formula_test_sjmachin.xls", "Sheet1", 2, 1, ValueType::Number, "0.142857142857143"},
    {"xlrd/formula_test_sjmachin.xls", "Sheet1", 3, 1, ValueType::Text, "ABCDEF"},
    {"xlrd/formula_test_sjmachin.xls", "Sheet1", 4, 1, ValueType::Text, ""},
    {"xlrd/formula_test_sjmachin.xls", "Sheet1", 5, 1, ValueType::Boolean, "True"},
    {"xlrd/formula_test_sjmachin.xls", "Sheet1", 6, 1, ValueType::Error, ""},
    // Dates, times and currency by number format; a sheet name with an umlaut.
    {"xlrd/Formate.xls", "Bl\xC3\xA4tt1", 0, 1, ValueType::Date, "7/3/1907"},
    {"xlrd/Formate.xls", "Bl\xC3\xA4tt1", 5, 1, ValueType::Date, "5:47:13 PM"},
    {"xlrd/Formate.xls", "Bl\xC3\xA4tt1", 6, 1, ValueType::Number, "0.974"},
    {"xlrd/Formate.xls", "Bl\xC3\xA4tt1", 9, 1, ValueType::Currency, "1.2"},
    {"calamine/issues.xls", "datatypes", 3, 0, ValueType::Boolean, "False"},
    {"calamine/issues.xls", "datatypes", 5, 0, ValueType::Date, "10/20/2016"},
    // BIFF5 text in the Mac Central European and Mac Roman code pages.
    {"phpspreadsheet/tests/data/Reader/XLS/maccentraleurope.biff5.xls", "\xC3\x84rkusz1", 0, 8,
     ValueType::Text,
     "\xC5\x81"
     "adowno\xC5\x9B\xC4\x87"},
    {"calamine/biff5_write.xls", "SheetJS", 2, 2, ValueType::Date, "2/19/2014 2:30:00 PM"},
    // Shared strings that run on into a CONTINUE record.
    {"calamine/gh548_incorrect_sst_unique_count.xls", "System Mapping", 179, 2, ValueType::Text,
     "Sheffield Teaching Hospitals NHS Foundation Trust"},
    {"calamine/sst_continue.xls", "Sheet1", 135, 0, ValueType::Text, "New CONTINUE block"},
    // A bare BIFF4 worksheet takes its name from the file.
    {"xlrd/biff4_no_format_no_window2.xls", "biff4_no_format_no_window2", 1, 1, ValueType::Text,
     "DOG & CAT PRODUCTS"},
};

TEST(XlsReader, CorpusCellsHaveTheirTypedValues) {
  std::string open;
  Collected wb;
  for (const ValueCase& c : kValues) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.row) + "," +
                 std::to_string(c.column));
    if (open != c.path) {
      wb = readWorkbook(corpus(c.path));
      open = c.path;
    }
    const Collected::Cell* cell = wb.at(c.sheet, c.row, c.column);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->type, c.type);
    EXPECT_EQ(cell->text, c.text);
  }
}

TEST(XlsReader, HiddenSheetsCountAndChartSheetsDoNot) {
  EXPECT_EQ(readWorkbook(corpus("phpspreadsheet/tests/data/Reader/XLS/visibility.xls")).sheets,
            (std::vector<std::string>{"Sheet1", "Sheet2", "Sheet3", "Sheet4"}));
  // The second tab is a chart sheet.
  EXPECT_EQ(readWorkbook(corpus("phpspreadsheet/tests/data/Reader/XLS/chartsheet.xls")).sheets,
            std::vector<std::string>{"Data"});
}

struct FailureCase {
  const char* path;
  FailureKind kind;
};

TEST(XlsReader, BrokenAndEncryptedFilesFailWithTheirReason) {
  const FailureCase cases[] = {
      {"calamine/OOM_alloc3.xls", FailureKind::Damaged},
      {"phpspreadsheet/tests/data/Reader/XLS/oleloop.xls", FailureKind::Damaged},
      {"calamine/issue_385.xls", FailureKind::PasswordProtected},
      {"phpspreadsheet/tests/data/Reader/XLS/pwtest.xls", FailureKind::PasswordProtected},
      {"calamine/pass_protected.xlsx", FailureKind::PasswordProtected},
      {"excelize/encryptAES.xlsx", FailureKind::PasswordProtected},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = corpus(c.path);
    try {
      readWorkbook(path);
      ADD_FAILURE() << "opened";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  // A text file is not handed to this reader by the format detection; given to it
  // anyway, it is no compound document.
  try {
    openXls(corpus("calamine/too_small.xls"));
    ADD_FAILURE() << "opened";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FailureKind::NotAWorkbook) << e.what();
  }
}

// ---- fixtures written byte by byte --------------------------------------------------

std::string le16(unsigned v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
  return le16(v & 0xFFFF) + le16(v >> 16);
}
std::string f64(double v) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &v, 8);
  return bytes;
}
std::string record(unsigned id, const std::string& body) {
  return le16(id) + le16(static_cast<unsigned>(body.size())) + body;
}
std::string zeros(std::size_t n) {
  return std::string(n, '\0');
}
std::string utf16(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text)
    bytes += le16(c);
  return bytes;
}
// A BIFF8 string with a 16-bit length, compressed.
std::string xlString(const std::string& latin1) {
  return le16(static_cast<unsigned>(latin1.size())) + '\0' + latin1;
}
std::string cellHeader(unsigned row, unsigned column, unsigned xf) {
  return le16(row) + le16(column) + le16(xf);
}
std::string formula(unsigned row, unsigned column, unsigned xf, const std::string& result) {
  return record(0x0006, cellHeader(row, column, xf) + result + zeros(2 + 4) + le16(0));
}
std::string special(unsigned type, unsigned value) {
  return std::string{static_cast<char>(type), 0, static_cast<char>(value), 0, 0, 0} + "\xFF\xFF";
}

// A BIFF8 workbook stream: a worksheet with every kind of value, plus a dialog sheet and
// a macro sheet that must be left out. Dates count in the 1904 system.
std::string biff8Workbook() {
  std::string sst = le32(4) + le32(1);  // the unique count is wrong on purpose
  sst += xlString("plain");
  // "abc€d": compressed up to the record end, the rest in a CONTINUE record that switches
  // to two bytes per character.
  sst += le16(5) + '\0' + "ab";
  std::string sstContinue = "\x01" + utf16(u"c\u20ACd");
  // Rich text with one formatting run and phonetic data, both skipped.
  sstContinue += le16(3) + '\x0C' + le16(1) + le32(4) + "xyz" + zeros(4) + zeros(4);

  auto sheetBof = [](unsigned type) {
    return record(0x0809, le16(0x0600) + le16(type) + zeros(12));
  };
  std::string data = sheetBof(0x0010);
  data += record(0x00FD, cellHeader(0, 0, 0) + le32(0));
  data += record(0x00FD, cellHeader(0, 1, 0) + le32(1));
  data += record(0x00FD, cellHeader(0, 2, 0) + le32(2));
  data += record(0x0203, cellHeader(1, 0, 1) + f64(1.0));
  data += record(0x027E, cellHeader(1, 1, 2) + le32((5u << 2) | 2u));
  data += record(0x00BD, le16(2) + le16(0) + le16(0) + le32((2u << 2) | 2u) + le16(0) +
                             le32(0x3FF80000u) + le16(1));
  data += formula(3, 0, 0, special(0, 0)) + record(0x0207, xlString("done"));
  data += formula(3, 1, 0, special(1, 1));
  data += formula(3, 2, 0, special(2, 7));
  data += formula(3, 3, 0, special(3, 0));
  data += record(0x0205, cellHeader(4, 0, 0) + std::string("\0\0", 2));
  data += record(0x0201, cellHeader(4, 1, 0));
  data += record(0x000A, "");
  std::string dialog = sheetBof(0x0010) + record(0x0081, le16(0x0010)) +
                       record(0x0204, cellHeader(0, 0, 0) + xlString("dialog")) +
                       record(0x000A, "");
  std::string macro = sheetBof(0x0040) + record(0x0204, cellHeader(0, 0, 0) + xlString("macro")) +
                      record(0x000A, "");

  auto xf = [](unsigned format) { return record(0x00E0, le16(0) + le16(format) + zeros(16)); };
  auto boundSheet = [](std::uint32_t offset, unsigned type, const std::string& name) {
    return record(0x0085, le32(offset) + '\x01' + static_cast<char>(type) +
                              static_cast<char>(name.size()) + '\0' + name);
  };
  std::string head = sheetBof(0x0005) + record(0x0042, le16(1200)) + record(0x0022, le16(1)) +
                     record(0x041E, le16(164) + xlString("yyyy-mm-dd")) + xf(0) + xf(164) + xf(7) +
                     record(0x00FC, sst) + record(0x003C, sstContinue);
  auto globalsAt = [&](std::size_t dataAt, std::size_t dialogAt, std::size_t macroAt) {
    return head + boundSheet(dataAt, 0, "Data") + boundSheet(dialogAt, 0, "Dialog") +
           boundSheet(macroAt, 1, "Macro") + record(0x000A, "");
  };
  std::size_t dataAt = globalsAt(0, 0, 0).size();
  std::size_t dialogAt = dataAt + data.size(), macroAt = dialogAt + dialog.size();
  std::string globals = globalsAt(dataAt, dialogAt, macroAt);
  return globals + data + dialog + macro;
}

class XlsFixture : public lexitally::testing::ScratchDirTest {
 protected:
  XlsFixture() : ScratchDirTest("lexitally-xls-") {}
  FailureKind failureOf(const std::string& path) {
    try {
      readWorkbook(path);
    } catch (const WorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
      return e.kind();
    }
    ADD_FAILURE() << "opened";
    return FailureKind::Missing;
  }
};

TEST_F(XlsFixture, Biff8StreamGivesEveryKindOfValue) {
  Collected wb = readWorkbook(write("book.xls", biff8Workbook()));
  EXPECT_EQ(wb.sheets, std::vector<std::string>{"Data"});
  std::vector<std::string> got;
  for (const auto& c : wb.cells) {
    got.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + " " +
                  std::to_string(static_cast<int>(c.type)) + ":" + c.text);
  }
  auto t = [](ValueType type) { return std::to_string(static_cast<int>(type)) + ":"; };
  EXPECT_EQ(got, (std::vector<std::string>{
                     "0,0 " + t(ValueType::Text) + "plain",
                     "0,1 " + t(ValueType::Text) +
                         "abc\xE2\x82\xAC"
                         "d",
                     "0,2 " + t(ValueType::Text) + "xyz",
                     "1,0 " + t(ValueType::Date) + "1/2/1904",
                     "1,1 " + t(ValueType::Currency) + "5",
                     "2,0 " + t(ValueType::Number) + "2",
                     "2,1 " + t(ValueType::Number) + "1.5",
                     "3,0 " + t(ValueType::Text) + "done",
                     "3,1 " + t(ValueType::Boolean) + "True",
                     "3,2 " + t(ValueType::Error) + "",
                     "3,3 " + t(ValueType::Text) + "",
                     "4,0 " + t(ValueType::Boolean) + "False",
                 }));
}

TEST_F(XlsFixture, Biff2WorksheetUsesCellFormatsAndCodePage) {
  auto attributes = [](unsigned format) { return std::string{0, static_cast<char>(format), 0}; };
  auto cell = [&](unsigned row, unsigned column, unsigned format) {
    return le16(row) + le16(column) + attributes(format);
  };
  std::string stream = record(0x0009, le16(0x0002) + le16(0x0010)) + record(0x0042, le16(1252)) +
                       record(0x001E, "\x07General") +
                       record(0x001E,
                              "\x04"
                              "0.00") +
                       record(0x001E,
                              "\x08"
                              "d/m/yyyy") +
                       record(0x0002, cell(0, 0, 0) + le16(42)) +
                       record(0x0003, cell(0, 1, 2) + f64(36526)) +
                       record(0x0004, cell(1, 0, 0) +
                                          "\x04"
                                          "caf\xE9") +
                       record(0x0005, cell(1, 1, 0) + std::string("\x01\x00", 2)) +
                       record(0x0006, cell(2, 0, 0) + special(0, 0) + zeros(2)) +
                       record(0x0007, "\x02ok") + record(0x000A, "");
  Collected wb = readWorkbook(write("old.xls", stream));
  EXPECT_EQ(wb.sheets, std::vector<std::string>{"old"});
  ASSERT_EQ(wb.cells.size(), 5u);
  EXPECT_EQ(wb.cells[0].text, "42");
  EXPECT_EQ(wb.cells[1].type, ValueType::Date);
  EXPECT_EQ(wb.cells[1].text, "1/1/2000");
  EXPECT_EQ(wb.cells[2].text, "caf\xC3\xA9");
  EXPECT_EQ(wb.cells[3].type, ValueType::Boolean);
  EXPECT_EQ(wb.cells[4].text, "ok");
}

// A BIFF8 workbook stream of one worksheet, with `formats` among the globals (XF 1 shows
// format 164) and `cells` as the worksheet's records.
std::string biff8Sheet(const std::string& formats, const std::string& cells) {
  auto bof = [](unsigned type) { return record(0x0809, le16(0x0600) + le16(type) + zeros(12)); };
  auto xf = [](unsigned format) { return record(0x00E0, le16(0) + le16(format) + zeros(16)); };
  std::string sheet = bof(0x0010) + cells + record(0x000A, "");
  auto globals = [&](std::uint32_t at) {
    return bof(0x0005) + formats + xf(0) + xf(164) +
           record(0x0085, le32(at) + std::string("\0\0\x01\0S", 6)) + record(0x000A, "");
  };
  return globals(static_cast<std::uint32_t>(globals(0).size())) + sheet;
}

// Records that some writers get slightly wrong where no value depends on it read as the
// rest of the stream says; where a value could change, the workbook is still refused.
TEST_F(XlsFixture, HarmlessConstructsReadAndValueDamageIsRefused) {
  const std::string label = record(0x0204, cellHeader(0, 0, 0) + xlString("before"));
  const std::string number = record(0x0203, cellHeader(1, 0, 0) + f64(2.5));
  const std::string after = record(0x0204, cellHeader(2, 0, 0) + xlString("after"));
  const std::string code = "0.00\"x\"";  // the format code of format 164
  const std::string wholeFormat = record(0x041E, le16(164) + xlString(code));
  // One character more declared than the record holds.
  const std::string cutFormat =
      record(0x041E, le16(164) + le16(static_cast<unsigned>(code.size() + 1)) + '\0' + code);
  struct Case {
    std::string name;
    std::string formats;
    std::string cells;
    const char* damage;  // nullptr: reads before, 2.5, after
  };
  const Case cases[] = {
      {"plain", wholeFormat, label + number + after, nullptr},
      {"empty text without its options byte", wholeFormat,
       label + record(0x0204, cellHeader(0, 1, 0) + le16(0)) + number + after, nullptr},
      {"empty text with its options byte", wholeFormat,
       label + record(0x0204, cellHeader(0, 1, 0) + le16(0) + '\0') + number + after, nullptr},
      {"empty formula text without its options byte", wholeFormat,
       label + formula(0, 1, 0, special(0, 0)) + record(0x0207, le16(0)) + number + after, nullptr},
      {"format code cut by its record, used by no cell", cutFormat, label + number + after,
       nullptr},
      {"format code cut by its record, showing a number", cutFormat,
       label + record(0x0203, cellHeader(1, 0, 1) + f64(2.5)) + after, "format is cut short"},
      {"text whose characters run past its record", wholeFormat,
       label + record(0x0204, cellHeader(0, 1, 0) + le16(3) + '\0' + "ab") + number + after,
       "shorter than its content"},
      {"empty text missing more than its options byte", wholeFormat,
       label + record(0x0204, cellHeader(0, 1, 0) + '\0') + number + after,
       "shorter than its content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write("odd.xls", biff8Sheet(c.formats, c.cells));
    if (c.damage == nullptr) {
      Collected wb = readWorkbook(path);
      std::vector<std::string> texts;
      for (const auto& cell : wb.cells) {
        if (!cell.text.empty()) texts.push_back(cell.text);
      }
      EXPECT_EQ(texts, (std::vector<std::string>{"before", "2.5", "after"}));
      continue;
    }
    // The cells before the damage are handed on before the failure.
    Collected partial;
    try {
      openWorkbookFile(path)->readCells(partial);
      ADD_FAILURE() << "was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::Damaged);
      EXPECT_NE(std::string(e.what()).find(c.damage), std::string::npos) << e.what();
    }
    ASSERT_FALSE(partial.cells.empty());
    EXPECT_EQ(partial.cells[0].text, "before");
  }
}

TEST_F(XlsFixture, UnreadableBareStreamsFailWithTheirReason) {
  EXPECT_EQ(failureOf(write("w4.xlw", record(0x0409, le16(0) + le16(0x0100)) + record(0x000A, ""))),
            FailureKind::Unsupported);
  EXPECT_EQ(failureOf(write("locked.xls", record(0x0209, le16(0) + le16(0x0010)) +
                                              record(0x002F, zeros(4)) + record(0x000A, ""))),
            FailureKind::PasswordProtected);
  EXPECT_EQ(failureOf(write("cut.xls", record(0x0209, le16(0) + le16(0x0010)) +
                                           record(0x0203, cellHeader(0, 0, 0) + f64(1)))),
            FailureKind::Damaged);
}

// Cuts a workbook at every `step` bytes: each cut must give its values or fail cleanly.
// Returns how many cuts still read.
std::size_t readableCuts(const std::string& bytes, const std::string& path, std::size_t step) {
  std::size_t readable = 0;
  // Below eight bytes no file is taken for a binary workbook.
  for (std::size_t length = 8; length < bytes.size(); length += step) {
    // A new file for each cut: truncating one file over and over is far slower.
    std::string cut = path + "." + std::to_string(length);
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
    try {
      auto file = openWorkbookFile(cut);
      Collected sink;
      file->readCells(sink);
      ++readable;
    } catch (const WorkbookError&) {
      // Failing cleanly, on opening or while reading cells, is what a cut may do.
    }
    fs::remove(cut);
  }
  return readable;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(XlsFixture, TruncatedWorkbooksReadOrFailCleanly) {
  // A cut worksheet never passes for a whole one; only cuts inside the trailing macro
  // sheet, which is not read, leave a readable workbook.
  std::string biff8 = biff8Workbook();
  std::size_t macroSheet = biff8.rfind(std::string("\x09\x08\x10\x00\x00\x06\x40\x00", 8));
  ASSERT_NE(macroSheet, std::string::npos);
  EXPECT_EQ(readableCuts(biff8.substr(0, macroSheet), (dir_ / "cut8.xls").string(), 1), 0u);
  std::string biff4 = fileBytes(corpus("xlrd/biff4_no_format_no_window2.xls"));
  EXPECT_EQ(readableCuts(biff4, (dir_ / "cut4.xls").string(), 1), 0u);
  std::string compound = fileBytes(corpus("xlrd/formula_test_sjmachin.xls"));
  readableCuts(compound, (dir_ / "cutole.xls").string(), 31);
}

}  // namespace
}  // namespace lexitally::workbook
