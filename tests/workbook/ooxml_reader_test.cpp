/*
 * Checks the workbook readers through openWorkbookFile. texts opens a file, takes ExtractValueList
 * and turns every value into its textForm, so most assertions compare counts or lists of strings.
 * readAll pushes every cell through a visitor that drops them. Corpus files come from
 * LEXITALLY_CORPUS_DIR; the other workbooks are built in a temporary folder with the test-support
 * writers, some from raw sheet, shared-string and style XML and some edited inside the zip
 * afterwards. The last two tests call classifyFormatCode, serialToDate and textForm directly.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/workbook_builder.h"
#include "workbook/number_format.h"
#include "workbook/spreadsheet_application.h"
#include "workbook/workbook_error.h"

namespace lexitally::workbook {
namespace {

// Values keep the order ExtractValueList gives, which the ordering test below pins to row by row,
// and each becomes its fixed textForm, so numbers appear in the forms checked at the end of this
// file.
std::vector<std::string> texts(const std::string& path) {
  auto book = openWorkbookFile(path);
  std::vector<std::string> out;
  for (const auto& v : ExtractValueList(*book)) {
    out.push_back(textForm(CellValue{v.type, v.number, v.text, -1}));
  }
  return out;
}

// Ignores every cell, since only the reading itself matters to readAll.
class Discard : public CellVisitor {
 public:
  void cell(std::uint32_t, std::uint32_t, const CellValue&) override {}
};

// Reads every cell, so that damage anywhere in the workbook comes out as WorkbookError.
void readAll(const std::string& path) {
  Discard discard;
  openWorkbookFile(path)->readCells(discard);
}

// Joins the name to the LEXITALLY_CORPUS_DIR macro with a forward slash.
std::string corpus(const std::string& name) {
  return std::string(LEXITALLY_CORPUS_DIR) + "/" + name;
}

TEST(OoxmlReader, CorpusWorkbooksFromManyProducers) {
  struct Case {
    std::string file;
    std::size_t values;
  };
  // Counts checked against the sheet XML by hand: error cells and empty strings are
  // not values, chart sheets are not read, hidden sheets are.
  const Case cases[] = {
      {"calamine/any_sheets.xlsx", 7},
      {"calamine/errors.xlsx", 0},
      {"calamine/pivots.xlsx", 274},
      {"calamine/strict_iso_paths.xlsx", 1368},
      {"calamine/minimal_package.xlsx", 6986},
      {"roo/strict.xlsx", 2},
      {"roo/Bibelbund.xlsx", 26985},
      {"roo/implicit_coordinates.xlsx", 4},
      {"roo/type_excelx.ods", 66},
      {"xlrd/err_cell_empty.xlsx", 12781},
      {"xlrd/test_lower_case_cellnames.xlsx", 4},
      {"xlrd/sharedstrings_alt_location.xlsx", 12},
      {"xlrd/issue150.xlsx", 7566},
      {"phpspreadsheet/tests/data/Reader/XLSX/Zip-Windows-Directory-Separator.xlsx", 29},
      {"phpspreadsheet/tests/data/Reader/XLSX/rootZipFiles.xlsx", 1},
      {"tealeg-xlsx/noStylesAndSharedStringsTest.xlsx", 8938},
      {"openpyxl/reader/tests/data/contains_chartsheets.xlsx", 40},
      {"xlsxwriter/formula_results01.xlsx", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(corpus(c.file)).size(), c.values) << c.file;
  }
}

TEST(OoxmlReader, TextFormsOfCorpusValues) {
  struct Case {
    std::string file;
    std::vector<std::string> values;
  };
  // Formula cells give their cached results, and booleans read as True and False.
  const Case cases[] = {
      {"calamine/has_x000D_.xlsx", {"ABC\r\nDEF"}},
      {"calamine/encoded_entities.xlsx", {"&", "\n"}},
      {"calamine/inlineStr_cdata.xlsx", {"Hello CDATA", "World", "12345", "NormalText"}},
      {"calamine/date_iso.xlsx",
       {"1/1/2021", "1/1/2021 10:10:10 AM", "10:10:10 AM",
        "This workbook contains datetime in ISO 8601",
        "Please, check source code of the file, if you resave it",
        "Created with openpyxl, see "
        "https://openpyxl.readthedocs.io/en/latest/datetime.html#using-the-iso-8601-format"}},
      {"calamine/date_1904.xlsx",
       {"1/1/2021", "15", "1/2/2021", "16", "1/11/1904 3:10:10 PM", "17"}},
      {"xlsxwriter/date_1904_02.xlsx",
       {"1/1/1904", "9/27/1906", "9/9/1917", "5/19/1931", "10/15/2177", "11/27/4641"}},
      {"phpspreadsheet/tests/data/Reader/XLSX/utf16be.xlsx", {"1"}},
      {"xlsxwriter/formula_results01.xlsx", {"2", "Foo", "True", "False"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts(corpus(c.file)), c.values) << c.file;
  }
  // Phonetic guides are not part of the text.
  auto rph = texts(corpus("calamine/rph.xlsx"));
  // ASSERT ends the test on a wrong count, so rph[0] is never read out of range.
  ASSERT_EQ(rph.size(), 1u);
  EXPECT_EQ(rph[0], "\xE8\xAA\xB2\xE3\x81\x8D\xE3\x81\x8F\xE3\x80\x80\xE6\xAF\x9B\xE3\x81\x93");
}

TEST(OoxmlReader, TypedValuesAndReadingOrderOfAWrittenWorkbook) {
  using testing::DateCell;
  using testing::FormulaCell;
  std::string path = testing::makeTempFolder() + "/typed.xlsx";
  testing::writeXlsx(path, {{"First",
                             {{std::string("a1"), 0.0, true},
                              {std::monostate{}, std::string(" "), DateCell{45000.25}},
                              {FormulaCell{"1+1", 2}, 1e20, 1.5e-7}}},
                            {"Hidden", {{std::string("second sheet")}}, true}});
  // DateCell 45000.25 carries a quarter day, so it shows as 6:00:00 AM. The monostate cell gives
  // no value, but a single space does. The formula cell gives its cached 2, and the second sheet's
  // value comes last.
  EXPECT_EQ(texts(path), (std::vector<std::string>{"a1", "0", "True", " ", "3/15/2023 6:00:00 AM",
                                                   "2", "1E+20", "1.5E-07", "second sheet"}));
}

TEST(OoxmlReader, CellsComeRowByRowWhateverOrderTheFileStoresThem) {
  std::string path = testing::makeTempFolder() + "/order.xlsx";
  // Row 2 stores C2 before A2, so cells are ordered by column within a row too, which puts 4
  // before 6.
  testing::writeMinimalXlsx(
      path,
      "<row r=\"2\"><c r=\"C2\"><v>6</v></c><c r=\"A2\"><v>4</v></c></row>"
      "<row r=\"1\"><c r=\"B1\"><v>2</v></c><c><v>3</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>7</v></c><c t=\"inlineStr\"><is><t>8</t></is></c></row>");
  // Row 1 stands after row 2 in the file; a cell without a reference follows the one
  // before it.
  EXPECT_EQ(texts(path), (std::vector<std::string>{"2", "3", "4", "6", "7", "8"}));
}

TEST(OoxmlReader, StylesDecideDatesAndCurrency) {
  std::string path = testing::makeTempFolder() + "/styles.xlsx";
  testing::writeMinimalXlsx(
      path,
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45000</v></c><c r=\"B1\" s=\"2\"><v>0.5</v></c>"
      "<c r=\"C1\" s=\"3\"><v>1234.56789</v></c><c r=\"D1\" s=\"4\"><v>1e20</v></c>"
      "<c r=\"E1\" s=\"1\"><v>-5</v></c></row>",
      "",
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"&quot;$&quot;#,##0.00\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
      "<xf numFmtId=\"165\"/><xf numFmtId=\"7\"/></cellXfs>");
  // The s attribute picks a cellXfs entry by position. With s=1 the entry's numFmtId is 14, a
  // date, so 45000 shows as 3/15/2023. With s=2 it is the custom [h]:mm, so 0.5 shows as noon.
  // With s=3 it is the quoted dollar format, a currency, so 1234.56789 keeps four decimals. E1
  // shares A1's date style, but -5 stays a plain number.
  EXPECT_EQ(texts(path),
            (std::vector<std::string>{"3/15/2023", "12:00:00 PM", "1234.5679", "1E+20", "-5"}));
}

TEST(OoxmlReader, DamagedAndHostilePackagesFailWithAReason) {
  std::string dir = testing::makeTempFolder();
  struct Case {
    std::string name;
    std::string sheetData;
    std::string sharedStrings;
    std::string reason;
  };
  // In order, the cases hold a shared-string index 5 with only one entry, a reference past the
  // last column, row 1048577 below the last row, a c element never closed, and an undefined entity
  // in inline text.
  const Case cases[] = {
      {"sst.xlsx", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", "<si><t>x</t></si>",
       "shared string 5"},
      {"far.xlsx", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", "", "outside the sheet"},
      {"deep.xlsx", "<row r=\"1048577\"><c><v>1</v></c></row>", "", "outside the sheet"},
      {"broken.xlsx", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>", "", "XML"},
      {"entity.xlsx", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lol;</t></is></c></row>",
       "", "entity"},
  };
  for (const auto& c : cases) {
    std::string path = dir + "/" + c.name;
    testing::writeMinimalXlsx(path, c.sheetData, c.sharedStrings);
    // An exception other than WorkbookError escapes the loop and fails the test as well.
    try {
      readAll(path);
      ADD_FAILURE() << c.name << " was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::Damaged) << c.name;
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// Damage and oddities that touch no cell value read as the rest of the package says;
// those that could change a value still refuse the workbook.
TEST(OoxmlReader, HarmlessConstructsReadAndValueDamageIsRefused) {
  std::string dir = testing::makeTempFolder();
  const std::vector<std::string> words = {"first sheet", "second sheet"};
  struct Edit {
    std::string member, from, to;
  };
  struct Case {
    std::string name;
    std::vector<Edit> edits;
    std::string damage;  // empty: reads the same words as the untouched workbook
  };
  // Left open so that each case adds its own r:id attribute, or none, and closes the element
  // before sheet Two.
  const std::string module = "<sheet name=\"Module1\" sheetId=\"14\" state=\"veryHidden\" ";
  // Four of the edits keep the workbook readable. Two insert a sheet entry between One and Two,
  // with an empty r:id or with none. The other two cut the package relationships short, alone or
  // together with the content types. Only an entry whose r:id of rId9 leads to no part is refused.
  const Case cases[] = {
      {"module sheet with an empty id between worksheets",
       {{"xl/workbook.xml", "<sheet name=\"Two\"", module + "r:id=\"\"/><sheet name=\"Two\""}},
       ""},
      {"sheet entry without an id",
       {{"xl/workbook.xml", "<sheet name=\"Two\"", module + "/><sheet name=\"Two\""}},
       ""},
      {"package relationships not well-formed",
       {{"_rels/.rels", "</Relationships>", "</Relation"}},
       ""},
      {"package relationships and content types not well-formed",
       {{"_rels/.rels", "</Relationships>", "</Relation"},
        {"[Content_Types].xml", "</Types>", "<Types"}},
       ""},
      {"sheet entry whose id names no part",
       {{"xl/workbook.xml", "<sheet name=\"Two\"", module + "r:id=\"rId9\"/><sheet name=\"Two\""}},
       "has no part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/book.xlsx";
    // The workbook is written afresh for every case because the edits change the file at the same
    // path, and they would otherwise pile up.
    testing::writeXlsx(path, {{"One", {{words[0]}}}, {"Two", {{words[1]}}}});
    for (const Edit& e : c.edits)
      testing::replaceInZipMember(path, e.member, e.from, e.to);
    if (c.damage.empty()) {
      // Both sheets' words must come through in order, so an inserted entry neither adds a value
      // nor hides sheet Two.
      EXPECT_EQ(texts(path), words);
      continue;
    }
    try {
      readAll(path);
      ADD_FAILURE() << "was read";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::Damaged);
      EXPECT_NE(std::string(e.what()).find(c.damage), std::string::npos) << e.what();
    }
  }

  // With the package relationships broken, the content types name a workbook part that
  // does not stand at the usual place.
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string path = dir + "/moved.xlsx";
  // The styles override stands before the workbook override, and the workbook part carries the
  // macro-enabled main content type. Meanwhile .rels lacks its closing tag.
  testing::writeZip(
      path,
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "<Override PartName=\"/xl/book.xml\" ContentType=\"application/"
        "vnd.ms-excel.sheet.macroEnabled.main+xml\"/></Types>"},
       {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Target=\"xl/book.xml\">"},
       {"xl/book.xml", "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel +
                           "\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
       {"xl/_rels/book.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
            rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"" + ns +
            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>moved</t></is>"
            "</c></row></sheetData></worksheet>"}});
  EXPECT_EQ(texts(path), std::vector<std::string>{"moved"});
}

TEST(OoxmlReader, EveryTruncationFailsCleanly) {
  std::ifstream in(corpus("xlsxwriter/rich_string01.xlsx"), std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::string path = testing::makeTempFolder() + "/cut.xlsx";
  // Lengths run from 0, an empty file, in steps of 97 bytes and never reach the full file. A cut
  // that still reads is accepted, but a failure must be a WorkbookError naming the path.
  for (std::size_t length = 0; length < bytes.size(); length += 97) {
    // The temporary ofstream is closed at the end of this statement, so the cut file is complete
    // before readAll opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, length);
    try {
      readAll(path);
    } catch (const WorkbookError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos);
    }
  }
}

TEST(NumberFormat, ClassifiesFormatCodes) {
  struct Case {
    const char* code;
    FormatClass expected;
  };
  // Quoted or backslash-escaped letters, a bracketed colour and an exponent do not make a date. A
  // [$…] with text before the hyphen, or a quoted or trailing currency sign, makes currency. A
  // [$-…] with nothing before the hyphen stays plain.
  const Case cases[] = {
      {"General", FormatClass::Plain},
      {"0.00E+00", FormatClass::Plain},
      {"yyyy-mm-dd", FormatClass::Date},
      {"[h]:mm:ss", FormatClass::Date},
      {"h:mm AM/PM", FormatClass::Date},
      {"[Red]0.00", FormatClass::Plain},
      {"\"day\" 0", FormatClass::Plain},
      {"\\d0", FormatClass::Plain},
      {"[$EUR-407] #,##0", FormatClass::Currency},
      {"[$-409]0.00", FormatClass::Plain},
      {"\"$\"#,##0.00", FormatClass::Currency},
      {"#,##0 \xE2\x82\xAC", FormatClass::Currency},
      {"@", FormatClass::Plain},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classifyFormatCode(c.code), c.expected) << c.code;
  // On the 1900 system, 59 moves up to 60 while 61 and the pure time 0.25 stay as they are. The
  // 1904 serial 0 becomes 1462, and -1 and 2958466 give no value.
  EXPECT_EQ(serialToDate(59, false), 60.0);  // 28 February 1900
  EXPECT_EQ(serialToDate(61, false), 61.0);  // 1 March 1900
  EXPECT_EQ(serialToDate(0.25, false), 0.25);
  EXPECT_EQ(serialToDate(0, true), 1462.0);
  EXPECT_FALSE(serialToDate(-1, false));
  EXPECT_FALSE(serialToDate(2958466, false));
}

TEST(TextForm, FixedFormsIndependentOfTheLocale) {
  struct Case {
    CellValue value;
    const char* text;
  };
  // Numbers keep at most 15 significant digits, with at least two exponent digits and no sign on
  // zero. So 123456789012345678 becomes 1.23456789012346E+17, and 0.1 + 0.2, stored as
  // 0.30000000000000004, becomes 0.3.
  const Case cases[] = {
      {CellValue::makeNumber(42), "42"},
      {CellValue::makeNumber(3.5), "3.5"},
      {CellValue::makeNumber(-0.0), "0"},
      {CellValue::makeNumber(1e20), "1E+20"},
      {CellValue::makeNumber(1.5e-7), "1.5E-07"},
      {CellValue::makeNumber(123456789012345678.0), "1.23456789012346E+17"},
      {CellValue::makeNumber(0.1 + 0.2), "0.3"},
      {CellValue::makeDate(2), "1/1/1900"},
      {CellValue::makeDate(45000.75), "3/15/2023 6:00:00 PM"},
      {CellValue::makeDate(0.0), "12:00:00 AM"},
      {CellValue::makeDate(0.99999999), "12/31/1899"},
      {CellValue::makeBoolean(true), "True"},
      {CellValue::makeCurrency(1234.5), "1234.5"},
      {CellValue::makeCurrency(-0.00005), "0"},
      {CellValue::makeCurrency(1e14), "100000000000000"},
      {CellValue::makeCurrency(2.00015), "2.0002"},
      {CellValue::makeError(), ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(textForm(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace lexitally::workbook
