/*
 * Checks the binary workbook reader end to end. Small helpers encode little-endian integers,
 * length-prefixed UTF-16 strings and variable-length record headers, and writeXlsb wraps those
 * records in a zip package with its workbook part and relationship files. Each test opens a
 * package through openWorkbookFile and hands readCells a Lines visitor, which flattens every cell
 * into one string, so results compare as plain string lists. The tests cover corpus files read
 * against their XML twins, every cell kind under both date systems, sheet order and filtering, the
 * text length cut, and damaged records, which must fail with a reason after earlier cells were
 * handed on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/workbook_builder.h"
#include "workbook/cell_value.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::workbook {
namespace {

// ---- binary workbooks built record by record ------------------------------------------

std::string u8(unsigned v) {
  return std::string(1, static_cast<char>(v));
}
// Low byte first: u16(0x1234) gives the bytes 0x34 then 0x12; u32 chains two of these the same
// way.
std::string u16(unsigned v) {
  return u8(v & 0xFF) + u8((v >> 8) & 0xFF);
}
std::string u32(std::uint32_t v) {
  return u16(v & 0xFFFF) + u16(v >> 16);
}
// Copies the double's eight bytes in the host's own byte order, with no conversion.
std::string f64(double v) {
  std::string out(8, '\0');
  std::memcpy(out.data(), &v, 8);
  return out;
}
// A 32-bit count of UTF-16 units followed by the units; u"ab" becomes 02 00 00 00 61 00 62 00.
std::string wide(const std::u16string& s) {
  std::string out = u32(static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s)
    out += u16(c);
  return out;
}

// The type takes one byte below 0x80, otherwise two: the low seven bits with the high bit set,
// then the rest; type 145 becomes 0x91 0x01.
std::string record(std::uint32_t type, const std::string& body = {}) {
  std::string out = type < 0x80 ? u8(type) : u8(0x80 | (type & 0x7F)) + u8(type >> 7);
  std::size_t size = body.size();
  // The size is written in seven-bit groups, lowest first, the high bit marking that another byte
  // follows; 300 becomes 0xAC 0x02. The do-while still writes one 0x00 byte for an empty body.
  do {
    unsigned b = size & 0x7F;
    size >>= 7;
    out += u8(size ? b | 0x80 : b);
  } while (size);
  return out + body;
}

// A row record holds the row index followed by 21 zero bytes.
std::string row(std::uint32_t r) {
  return record(0, u32(r) + std::string(21, '\0'));
}
// Every cell body starts with the column and the style index; the value bytes follow them.
std::string cell(std::uint32_t type, std::uint32_t column, const std::string& value,
                 std::uint32_t style = 0) {
  return record(type, u32(column) + u32(style) + value);
}
std::string text(std::uint32_t column, const std::u16string& s) {
  return cell(6, column, wide(s));
}
// A formula's flags and an empty parsed formula after its cached result.
const std::string kFormula = u16(0) + u32(0) + u32(0);

// The cells sit between records 145 and 146, and records 129 and 130 wrap both.
std::string sheetPart(const std::string& cells) {
  return record(129) + record(145) + cells + record(146) + record(130);
}

struct PackageSheet {
  std::u16string name;
  std::string relType = "worksheet";
  std::string records;  // the part; ignored for chart and macro sheets
  // Written into the sheet's workbook record; the tests use 1 and 2 for sheets that are still
  // read.
  std::uint32_t state = 0;
};

struct Package {
  std::vector<PackageSheet> sheets;
  std::string sharedStrings;  // records; none when empty
  std::string styles;
  bool date1904 = false;
  // Where the root relationships point; the sheets, strings and styles are placed in the same
  // folder.
  std::string workbookPart = "xl/workbook.bin";
};

Package withSheets(std::vector<PackageSheet> sheets) {
  Package p;
  p.sheets = std::move(sheets);
  return p;
}

// Builds the workbook part and its relationships side by side. Sheet i gets id rId(i+1), target
// sheets/s(i+1).bin, and one record 156 carrying state, index, id and name, so tests can break the
// package by editing those strings.
void writeXlsb(const std::string& path, const Package& p) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string head =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // Record 153 carries the date1904 flag as its first four bytes.
  std::string book =
      record(131) + record(153, u32(p.date1904 ? 1 : 0) + u32(0) + wide(u"")) + record(143);
  std::string rels = head;
  std::vector<std::pair<std::string, std::string>> members;
  // Keeps everything up to and including the last slash: "xl/workbook.bin" gives "xl/".
  std::string folder = p.workbookPart.substr(0, p.workbookPart.rfind('/') + 1);
  for (std::size_t i = 0; i < p.sheets.size(); ++i) {
    const PackageSheet& s = p.sheets[i];
    std::string id = "rId" + std::to_string(i + 1);
    std::u16string wideId(id.begin(), id.end());
    book += record(
        156, u32(s.state) + u32(static_cast<std::uint32_t>(i + 1)) + wide(wideId) + wide(s.name));
    // Macro sheets use a relationship type outside the usual namespace; every other kind is
    // appended to it.
    std::string type = s.relType == "macrosheet"
                           ? "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"
                           : rel + "/" + s.relType;
    std::string target = "sheets/s" + std::to_string(i + 1) + ".bin";
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
    // Only worksheets get their records; any other kind gets a part holding record 129 alone.
    members.push_back({folder + target, s.relType == "worksheet" ? s.records : record(129)});
  }
  book += record(144) + record(132);
  if (!p.sharedStrings.empty()) {
    rels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/sharedStrings\" Target=\"strings.bin\"/>";
    members.push_back({folder + "strings.bin", p.sharedStrings});
  }
  if (!p.styles.empty()) {
    rels += "<Relationship Id=\"rIdT\" Type=\"" + rel + "/styles\" Target=\"styles.bin\"/>";
    members.push_back({folder + "styles.bin", p.styles});
  }
  members.push_back({"_rels/.rels", head + "<Relationship Id=\"rId1\" Type=\"" + rel +
                                        "/officeDocument\" Target=\"" + p.workbookPart +
                                        "\"/></Relationships>"});
  members.push_back({p.workbookPart, book});
  // For the default part this is "xl/_rels/workbook.bin.rels", the member the damage tests edit.
  members.push_back({folder + "_rels/" + p.workbookPart.substr(folder.size()) + ".rels",
                     rels + "</Relationships>"});
  testing::writeZip(path, members);
}

// Everything a reader hands on, one line per cell: "sheet row,column type text".
struct Lines : CellVisitor {
  void beginSheet(std::string_view name) override { sheets.emplace_back(name); }
  // The type names follow the order of ValueType, which the cast uses as an index.
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) override {
    static const char* const kTypes[] = {"empty", "text",     "number", "date",
                                         "bool",  "currency", "error"};
    // Text is taken as given; every other type goes through textForm, so an error shows as an
    // empty text.
    std::string t = value.type == ValueType::Text ? std::string(value.text) : textForm(value);
    lines.push_back(sheets.back() + " " + std::to_string(row) + "," + std::to_string(column) + " " +
                    kTypes[static_cast<int>(value.type)] + " " + t);
  }
  std::vector<std::string> sheets;
  std::vector<std::string> lines;
};

using Strings = std::vector<std::string>;

class XlsbReader : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_ + "/" + name; }
  // A fresh temporary folder per test, so files written under one name don't meet between tests.
  std::string dir_ = testing::makeTempFolder();
};

std::string corpus(const std::string& name) {
  return std::string(LEXITALLY_CORPUS_DIR) + "/" + name;
}

// ---- the corpus ----------------------------------------------------------------------

TEST(XlsbCorpus, BinaryAndXmlTwinsOfOneWorkbookGiveTheSameCells) {
  // Each name has an .xlsb and an .xlsx file of the same workbook; both must give identical lines.
  for (const char* name : {"calamine/any_sheets", "calamine/issues"}) {
    Lines binary, xml;
    auto book = openWorkbookFile(corpus(name) + ".xlsb");
    book->readCells(binary);
    // After a complete read the reader reports the whole file as read.
    EXPECT_DOUBLE_EQ(book->readFraction(), 1.0) << name;
    openWorkbookFile(corpus(name) + ".xlsx")->readCells(xml);
    EXPECT_FALSE(binary.lines.empty()) << name;
    // One sheet of issues.xlsx was moved to another tab before it was saved: sheets are
    // compared by name, each with its cells in reading order.
    for (Lines* l : {&binary, &xml}) {
      std::sort(l->sheets.begin(), l->sheets.end());
      // A stable sort on the sheet name, the text before the first space, groups lines by sheet
      // while keeping the reading order within each sheet.
      std::stable_sort(l->lines.begin(), l->lines.end(), [](const auto& a, const auto& b) {
        return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
      });
    }
    EXPECT_EQ(binary.sheets, xml.sheets) << name;
    EXPECT_EQ(binary.lines, xml.lines) << name;
  }
}

TEST(XlsbCorpus, DatesAndTimesFollowTheCellFormat) {
  Lines cells;
  openWorkbookFile(corpus("calamine/date.xlsb"))->readCells(cells);
  // A date format, plain numbers, and an elapsed-time format ([hh]:mm:ss).
  EXPECT_EQ(cells.lines, (Strings{"Sheet1 0,0 date 1/1/2021", "Sheet1 0,1 number 15",
                                  "Sheet1 1,0 date 1/2/2021", "Sheet1 1,1 number 16",
                                  "Sheet1 2,0 date 1/10/1900 3:10:10 PM", "Sheet1 2,1 number 17"}));
}

// ---- cells and sheets -----------------------------------------------------------------

TEST_F(XlsbReader, EveryKindOfCellAndBothDateSystems) {
  // Record 159 gives two counts, then one record 19 per string; the second has flag 1 and a run
  // list after its text, which the reader skips.
  std::string strings = record(159, u32(2) + u32(2)) + record(19, u8(0) + wide(u"first")) +
                        // formatting runs after the text
                        record(19, u8(1) + wide(u"second") + u32(1) + u32(0)) + record(160);
  // A format record: 0xFFFF, the number format id, then twelve zero bytes.
  auto xf = [](unsigned format) {
    return record(47, u16(0xFFFF) + u16(format) + std::string(12, 0));
  };
  // The cell style formats come first and are no cell formats.
  std::string styles = record(278) + record(44, u16(164) + wide(u"yyyy\\-mm\\-dd")) +
                       record(626, u32(1)) + xf(14) + record(627) + record(617, u32(4)) + xf(0) +
                       xf(14) + xf(164) + xf(7) + record(618) + record(279);
  // Phonetic text after the text: flags 3, no runs, then the phonetic string and its runs.
  std::string rich = u8(3) + wide(u"rich") + u32(0) + wide(u"\u30EA\u30C3\u30C1") + u32(0);
  // Number cells of type 2 carry a 32-bit RK value: (42<<2)|2 has bit 1 set for an integer and
  // gives 42, (12345<<2)|3 also divides by 100 and gives 123.45, and 0x3FF80000 holds the high
  // half of the double 1.5. The blank cell at column 6 yields no line. Row 3 uses styles 1, 2 and
  // 3, which select the cell formats 14, 164 and 7 listed after xf(0).
  std::string cells =
      row(0) + cell(2, 0, u32((42u << 2) | 2)) + cell(2, 1, u32((12345u << 2) | 3)) +
      cell(2, 2, u32(0x3FF80000)) + cell(5, 3, f64(-0.25)) + cell(4, 4, u8(1)) + cell(3, 5, u8(7)) +
      cell(1, 6, "") + text(7, u"plain \u00E9") + cell(7, 8, u32(1)) + cell(62, 9, rich) + row(2) +
      cell(8, 0, wide(u"from formula") + kFormula) + cell(9, 1, f64(7) + kFormula) +
      cell(10, 2, u8(0) + kFormula) + cell(11, 3, u8(0x2A) + kFormula) +
      cell(5, 4, f64(std::numeric_limits<double>::quiet_NaN())) + row(3) +
      cell(2, 0, u32((1u << 2) | 2), 1) + cell(5, 1, f64(45000.5), 2) + cell(5, 2, f64(3.5), 3) +
      cell(7, 3, u32(0), 1);
  // Column 6 is missing because the blank cell is not handed on; the NaN number comes out as an
  // error.
  const Strings common = {"S 0,0 number 42",    "S 0,1 number 123.45",
                          "S 0,2 number 1.5",   "S 0,3 number -0.25",
                          "S 0,4 bool True",    "S 0,5 error ",
                          "S 0,7 text plain é", "S 0,8 text second",
                          "S 0,9 text rich",    "S 2,0 text from formula",
                          "S 2,1 number 7",     "S 2,2 bool False",
                          "S 2,3 error ",       "S 2,4 error "};
  struct Case {
    bool date1904;
    Strings dates;
  };
  // Serial 1 is 1/1/1900 in the 1900 system and 1/2/1904 in the 1904 one; 45000.5 moves by 1462
  // days plus the 1900 offset, from 3/15/2023 to 3/16/2027, noon kept. The style on the
  // shared-string cell leaves it text.
  const Case cases[] = {
      {false,
       {"S 3,0 date 1/1/1900", "S 3,1 date 3/15/2023 12:00:00 PM", "S 3,2 currency 3.5",
        "S 3,3 text first"}},
      {true,
       {"S 3,0 date 1/2/1904", "S 3,1 date 3/16/2027 12:00:00 PM", "S 3,2 currency 3.5",
        "S 3,3 text first"}},
  };
  for (const Case& c : cases) {
    Package p{{{u"S", "worksheet", sheetPart(cells)}}, strings, styles, c.date1904};
    // Both cases rewrite the same file, so each read sees only its own date system.
    writeXlsb(path("kinds.xlsb"), p);
    Lines got;
    openWorkbookFile(path("kinds.xlsb"))->readCells(got);
    Strings expected = common;
    expected.insert(expected.end(), c.dates.begin(), c.dates.end());
    EXPECT_EQ(got.lines, expected) << "date1904 " << c.date1904;
  }
}

TEST_F(XlsbReader, WorksheetsInTabOrderHiddenOnesIncludedChartAndMacroSheetsNot) {
  Package p;
  p.workbookPart = "book/main.bin";  // found through the package's relationships
  // States 1 and 2 are still read; the chart and macro sheets must be left out without reading
  // their parts.
  p.sheets = {{u"Tab \u00C5", "worksheet", sheetPart(row(0) + text(0, u"one"))},
              {u"Chart", "chartsheet", ""},
              {u"Hidden", "worksheet", sheetPart(row(4) + text(2, u"two")), 1},
              {u"Macro", "macrosheet", ""},
              {u"Very", "worksheet", sheetPart(row(1) + text(1, u"three")), 2}};
  writeXlsb(path("tabs.xlsb"), p);
  Lines got;
  openWorkbookFile(path("tabs.xlsb"))->readCells(got);
  EXPECT_EQ(got.sheets, (Strings{"Tab \u00C5", "Hidden", "Very"}));
  EXPECT_EQ(got.lines,
            (Strings{"Tab \u00C5 0,0 text one", "Hidden 4,2 text two", "Very 1,1 text three"}));
}

TEST_F(XlsbReader, TextIsCutAt32767CharactersAndBrokenSurrogatesReplaced) {
  // A surrogate pair straddles the cut: it goes whole. The record is larger than what the
  // reader holds of a record; the rest is skipped.
  std::u16string longText(32766, u'a');
  // 32766 letters plus the surrogate pair make 32768 units, past the 32767 limit, so the pair is
  // dropped whole rather than split.
  longText += u"\U0001F600";
  longText += std::u16string(40000, u'b');
  std::string cells =
      row(0) + text(0, longText) + text(1, u"x\xD800y\xDC00") + text(2, u"\U0001F600");
  writeXlsb(path("long.xlsb"), withSheets({{u"S", "worksheet", sheetPart(cells)}}));
  Lines got;
  openWorkbookFile(path("long.xlsb"))->readCells(got);
  ASSERT_EQ(got.lines.size(), 3u);
  // Compared whole but not printed: a failure would print 32,766 letters.
  EXPECT_EQ(got.lines[0].size(), 11u + 32766u);
  EXPECT_TRUE(got.lines[0] == "S 0,0 text " + std::string(32766, 'a'));
  // Each lone high or low surrogate becomes U+FFFD.
  EXPECT_EQ(got.lines[1], "S 0,1 text x\uFFFDy\uFFFD");
  EXPECT_EQ(got.lines[2], "S 0,2 text \U0001F600");
}

// ---- damage ---------------------------------------------------------------------------

TEST_F(XlsbReader, DamagedSheetsFailWithAReasonAfterHandingOnWhatCameBefore) {
  struct Case {
    const char* what;
    std::string records;
    const char* reason;
  };
  // Raw bytes per case: 0x06 0x40 claims 64 bytes but only 8 follow; 0xFF 0xFF 0xFF 0x7F is a
  // four-byte size near 2^28; 0x86 and 0x06 0x80 stop with their continuation bit set. Row 1048576
  // and column 16384 are each one past the last index, and shared string 3 is asked for in a
  // package with no strings part.
  const Case cases[] = {
      {"size past the part", "\x06\x40" + u32(0) + u32(0), "runs past the end of its part"},
      {"huge size", "\x06\xFF\xFF\xFF\x7F" + u32(0), "runs past the end of its part"},
      {"cut header", "\x86", "ends inside a record"},
      {"cut size", "\x06\x80", "ends inside a record"},
      {"type of three bytes", "\x86\x81\x01", "longer than two bytes"},
      {"size of five bytes", "\x06\x80\x80\x80\x80\x01", "longer than four bytes"},
      {"string past its record", cell(6, 1, u32(0x7FFFFFFF) + "ab"), "shorter than what it holds"},
      {"short number", record(2, u32(1) + u16(0)), "shorter than what it holds"},
      {"row past the sheet", row(1048576), "row number lies outside the sheet"},
      {"column past the sheet", text(16384, u"x"), "outside the sheet"},
      {"missing shared string", cell(7, 1, u32(3)), "shared string 3, which does not exist"},
  };
  for (const Case& c : cases) {
    // The damage follows the sheet data's first cell directly, in the same row.
    std::string part = record(129) + record(145) + row(0) + text(0, u"kept") + c.records;
    writeXlsb(path("damaged.xlsb"), withSheets({{u"S", "worksheet", part}}));
    Lines got;
    try {
      openWorkbookFile(path("damaged.xlsb"))->readCells(got);
      ADD_FAILURE() << c.what << " was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::Damaged) << c.what;
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.what << ": " << e.reason();
      EXPECT_NE(std::string(e.what()).find(path("damaged.xlsb")), std::string::npos);
    }
    // Whatever failed, the cell read before the damage was still handed on.
    EXPECT_EQ(got.lines, Strings{"S 0,0 text kept"}) << c.what;
  }
}

TEST_F(XlsbReader, DamagedWorkbookPartsFailWithAReason) {
  const std::string sheet = sheetPart(row(0) + text(0, u"x"));
  auto twoSheetsOnePart = [&](const std::string& file) {
    writeXlsb(file, withSheets({{u"A", "worksheet", sheet}, {u"B", "worksheet", sheet}}));
    // Both relationships now point at s1.bin, so two sheets share one part.
    testing::replaceInZipMember(file, "xl/_rels/workbook.bin.rels", "sheets/s2.bin",
                                "sheets/s1.bin");
  };
  auto unknownRelation = [&](const std::string& file) {
    writeXlsb(file, withSheets({{u"A", "worksheet", sheet}}));
    // The sheet record still names rId1, which no relationship carries any longer.
    testing::replaceInZipMember(file, "xl/_rels/workbook.bin.rels", "rId1", "rId9");
  };
  // The six bytes are the sheet name u"A" as wide() writes it; a count of 9 claims eight units the
  // record does not hold. The pattern can't match the id u"rId1", whose count is 4.
  auto longSheetName = [&](const std::string& file) {
    writeXlsb(file, withSheets({{u"A", "worksheet", sheet}}));
    // The name's length now claims more characters than its record holds.
    testing::replaceInZipMember(file, "xl/workbook.bin", std::string("\x01\0\0\0A\0", 6),
                                std::string("\x09\0\0\0A\0", 6));
  };
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"two sheets, one part", twoSheetsOnePart, "two sheets name the same worksheet part"},
      {"unknown relation", unknownRelation, "has no part"},
      {"name past its record", longSheetName, "shorter than what it holds"},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same file before reading it.
    std::string file = path("book.xlsb");
    c.make(file);
    try {
      Lines got;
      openWorkbookFile(file)->readCells(got);
      ADD_FAILURE() << c.what << " was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::Damaged) << c.what;
      EXPECT_NE(e.reason().find(c.reason), std::string::npos) << c.what << ": " << e.reason();
    }
  }
}

}  // namespace
}  // namespace lexitally::workbook
