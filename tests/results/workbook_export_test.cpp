/*
 * Tests exporting a ResultsTable to an .xlsx workbook. planWorkbookExport computes the 1-based
 * row, column and text of every cell, and writeResultsWorkbook produces the file. The tests read
 * that file back through the workbook reader used for counting and compare cell types and texts.
 * Other cases cover file names that are not valid UTF-8, targets that cannot be written, and the
 * export folder below XDG_CACHE_HOME, where newExportPath creates a fresh timestamped file on each
 * call.
 */
#include "results/workbook_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/workbook_builder.h"
#include "workbook/spreadsheet_application.h"
#include "workbook/workbook_file.h"
#include "workbook/zip_archive.h"

namespace lexitally::results {
namespace {

namespace fs = std::filesystem;
using workbook::ValueType;

// Sets ticked only for the first ticks.size() rows; later rows keep whatever appendRow gave them.
ResultsTable table(ColumnSet set, std::vector<std::vector<std::string>> rows,
                   std::vector<bool> ticks = {}) {
  ResultsTable t(set);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    t.appendRow(std::move(rows[i]));
    if (i < ticks.size()) t.rows[i].ticked = ticks[i];
  }
  return t;
}

TEST(WorkbookExportPlan, PlacesCaptionsAndTickedRows) {
  struct Case {
    const char* name;
    ResultsTable list;
    ExportPlan plan;
  };
  ResultsTable titled = table(ColumnSet::Combined, {{"apple", "3"}, {"pie", "1"}}, {false, false});
  titled.setFirstCaption("Results - Word Count: 4");
  ResultsTable equalsCaption = table(ColumnSet::PerFile, {{"/d/a=b.xlsx", "=x=", "=12"}});
  equalsCaption.setFirstCaption("a=b");
  // Unticked rows are left out but keep their sheet row numbers. In the third case b and d, table
  // rows 1 and 3 counted from 0, land on sheet rows 3 and 5, leaving rows 2 and 4 empty.
  const Case cases[] = {
      {"an empty list gives nothing", ResultsTable(ColumnSet::PerFile), {}},
      {"all rows unticked: the caption row alone",
       std::move(titled),
       {{1, 1, "Results - Word Count: 4"}, {1, 2, "Count"}}},
      {"ticked rows below unticked ones keep their own rows",
       table(ColumnSet::Combined, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
             {false, true, false, true}),
       {{1, 1, "Word"}, {1, 2, "Count"}, {3, 1, "b"}, {3, 2, "2"}, {5, 1, "d"}, {5, 2, "4"}}},
      {"every = goes from columns 2 and 3, column 1 and the captions keep theirs",
       std::move(equalsCaption),
       {{1, 1, "a=b"},
        {1, 2, "Word"},
        {1, 3, "Count"},
        {2, 1, "/d/a=b.xlsx"},
        {2, 2, "x"},
        {2, 3, "12"}}},
      {"a word of = alone keeps its column empty",
       table(ColumnSet::PerFile, {{"/a.xlsx", "=", "2"}}),
       {{1, 1, "Filename"}, {1, 2, "Word"}, {1, 3, "Count"}, {2, 1, "/a.xlsx"}, {2, 3, "2"}}},
      {"an empty cell in the first row drops its caption; later values shift left",
       table(ColumnSet::PerFile, {{"", "word", "1"}, {"/a.xlsx", "x", "2"}}, {false, true}),
       {{1, 1, "Word"}, {1, 2, "Count"}, {3, 1, "/a.xlsx"}, {3, 2, "x"}, {3, 3, "2"}}},
      {"an empty cell in a later row shifts that row's values",
       table(ColumnSet::PerFile, {{"/a.xlsx", "w", "1"}, {"/b.xlsx", "", "5"}}),
       {{1, 1, "Filename"},
        {1, 2, "Word"},
        {1, 3, "Count"},
        {2, 1, "/a.xlsx"},
        {2, 2, "w"},
        {2, 3, "1"},
        {3, 1, "/b.xlsx"},
        {3, 2, "5"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(planWorkbookExport(c.list), c.plan) << c.name;
  }
}

// PrintTo lets gtest failure messages show the four fields instead of raw bytes.
struct ReadCell {
  std::size_t row, column;
  ValueType type;
  std::string text;
  bool operator==(const ReadCell&) const = default;
  friend void PrintTo(const ReadCell& c, std::ostream* out) {
    *out << "(" << c.row << ", " << c.column << ", type " << static_cast<int>(c.type) << ", \""
         << c.text << "\")";
  }
};

// Every stored cell of the workbook, 1-based like the plan.
std::vector<ReadCell> readBack(const std::string& path) {
  struct Collect : workbook::CellVisitor {
    std::vector<ReadCell> cells;
    void cell(std::uint32_t row, std::uint32_t column, const workbook::CellValue& v) override {
      // The reader counts rows and columns from 0; adding 1 matches the plan's numbering and the
      // expected tables.
      cells.push_back({row + 1u, column + 1u, v.type, workbook::textForm(v)});
    }
  } collect;
  workbook::openWorkbookFile(path)->readCells(collect);
  return collect.cells;
}

TEST(WorkbookExport, WritesTheTextsBackAsTheReaderSeesThem) {
  std::string dir = testing::makeTempFolder();
  // Ticks cover only the first three rows, so "hidden" is dropped and sheet row 4 stays empty,
  // while the later rows keep their own row numbers.
  ResultsTable list = table(ColumnSet::Combined,
                            {{"apple", "3"},
                             {"=1+1", "2"},
                             {"hidden", "9"},
                             {"42", "1"},
                             {"-7", "1"},
                             {"007", "1"},
                             {"1234567890123456", "1"},
                             {"caf\xC3\xA9", "=SUM(A1:A2)"},
                             {"_x0041_", "1"}},
                            {true, true, false});
  list.setFirstCaption("Results - Word Count: 19");
  std::string path = dir + "/results.xlsx";
  std::ofstream(path) << "an earlier file, replaced whole";
  writeResultsWorkbook(list, path);

  std::vector<ReadCell> expected = {
      {1, 1, ValueType::Text, "Results - Word Count: 19"},
      {1, 2, ValueType::Text, "Count"},
      {2, 1, ValueType::Text, "apple"},
      {2, 2, ValueType::Number, "3"},
      {3, 1, ValueType::Text, "=1+1"},  // a word, never a formula
      {3, 2, ValueType::Number, "2"},
      {5, 1, ValueType::Number, "42"},
      {5, 2, ValueType::Number, "1"},
      {6, 1, ValueType::Number, "-7"},
      {6, 2, ValueType::Number, "1"},
      {7, 1, ValueType::Text, "007"},  // a number would lose its zeros
      {7, 2, ValueType::Number, "1"},
      {8, 1, ValueType::Text, "1234567890123456"},  // more digits than a number keeps
      {8, 2, ValueType::Number, "1"},
      {9, 1, ValueType::Text, "caf\xC3\xA9"},
      {9, 2, ValueType::Text, "SUM(A1:A2)"},
      {10, 1, ValueType::Text, "_x0041_"},  // not the escaped form of "A"
      {10, 2, ValueType::Number, "1"},
  };
  EXPECT_EQ(readBack(path), expected);

  // The same through the reading path that counting uses.
  auto values = workbook::ExtractValueList(*workbook::openWorkbookFile(path));
  // ExtractValueList yields the cells in the same order as readBack, so index i matches
  // expected[i]; only text values are compared as text.
  ASSERT_EQ(values.size(), expected.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].type, expected[i].type) << i;
    if (values[i].type == ValueType::Text) {
      EXPECT_EQ(values[i].text, expected[i].text) << i;
    }
  }
  // Index 3 is the count 3 on sheet row 2, and index 8 is the word -7 on sheet row 6; both must
  // read back as numbers with those values.
  EXPECT_EQ(values[3].number, 3.0);
  EXPECT_EQ(values[8].number, -7.0);

  // No formulas anywhere; each column as wide as its widest text and a little more.
  workbook::ZipArchive zip(path);
  // The sheet part is read whole, up to 1 MiB, so it can be searched for formula elements and
  // <col> widths.
  std::string sheet = zip.readAll(zip.find("xl/worksheets/sheet1.xml"), 1 << 20);
  EXPECT_EQ(sheet.find("<f>"), std::string::npos);
  std::smatch m;
  std::vector<double> widths;
  // Each search resumes at the previous match's suffix, so every <col> element carrying a width is
  // collected in order.
  for (auto it = sheet.cbegin();
       std::regex_search(it, sheet.cend(), m, std::regex("<col [^>]*width=\"([0-9.]+)\""));
       it = m.suffix().first) {
    widths.push_back(std::stod(m[1]));
  }
  ASSERT_EQ(widths.size(), 2u);
  // Column 1's widest text is the 24-character caption and column 2's the 10-character
  // "SUM(A1:A2)". Each width must reach that length, with only a small margin above it.
  EXPECT_GE(widths[0], 24.0);  // "Results - Word Count: 19"
  EXPECT_LT(widths[0], 30.0);
  EXPECT_GE(widths[1], 10.0);  // "SUM(A1:A2)"
  EXPECT_LT(widths[1], 15.0);
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename(), "results.xlsx") << "a temporary file was left behind";
  }
}

