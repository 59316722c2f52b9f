/*
 * Checks the OpenDocument spreadsheet reader from the outside, through openWorkbookFile and
 * readCells, against corpus files and against small packages built at run time with libzip.
 * Recorder keeps each sheet name and each cell as a ReadCell, and can also sample readFraction
 * after every cell; Counter only counts, for reads too large to keep. readAll and failureOf wrap
 * the open-then-read sequence, one expecting success with a final fraction of exactly 1.0, the
 * other expecting a WorkbookError and returning its kind. HandMadeOds gives each test its own
 * temporary directory, in which writeZip and writeOds build packages and onlyValue reduces a
 * one-cell sheet to its text.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "workbook/cell_value.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::workbook {
namespace {

namespace fs = std::filesystem;

const std::string kCorpus = LEXITALLY_CORPUS_DIR;
// kCorpus has no trailing slash, so paths under it begin with "/"; kPhpOds ends with one, so bare
// file names are appended to it.
const std::string kPhpOds = kCorpus + "/phpspreadsheet/tests/data/Reader/Ods/";

// One value as handed to the visitor: sheet indexes Recorder::sheets, and row and column are
// zero-based, so Sheet1 row 7 column 0 is cell A8.
struct ReadCell {
  std::size_t sheet;
  std::uint32_t row;
  std::uint32_t column;
  ValueType type;
  std::string text;  // textForm
};

// Keeps everything the reader hands on, with text copied while it is valid.
struct Recorder : CellVisitor {
  std::vector<std::string> sheets;
  std::vector<ReadCell> cells;
  std::vector<double> fractions;
  // Set only by readAll; while it is null, no fractions are recorded.
  const WorkbookFile* file = nullptr;

  // A cell takes the index of the latest sheet begun, so beginSheet must come before that sheet's
  // cells.
  void beginSheet(std::string_view name) override { sheets.emplace_back(name); }
  void cell(std::uint32_t row, std::uint32_t column, const CellValue& value) override {
    cells.push_back({sheets.size() - 1, row, column, value.type, textForm(value)});
    // One sample per cell, taken after the cell is recorded, so fractions and cells line up index
    // by index.
    if (file != nullptr) fractions.push_back(file->readFraction());
  }
  // Values the counting keeps: not empty, not an error.
  std::size_t kept() const {
    // Each bool adds 0 or 1; a cell holding a number, text or date adds 1, while an empty cell or
    // an error cell adds 0.
    std::size_t n = 0;
    for (const ReadCell& c : cells)
      n += c.type != ValueType::Error && c.type != ValueType::Empty;
    return n;
  }
  // A linear scan that returns the first match, or nullptr when there is none. The pointer is
  // valid only until cells grows or the recorder is replaced.
  const ReadCell* at(std::string_view sheet, std::uint32_t row, std::uint32_t column) const {
    for (const ReadCell& c : cells) {
      if (sheets[c.sheet] == sheet && c.row == row && c.column == column) return &c;
    }
    return nullptr;
  }
};

// Keeps nothing but a count, so reads of fifty million values need no memory per cell.
struct Counter : CellVisitor {
  std::uint64_t count = 0;
  void cell(std::uint32_t, std::uint32_t, const CellValue&) override { ++count; }
};

// The recorder samples progress from the live file during the read. Once readCells has returned,
// progress must be exactly 1.0, not merely close to it.
Recorder readAll(const std::string& path) {
  auto file = openWorkbookFile(path);
  Recorder recorder;
  recorder.file = file.get();
  file->readCells(recorder);
  EXPECT_EQ(file->readFraction(), 1.0) << path;
  return recorder;
}

// Any exception other than WorkbookError is left to escape and fails the calling test.
FailureKind failureOf(const std::string& path) {
  try {
    auto file = openWorkbookFile(path);
    Counter counter;
    file->readCells(counter);
  } catch (const WorkbookError& e) {
    return e.kind();
  }
  // A successful read is itself a failure here. Missing is returned because no caller expects it,
  // so the caller's comparison fails as well.
  ADD_FAILURE() << path << " was read without failure";
  return FailureKind::Missing;
}

// ---------------------------------------------------------------------------------------
// Corpus workbooks

struct CorpusCase {
  std::string path;
  std::size_t sheets;
  // For example, issue.804.ods expects 16: its twelve string cells that hold only empty paragraphs
  // add nothing.
  std::size_t values;  // kept values: neither empty nor errors
};

// For each case this checks the sheet count and the kept count, that cells come strictly in order
// of sheet, then row, then column, and that progress never falls and never passes 1.0.
TEST(OdsReader, CorpusWorkbooksGiveTheirSheetsAndValuesInReadingOrder) {
  const std::vector<CorpusCase> cases = {
      {kCorpus + "/calamine/any_sheets.ods", 4, 7},
      {kCorpus + "/calamine/issue127.ods", 8, 0},
      {kCorpus + "/calamine/issues.ods", 6, 26},
      {kCorpus + "/calamine/number_rows_repeated.ods", 3, 30},
      {kCorpus + "/calamine/picture.ods", 3, 0},
      {kCorpus + "/calamine/richtext_issue.ods", 6, 21},
      {kCorpus + "/roo/Bibelbund.ods", 1, 26985},
      {kCorpus + "/roo/boolean-from-google-sheets.ods", 1, 2},
      {kCorpus + "/roo/frozen_string.ods", 1, 0},  // one string cell with an empty paragraph
      {kCorpus + "/roo/hidden_sheets.ods", 3, 0},
      {kCorpus + "/roo/paragraph.ods", 3, 3},
      {kCorpus + "/roo/type_openoffice.xlsx", 3, 66},  // OpenDocument behind a wrong extension
      {kPhpOds + "HiddenSheet2.ods", 2, 2},
      {kPhpOds + "MergeRangeTest.ods", 1, 1},
      {kPhpOds + "corruptMeta.ods", 1, 2},
      {kPhpOds + "data.ods", 2, 13},
      {kPhpOds + "issue.4081.ods", 1, 1},
      {kPhpOds + "issue.4528.ods", 1, 2668},
      {kPhpOds + "issue.804.ods", 1, 16},  // twelve string cells hold only empty paragraphs
      {kPhpOds + "nomimetype.ods", 1, 2},
      {kCorpus + "/phpspreadsheet/samples/templates/OOCalcTest.ods", 2, 229},
  };
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder r = readAll(c.path);
    EXPECT_EQ(r.sheets.size(), c.sheets);
    EXPECT_EQ(r.kept(), c.values);
    // Strict order also means no position is handed on twice.
    for (std::size_t i = 1; i < r.cells.size(); ++i) {
      const ReadCell& a = r.cells[i - 1];
      const ReadCell& b = r.cells[i];
      bool ordered =
          a.sheet < b.sheet ||
          (a.sheet == b.sheet && (a.row < b.row || (a.row == b.row && a.column < b.column)));
      ASSERT_TRUE(ordered) << "cell " << i << " at " << b.row << "," << b.column;
    }
    // The fractions must be non-decreasing and bounded by 1.0; they may repeat a value.
    for (std::size_t i = 1; i < r.fractions.size(); ++i) {
      ASSERT_LE(r.fractions[i - 1], r.fractions[i]);
      ASSERT_LE(r.fractions[i], 1.0);
    }
  }
}

struct ExpectedValue {
  std::string file;
  std::string sheet;
  std::uint32_t row;
  std::uint32_t column;
  ValueType type;
  std::string text;
};

// Percentages read as plain numbers, so 10% gives 0.1. Comments, notes and annotations add nothing
// to the text, while text inside links is kept.
TEST(OdsReader, CorpusValuesKeepTheirTypesAndText) {
  const std::string calcTest = kCorpus + "/phpspreadsheet/samples/templates/OOCalcTest.ods";
  const std::vector<ExpectedValue> cases = {
      // text:s runs, a trailing space, and white space collapsed between spans
      {kPhpOds + "data.ods", "Sheet1", 7, 0, ValueType::Text,
       "This has    4 spaces before and 2 after  "},
      {kPhpOds + "data.ods", "Sheet1", 8, 0, ValueType::Text, "This only one after "},
      {kPhpOds + "data.ods", "Sheet1", 9, 0, ValueType::Text,
       "Test with DIFFERENT styles and multiple spaces: "},
      {kPhpOds + "data.ods", "Sheet1", 10, 0, ValueType::Text, "test with new \nLines"},
      {kPhpOds + "data.ods", "Sheet1", 0, 0, ValueType::Number, "0.1"},  // percentage
      {kPhpOds + "data.ods", "Sheet1", 3, 0, ValueType::Currency, "10"},
      {kPhpOds + "data.ods", "Sheet1", 4, 2, ValueType::Currency, "20.34"},
      {kPhpOds + "data.ods", "Sheet1", 11, 0, ValueType::Text, "merged cells"},
      {kPhpOds + "data.ods", "Second Sheet", 1, 1, ValueType::Text, "Data on second sheet"},
      {kCorpus + "/roo/paragraph.ods", "Sheet1", 0, 1, ValueType::Text,
       "This is a test\n\xC2\xB6\nof a multiline\n\nCell"},
      {kCorpus + "/calamine/issues.ods", "datatypes", 5, 0, ValueType::Date, "10/20/2016"},
      {kCorpus + "/calamine/issues.ods", "datatypes", 3, 0, ValueType::Boolean, "False"},
      {kCorpus + "/calamine/issues.ods", "datatypes", 2, 0, ValueType::Text, "ab"},
      {kCorpus + "/calamine/richtext_issue.ods", "datatypes", 0, 0, ValueType::Text, "abc"},
      {calcTest, "Sample Data", 14, 0, ValueType::Date, "12/19/1960 1:30:00 AM"},
      {calcTest, "Sample Data", 12, 0, ValueType::Date, "2:30:00 AM"},
      {calcTest, "Report Data", 13, 4, ValueType::Date, "1/11/1900"},       // PT288H keeps its days
      {calcTest, "Sample Data", 0, 0, ValueType::Text, "Test String 1"},    // comment left out
      {calcTest, "Sample Data", 28, 0, ValueType::Text, "PhpSpreadsheet"},  // inside text:a
      {kPhpOds + "HiddenSheet2.ods", "Sheet2", 0, 0, ValueType::Text, "Hidden"},
      {kPhpOds + "issue.4081.ods", "Sheet1", 0, 0, ValueType::Text, "Hello"},
      {kPhpOds + "MergeRangeTest.ods", "Sheet1", 1, 1, ValueType::Text, "Merge Range (B2:C3)"},
      {kCorpus + "/roo/boolean-from-google-sheets.ods", "Sheet1", 0, 0, ValueType::Number, "1"},
  };
  // The cases are grouped by file, so each workbook is read once and its recorder is reused for
  // the cases that follow it.
  std::string loaded;
  Recorder r;
  for (const ExpectedValue& c : cases) {
    SCOPED_TRACE(c.file + " " + c.sheet + " " + std::to_string(c.row) + "," +
                 std::to_string(c.column));
    if (c.file != loaded) {
      r = readAll(c.file);
      loaded = c.file;
    }
    const ReadCell* cell = r.at(c.sheet, c.row, c.column);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->type, c.type);
    EXPECT_EQ(cell->text, c.text);
  }
}

// For a large workbook, progress must start near 0 and end near 1, showing that it tracks position
// in the content rather than jumping at the end.
TEST(OdsReader, ReadFractionFollowsTheContent) {
  Recorder r = readAll(kCorpus + "/roo/Bibelbund.ods");
  ASSERT_FALSE(r.fractions.empty());
  EXPECT_LT(r.fractions.front(), 0.2);
  EXPECT_GT(r.fractions.back(), 0.8);
}

// A repeated row is handed on as separate rows, each with its own row index and the same values.
// Rows with no values, here 3, 4 and 6, give no cells at all.
TEST(OdsReader, RepeatedRowsAreHandedOnOncePerRow) {
  Recorder r = readAll(kCorpus + "/calamine/number_rows_repeated.ods");
  std::vector<std::string> first;
  for (const ReadCell& c : r.cells) {
    if (c.sheet == 0) {
      first.push_back(std::to_string(c.row) + "," + std::to_string(c.column) + "=" + c.text);
    }
  }
  EXPECT_EQ(first, (std::vector<std::string>{"0,0=A", "0,1=B", "1,0=C", "1,1=D", "2,0=C", "2,1=D",
                                             "5,0=C", "5,1=D", "7,0=C", "7,1=D"}));
}

TEST(OdsReader, FormulaErrorsArePassedOnAsErrors) {
  Recorder r = readAll(kCorpus + "/phpspreadsheet/samples/templates/OOCalcTest.ods");
  std::size_t errors = 0;
  for (const ReadCell& c : r.cells)
    errors += c.type == ValueType::Error;
  // Error cells are counted but carry no text of their own.
  EXPECT_EQ(errors, 2u);  // #DIV/0! and #NAME?, whose text is no value of theirs
}

// The error must come from openWorkbookFile itself, before any read, and its message must say
// password-protected.
TEST(OdsReader, EncryptedPackagesArePasswordProtected) {
  for (const char* path : {"/calamine/pass_protected.ods", "/roo/encrypted-letmein.ods"}) {
    try {
      openWorkbookFile(kCorpus + path);
      ADD_FAILURE() << path << " opened";
    } catch (const WorkbookError& e) {
      EXPECT_EQ(e.kind(), FailureKind::PasswordProtected) << path;
      EXPECT_NE(std::string(e.what()).find("password-protected"), std::string::npos);
    }
  }
}

// A file that repeats cells billions of times must be rejected as Damaged, and within five
// seconds, so repetition is checked before it is expanded.
TEST(OdsReader, BillionsOfRepeatedCellsEndQuickly) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf(kCorpus + "/calamine/issue_594_dos.ods"), FailureKind::Damaged);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Every cut of a real package either reads or fails with a WorkbookError; none crashes,
// hangs or throws anything else.
TEST(OdsReader, TruncatedPackagesReadOrFailCleanly) {
  // The whole package is loaded once; prefixes of 1, 32, 63 bytes and so on, up to one byte short
  // of the whole, are then each written to a single file and read.
  std::ifstream in(kPhpOds + "data.ods", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 1000u);
  // The process id keeps concurrent test runs from writing to the same file.
  fs::path cut = fs::temp_directory_path() / ("lexitally_ods_cut_" + std::to_string(::getpid()));
  for (std::size_t size = 1; size < bytes.size(); size += 31) {
    {
      // The inner scope closes the stream, so the prefix is flushed to disk before it is opened.
      std::ofstream out(cut, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(size));
    }
    // A successful read is accepted as well. Only a WorkbookError is caught, so any other
    // exception fails the test.
    try {
      auto file = openWorkbookFile(cut.string());
      Counter counter;
      file->readCells(counter);
    } catch (const WorkbookError&) {
    }
  }
  fs::remove(cut);
}

// ---------------------------------------------------------------------------------------
// Hand-made packages, for what the corpus does not show

class HandMadeOds : public ::testing::Test {
 protected:
  // The directory is named by process and test, so tests running in parallel do not share files.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lexitally_ods_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes a package with the given members (name, bytes) in that order.
  std::string writeZip(const std::vector<std::pair<std::string, std::string>>& members) {
    // files_ gives each package a new name, book1.ods, book2.ods and so on, so earlier paths
    // within a test stay valid.
    std::string path = (dir_ / ("book" + std::to_string(++files_) + ".ods")).string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, data] : members) {
      // With a last argument of 0, libzip does not take ownership of the buffer; it reads the
      // bytes at zip_close, so members must outlive that call, which they do here.
      zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
      EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    return path;
  }

  // A spreadsheet package whose body holds `tables`.
  std::string writeOds(const std::string& tables) {
    // mimetype goes first and there is no manifest, which makes this the smallest package the
    // reader accepts.
    return writeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                     {"content.xml", contentXml(tables)}});
  }

  // Declares the office, table, text, drawing and calcext namespaces under their usual prefixes,
  // and places tables inside office:spreadsheet.
  static std::string contentXml(const std::string& tables) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<office:document-content"
           " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1."
           "0\">"
           "<office:body><office:spreadsheet>" +
           tables + "</office:spreadsheet></office:body></office:document-content>";
  }

  // The textForm of the single value a one-cell sheet hands on, or "<none>".
  std::string onlyValue(const std::string& cell, ValueType* type = nullptr) {
    Recorder r = readAll(writeOds("<table:table table:name=\"S\"><table:table-row>" + cell +
                                  "</table:table-row></table:table>"));
    if (r.cells.empty()) return "<none>";
    EXPECT_EQ(r.cells.size(), 1u);
    if (type != nullptr) *type = r.cells[0].type;
    return r.cells[0].text;
  }

  fs::path dir_;
  int files_ = 0;
};

// A text:s count of 3 gives three spaces, and tab and line-break give \t and \n. Paragraphs are
// joined with \n, so an empty middle paragraph leaves a blank line. Layout white space collapses,
// so "\n   one\n   two  " becomes "one two ". Notes, annotations and drawing frames add nothing.
TEST_F(HandMadeOds, TextIsAssembledFromParagraphsAndMarks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:line-break/>d</text:p>", "a   b\tc\nd"},
      {"<text:p><text:s/>lead</text:p>", " lead"},
      {"<text:p>\n   one\n   two  </text:p>", "one two "},  // layout white space collapses
      {"<text:p>x</text:p><text:p/><text:p>y</text:p>", "x\n\ny"},
      {"<text:p>un<text:span>der<text:a>lined</text:a></text:span></text:p>", "underlined"},
      {"<text:p>body<text:note><text:note-body><text:p>foot</text:p></text:note-body></text:note>"
       "</text:p>",
       "body"},
      {"<text:p>word<office:annotation><text:p>note</text:p></office:annotation></text:p>", "word"},
      {"<office:annotation><text:p>comment</text:p></office:annotation><text:p>shown</text:p>",
       "shown"},
      {"<draw:frame><draw:text-box><text:p>shape</text:p></draw:text-box></draw:frame>"
       "<text:p>cell</text:p>",
       "cell"},
      {"<text:p>  </text:p>", "<none>"},
      {"<text:p><text:s/></text:p>", " "},  // a single space is a value
  };
  for (const auto& [inner, expected] : cases) {
    EXPECT_EQ(onlyValue("<table:table-cell office:value-type=\"string\">" + inner +
                        "</table:table-cell>"),
              expected)
        << inner;
  }
}

// A cell holds at most 32,767 characters; a huge text:s count must not blow up memory.
TEST_F(HandMadeOds, CellTextStopsAtTheCellLimit) {
  // The count of 4000000000 is cut off at the limit: 2 letters plus 32765 spaces make 32767, so
  // the final z never fits.
  std::string text = onlyValue(
      "<table:table-cell><text:p>ab<text:s text:c=\"4000000000\"/>z</text:p></table:table-cell>");
  EXPECT_EQ(text.size(), 32767u);
  EXPECT_EQ(text.substr(0, 3), "ab ");
  EXPECT_EQ(text.back(), ' ');
}

// Fractional seconds round, so 09.5 shows as 10; a Z suffix is accepted; times become dates, and
// PT36H, a day and a half, is 12/31/1899 at noon. A float, date, time or boolean value that is
// missing or cannot be parsed falls back to the paragraph text as Text. calcext's error type
// overrides float and gives empty text.
TEST_F(HandMadeOds, ValuesFollowTheirValueType) {
  struct Case {
    std::string cell;
    ValueType type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"office:value-type=\"float\" office:value=\"-1.5E3\"><text:p>x", ValueType::Number, "-1500"},
      {"office:value-type=\"percentage\" office:value=\"0.25\"><text:p>25%", ValueType::Number,
       "0.25"},
      {"office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"3.14159\">"
       "<text:p>x",
       ValueType::Currency, "3.1416"},
      {"office:value-type=\"date\" office:date-value=\"1900-02-28\"><text:p>x", ValueType::Date,
       "2/28/1900"},
      {"office:value-type=\"date\" office:date-value=\"2024-02-29T13:05:09.5\"><text:p>x",
       ValueType::Date, "2/29/2024 1:05:10 PM"},
      {"office:value-type=\"date\" office:date-value=\"2020-05-01T00:00:00Z\"><text:p>x",
       ValueType::Date, "5/1/2020"},
      {"office:value-type=\"time\" office:time-value=\"PT13H45M30S\"><text:p>x", ValueType::Date,
       "1:45:30 PM"},
      {"office:value-type=\"time\" office:time-value=\"PT36H\"><text:p>x", ValueType::Date,
       "12/31/1899 12:00:00 PM"},
      {"office:value-type=\"time\" office:time-value=\"P0Y0M1DT6H\"><text:p>x", ValueType::Date,
       "12/31/1899 6:00:00 AM"},
      {"office:value-type=\"boolean\" office:boolean-value=\"true\"><text:p>x", ValueType::Boolean,
       "True"},
      {"office:value-type=\"string\" office:string-value=\"attribute\"><text:p>paragraph",
       ValueType::Text, "attribute"},
      {"office:value-type=\"string\" office:string-value=\"\"><text:p>paragraph", ValueType::Text,
       "<none>"},
      {"><text:p>untyped", ValueType::Text, "untyped"},
      {"office:value-type=\"void\"><text:p>void", ValueType::Text, "void"},
      // A typed cell whose value is missing or unreadable shows its text.
      {"office:value-type=\"float\"><text:p>no value", ValueType::Text, "no value"},
      {"office:value-type=\"float\" office:value=\"1,5\"><text:p>1,5", ValueType::Text, "1,5"},
      {"office:value-type=\"date\" office:date-value=\"1800-01-01\"><text:p>1800", ValueType::Text,
       "1800"},
      {"office:value-type=\"date\" office:date-value=\"2023-02-29\"><text:p>bad day",
       ValueType::Text, "bad day"},
      {"office:value-type=\"time\" office:time-value=\"-PT1H\"><text:p>-1h", ValueType::Text,
       "-1h"},
      {"office:value-type=\"boolean\" office:boolean-value=\"yes\"><text:p>yes", ValueType::Text,
       "yes"},
      {"office:value-type=\"float\" office:value=\"1\" calcext:value-type=\"error\">"
       "<text:p>#N/A",
       ValueType::Error, ""},
  };
  for (const Case& c : cases) {
    ValueType type = ValueType::Empty;
    std::string text =
        onlyValue("<table:table-cell " + c.cell + "</text:p></table:table-cell>", &type);
    EXPECT_EQ(text, c.text) << c.cell;
    if (text != "<none>") {
      EXPECT_EQ(type, c.type) << c.cell;
    }
  }
}

// Header rows and row groups count as ordinary rows. Row 0: two covered cells take columns 0 and
// 1, so the 7 lands in column 2. Rows 1 and 2: 16382 empty cells fill columns 0 to 16381, so only
// two of the five repeats fit, at 16382 and 16383, and the cell after them falls past the edge.
// 1048571 empty rows then fill rows 3 to 1048573. Only two of the three repeated rows fit, at
// 1048574 and 1048575, and the last row is dropped.
TEST_F(HandMadeOds, RepeatsAndCoveredCellsPlaceValuesAndStopAtTheSheetEdges) {
  const std::string v = "office:value-type=\"float\" office:value=\"7\"><text:p>7</text:p>";
  Recorder r = readAll(
      writeOds("<table:table table:name=\"S\">"
               "<table:table-header-rows><table:table-row>"
               "<table:covered-table-cell table:number-columns-repeated=\"2\"/>"
               "<table:table-cell " +
               v +
               "</table:table-cell>"
               "</table:table-row></table:table-header-rows>"
               "<table:table-row-group><table:table-row table:number-rows-repeated=\"2\">"
               "<table:table-cell table:number-columns-repeated=\"16382\"/>"
               "<table:table-cell table:number-columns-repeated=\"5\" " +
               v +
               "</table:table-cell>"
               "<table:table-cell " +
               v +
               "</table:table-cell>"
               "</table:table-row></table:table-row-group>"
               "<table:table-row "
               "table:number-rows-repeated=\"1048571\"><table:table-cell/></table:table-row>"
               "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell " +
               v +
               "</table:table-cell></table:table-row>"
               "<table:table-row><table:table-cell " +
               v +
               "</table:table-cell></table:table-row>"
               "</table:table>"));
  std::vector<std::string> got;
  for (const ReadCell& c : r.cells)
    got.push_back(std::to_string(c.row) + "," + std::to_string(c.column));
  EXPECT_EQ(got, (std::vector<std::string>{"0,2", "1,16382", "1,16383", "2,16382", "2,16383",
                                           "1048574,0", "1048575,0"}));
}

// 10000 rows of 5000 false values hand on exactly 50,000,000 values and still read. 10001 rows
// would hand on 50,005,000, which is rejected as Damaged.
TEST_F(HandMadeOds, RepetitionIsBoundedByTheNumberOfValuesHandedOn) {
  auto sheet = [&](int rows) {
    return writeOds("<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"" +
                    std::to_string(rows) +
                    "\"><table:table-cell table:number-columns-repeated=\"5000\" "
                    "office:value-type=\"boolean\" office:boolean-value=\"false\"/>"
                    "</table:table-row></table:table>");
  };
  auto file = openWorkbookFile(sheet(10000));
  Counter counter;
  file->readCells(counter);
  EXPECT_EQ(counter.count, 50'000'000u);  // exactly the bound still reads

  EXPECT_EQ(failureOf(sheet(10001)), FailureKind::Damaged);
}

// A table nested in a cell is not a sheet, and tables without rows still are. The single x belongs
// to Second, which is index 1.
TEST_F(HandMadeOds, EveryTableIsASheetInDocumentOrder) {
  Recorder r = readAll(writeOds(
      "<table:table table:name=\"First\"/>"
      "<table:table table:name=\"Second\"><table:table-row><table:table-cell><text:p>x</text:p>"
      "<table:table table:name=\"Nested\"/></table:table-cell></table:table-row></table:table>"
      "<table:table table:name=\"Third\"/>"));
  EXPECT_EQ(r.sheets, (std::vector<std::string>{"First", "Second", "Third"}));
  ASSERT_EQ(r.cells.size(), 1u);
  EXPECT_EQ(r.cells[0].sheet, 1u);
}

// Names are read by their namespaces: other prefixes read the same, and the usual prefix bound
// to another namespace names nothing of ours.
TEST_F(HandMadeOds, NamespacesCountAndPrefixesDoNot) {
  // Here o, t, x and c are bound to the usual namespaces. The unknown element f:b keeps its text,
  // and x:s with a count of 2 adds two spaces, so the third cell reads "ab  c". The table prefix
  // is bound to another namespace, so Fake and its cell are skipped entirely. Three cells in each
  // of two repeated rows give 6.
  const std::string content =
      "<o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
      " xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
      " xmlns:x=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
      " xmlns:c=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
      "<o:body><o:spreadsheet><t:table t:name=\"S\"><t:table-row t:number-rows-repeated=\"2\">"
      "<t:table-cell o:value-type=\"float\" o:value=\"2.5\" c:value-type=\"float\">"
      "<x:p>shown</x:p></t:table-cell>"
      "<t:table-cell o:value-type=\"string\" c:value-type=\"error\"><x:p>#N/A</x:p></t:table-cell>"
      "<t:table-cell><x:p>a<f:b xmlns:f=\"urn:example:f\">b</f:b><x:s x:c=\"2\"/>c</x:p>"
      "</t:table-cell></t:table-row></t:table>"
      "<table:table xmlns:table=\"urn:example:not-a-table\" table:name=\"Fake\"><table:table-row>"
      "<table:table-cell><x:p>hidden</x:p></table:table-cell></table:table-row></table:table>"
      "</o:spreadsheet></o:body></o:document-content>";
  Recorder r = readAll(writeZip(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}}));
  EXPECT_EQ(r.sheets, (std::vector<std::string>{"S"}));
  ASSERT_EQ(r.cells.size(), 6u);
  for (std::uint32_t row = 0; row < 2; ++row) {
    const ReadCell* number = r.at("S", row, 0);
    const ReadCell* error = r.at("S", row, 1);
    const ReadCell* text = r.at("S", row, 2);
    ASSERT_TRUE(number && error && text) << row;
    EXPECT_EQ(number->type, ValueType::Number);
    EXPECT_EQ(number->text, "2.5");
    EXPECT_EQ(error->type, ValueType::Error);
    EXPECT_EQ(text->text, "ab  c");
  }
}

// A manifest that marks content.xml as encrypted makes the file password-protected even when the
// content would parse. Content that is not XML at all is reported the same way, while XML that is
// cut off, missing or empty is Damaged.
TEST_F(HandMadeOds, BrokenOrUnreadableContentIsReported) {
  const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
  const std::string table =
      "<table:table table:name=\"S\"><table:table-row><table:table-cell>"
      "<text:p>x</text:p></table:table-cell></table:table-row></table:table>";
  std::string good = contentXml(table);
  std::string manifest =
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"content.xml\"><manifest:encryption-data/>"
      "</manifest:file-entry></manifest:manifest>";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    FailureKind kind;
  };
  const std::vector<Case> cases = {
      {"unclosed element",
       {{"mimetype", mimetype}, {"content.xml", good.substr(0, good.size() - 20)}},
       FailureKind::Damaged},
      {"no content", {{"mimetype", mimetype}, {"styles.xml", good}}, FailureKind::Damaged},
      {"empty content", {{"mimetype", mimetype}, {"content.xml", ""}}, FailureKind::Damaged},
      {"content not XML",
       {{"mimetype", mimetype}, {"content.xml", "\x91\x02\xF3garbled"}},
       FailureKind::PasswordProtected},
      {"manifest says encrypted",
       {{"mimetype", mimetype}, {"content.xml", good}, {"META-INF/manifest.xml", manifest}},
       FailureKind::PasswordProtected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf(writeZip(c.members)), c.kind) << c.what;
  }
}

// Cuts content.xml itself at many places inside an intact package: the XML parse must fail
// cleanly wherever it ends.
TEST_F(HandMadeOds, TruncatedContentIsDamaged) {
  // Prefixes of 1, 8, 15 bytes and so on are taken, and the full length is never reached, so each
  // cut falls somewhere inside the document, whether mid-tag, mid-attribute or mid-text, and each
  // must fail as Damaged.
  std::string content = contentXml(
      "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"3\">"
      "<table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"date\" "
      "office:date-value=\"2001-02-03\"/></table:table-row></table:table>");
  for (std::size_t size = 1; size < content.size(); size += 7) {
    std::string path = writeZip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                 {"content.xml", content.substr(0, size)}});
    EXPECT_EQ(failureOf(path), FailureKind::Damaged) << size;
  }
}

}  // namespace
}  // namespace lexitally::workbook