TEST(WorkbookExport, PerFileRowsAndAnEmptyList) {
  std::string dir = testing::makeTempFolder();
  // In the per-file set only columns 2 and 3 lose their '=', so "x=y" becomes "xy" while the file
  // name keeps its '='.
  ResultsTable list = table(ColumnSet::PerFile, {{"/w/a=1.xlsx", "x=y", "12"}});
  writeResultsWorkbook(list, dir + "/per-file.xlsx");
  EXPECT_EQ(readBack(dir + "/per-file.xlsx"),
            (std::vector<ReadCell>{{1, 1, ValueType::Text, "Filename"},
                                   {1, 2, ValueType::Text, "Word"},
                                   {1, 3, ValueType::Text, "Count"},
                                   {2, 1, ValueType::Text, "/w/a=1.xlsx"},
                                   {2, 2, ValueType::Text, "xy"},
                                   {2, 3, ValueType::Number, "12"}}));

  // The window never exports an empty list; the command line may, and gets a workbook
  // with one empty worksheet.
  writeResultsWorkbook(ResultsTable(ColumnSet::Combined), dir + "/empty.xlsx");
  EXPECT_TRUE(readBack(dir + "/empty.xlsx").empty());
}

// File names are any bytes. The worksheet stays well-formed XML in UTF-8, which the reader
// (expat) would refuse otherwise: control characters come back as they were, bytes that
// are not UTF-8 and the non-characters U+FFFE and U+FFFF as U+FFFD.
TEST(WorkbookExport, FileNamesOfAnyBytesKeepTheWorkbookReadable) {
  std::string dir = testing::makeTempFolder();
  const std::string replacement = "\xEF\xBF\xBD";
  // Each pair holds the name written and the text expected back. Every invalid byte and each of
  // the two non-characters becomes one U+FFFD, so the two-byte cut sequence gives two. The last
  // name is valid UTF-8 and comes back unchanged.
  const std::pair<std::string, std::string> names[] = {
      {"/d/a\nb\x01\x1f\rc.xlsx", "/d/a\nb\x01\x1f\rc.xlsx"},
      {"/d/latin1 \xE9t\xE9.xlsx", "/d/latin1 " + replacement + "t" + replacement + ".xlsx"},
      {"/d/cut \xE2\x82.xlsx", "/d/cut " + replacement + replacement + ".xlsx"},
      {"/d/non \xEF\xBF\xBE\xEF\xBF\xBF.xlsx", "/d/non " + replacement + replacement + ".xlsx"},
      {"/d/fine \xC3\xA9\xF0\x9F\x98\x80.xlsx", "/d/fine \xC3\xA9\xF0\x9F\x98\x80.xlsx"},
  };
  ResultsTable list(ColumnSet::PerFile);
  for (const auto& [name, read] : names)
    list.appendRow(std::vector<std::string>{name, "word", "1"});
  writeResultsWorkbook(list, dir + "/names.xlsx");
  std::vector<ReadCell> cells = readBack(dir + "/names.xlsx");
  // Three caption cells come first, then three cells per name, so cells[3 + 3 * i] is the
  // file-name cell of table row i.
  ASSERT_EQ(cells.size(), 3 + 3 * std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(cells[3 + 3 * i].text, names[i].second) << i;
}

TEST(WorkbookExport, FailureLeavesNothingBehind) {
  std::string dir = testing::makeTempFolder();
  ResultsTable list = table(ColumnSet::Combined, {{"apple", "3"}});
  // A missing parent folder and a folder occupying the target name both throw system_error. The
  // occupying folder stays empty, and dir holds nothing but that folder.
  EXPECT_THROW(writeResultsWorkbook(list, dir + "/no/such/folder/r.xlsx"), std::system_error);
  fs::create_directories(dir + "/taken.xlsx");
  EXPECT_THROW(writeResultsWorkbook(list, dir + "/taken.xlsx"), std::system_error);
  EXPECT_TRUE(fs::is_empty(dir + "/taken.xlsx"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

class ExportFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache = testing::makeTempFolder() + "/cache";
    // Pointing XDG_CACHE_HOME at a fresh folder makes exportFolder resolve below it, so these
    // tests stay out of the user's own cache.
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CACHE_HOME"); }
  std::string cache;
};

TEST_F(ExportFolderTest, TwoExportsGiveTwoFreshFiles) {
  std::string folder = cache + "/Tarnwell/Lexitally";
  EXPECT_EQ(exportFolder(), folder);
  // newExportPath creates the file as well as the name, so a second call in the same second must
  // pick another name; the pattern's optional " (n)" part allows for that.
  std::string first = newExportPath();
  std::string second = newExportPath();
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_TRUE(fs::is_regular_file(second));
  std::regex name(
      "Results [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}( \\([0-9]+\\))?\\.xlsx");
  for (const std::string& path : {first, second}) {
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), name)) << path;
  }

  // The whole export: a second one never touches the first one's file.
  ResultsTable list = table(ColumnSet::Combined, {{"apple", "3"}});
  // exportResultsWorkbook returns the path it wrote, and readBack(...)[2] is sheet row 2, column
  // 1: the first word.
  std::string a = exportResultsWorkbook(list);
  list.rows[0].cells[0] = "pear";
  std::string b = exportResultsWorkbook(list);
  EXPECT_NE(a, b);
  EXPECT_EQ(readBack(a)[2].text, "apple");
  EXPECT_EQ(readBack(b)[2].text, "pear");
}

TEST_F(ExportFolderTest, AFolderThatCannotBeMadeIsReported) {
  fs::create_directories(cache);
  // A plain file named Tarnwell stops the export folder from being created, so both newExportPath
  // and the whole export throw system_error.
  std::ofstream(cache + "/Tarnwell") << "a file where the folder should go";
  EXPECT_THROW(newExportPath(), std::system_error);
  EXPECT_THROW(exportResultsWorkbook(ResultsTable(ColumnSet::Combined)), std::system_error);
}

}  // namespace
}  // namespace lexitally::results
