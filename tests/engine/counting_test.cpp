/*
 * Tests SortingText, the counting procedure, by writing small workbooks, running it into a
 * ResultsTable with a RecordingReports sink, and checking the rows, the first caption and the
 * reports. Counter bundles the table, the sink and a file-reader provider, and builds a fresh
 * request and context on each call. Calls on one Counter therefore add to the same table.
 * ScriptedProvider stands in for a spreadsheet application: it records how OpenWorkbook opens each
 * path, or fails when asked to create an instance. The last tests check the text of an ErrorReport
 * and that a StopWhileReading guard breaks off opening a workbook.
 */
#include <gtest/gtest.h>

#include "engine/counting.h"
#include "tests/support/recording_reports.h"
#include "tests/support/workbook_builder.h"
#include "workbook/read_stop.h"
#include "workbook/workbook_error.h"

namespace lexitally::engine {
namespace {

using testing::writeTextXlsx;

using testing::RecordingReports;

// Holds one table across calls, so a second count appends its rows after those of the first.
struct Counter {
  results::ResultsTable table{results::ColumnSet::Combined};
  RecordingReports reports;
  std::shared_ptr<workbook::SpreadsheetProvider> provider = workbook::makeFileReaderProvider();

  std::vector<std::vector<std::string>> count(const std::vector<std::string>& files, CountMode mode,
                                              bool ignoreCase = false) {
    // The letter-case choice is passed as a function that returns the flag given to count.
    CountRequest request{files, mode, [ignoreCase] { return ignoreCase; }};
    // The context takes the provider, the table, the address of the report sink, and null for its
    // last member.
    RunContext context{*provider, table, &reports, nullptr};
    SortingText(request, context);
    // Copies the cells of every row in the table, including rows left by earlier calls on this
    // Counter.
    std::vector<std::vector<std::string>> rows;
    for (const auto& r : table.rows)
      rows.push_back(r.cells);
    return rows;
  }
};

using Rows = std::vector<std::vector<std::string>>;

TEST(SortingText, CombinedAndPerFileCounts) {
  std::string dir = testing::makeTempFolder();
  std::string a = dir + "/a.xlsx", b = dir + "/b.xlsx";
  writeTextXlsx(a, {{"apple", "Don't stop"}, {"banana apple"}});
  writeTextXlsx(b, {{"apple"}, {"e-mail"}});

  Counter combined;
  // Rows go by ascending count, and ties by byte order, so "Dont" comes before "banana". The
  // apostrophe and the hyphen are dropped. The seven words apple, Don't, stop, banana, apple,
  // apple and e-mail give a caption total of 7.
  EXPECT_EQ(combined.count({a, b}, CountMode::Combined),
            (Rows{{"Dont", "1"}, {"banana", "1"}, {"email", "1"}, {"stop", "1"}, {"apple", "3"}}));
  EXPECT_EQ(combined.table.captions[0], "Results - Word Count: 7");

  Counter perFile;
  // Switches to the per-file columns, so every row starts with the path of its file.
  perFile.table.setColumns(results::ColumnSet::PerFile);
  // Ignoring case lowers "Dont" to "dont". Rows are grouped by file in the order the files were
  // given, then ordered by count within each file.
  EXPECT_EQ(perFile.count({a, b}, CountMode::PerFile, true), (Rows{{a, "banana", "1"},
                                                                   {a, "dont", "1"},
                                                                   {a, "stop", "1"},
                                                                   {a, "apple", "2"},
                                                                   {b, "apple", "1"},
                                                                   {b, "email", "1"}}));
  EXPECT_EQ(perFile.table.captions[0], "Results - Word Count: 7");
  EXPECT_TRUE(perFile.reports.reports.empty());
}

TEST(SortingText, LetterCaseAndOrdering) {
  std::string dir = testing::makeTempFolder();
  std::string path = dir + "/case.xlsx";
  writeTextXlsx(path, {{"zebra", "Apple"}, {"apple apple apple"}, {"banana", "banana"}});
  Counter matchCase;
  // Keeping case, "Apple" and "apple" stay apart at 1 and 3; when case is ignored they join into
  // apple 4.
  EXPECT_EQ(matchCase.count({path}, CountMode::Combined, false),
            (Rows{{"Apple", "1"}, {"zebra", "1"}, {"banana", "2"}, {"apple", "3"}}));
  Counter ignoreCase;
  EXPECT_EQ(ignoreCase.count({path}, CountMode::Combined, true),
            (Rows{{"zebra", "1"}, {"banana", "2"}, {"apple", "4"}}));
}

TEST(SortingText, AppendsAfterEarlierRowsAndCountsOnlyThisRun) {
  std::string dir = testing::makeTempFolder();
  std::string path = dir + "/one.xlsx";
  writeTextXlsx(path, {{"word"}});
  Counter run;
  run.count({path}, CountMode::Combined);
  auto rows = run.count({path}, CountMode::Combined);
  // The second run's row is appended after the first run's, but the caption counts only the one
  // word of this run.
  EXPECT_EQ(rows, (Rows{{"word", "1"}, {"word", "1"}}));
  EXPECT_EQ(run.table.captions[0], "Results - Word Count: 1");
}

TEST(SortingText, NoModeCountsNothingButSetsTheCaption) {
  Counter run;
  // With CountMode::None the nonexistent path gives no report, so nothing is opened and only the
  // caption is set.
  EXPECT_TRUE(run.count({"/nonexistent.xlsx"}, CountMode::None).empty());
  EXPECT_EQ(run.table.captions[0], "Results - Word Count: 0");
  EXPECT_TRUE(run.reports.reports.empty());
}

TEST(SortingText, UnreadableWorkbookGivesOneReportAndTheRunGoesOn) {
  std::string dir = testing::makeTempFolder();
  std::string good = dir + "/good.xlsx", missing = dir + "/missing.xlsx";
  writeTextXlsx(good, {{"kept"}});
  for (auto [mode, step] :
       {std::pair{CountMode::Combined, 122}, std::pair{CountMode::PerFile, 318}}) {
    Counter run;
    auto rows = run.count({missing, good}, mode);
    // The missing file comes first, and the good file after it is still counted.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].back(), "1");
    ASSERT_EQ(run.reports.reports.size(), 1u);
    const core::ErrorReport& r = run.reports.reports[0];
    EXPECT_EQ(r.procedure, "Sorting.SortingText");
    EXPECT_EQ(r.step, step);
    EXPECT_EQ(r.kind, core::FailureKind::Missing);
    EXPECT_EQ(r.file, missing);
    EXPECT_EQ(r.sheet, "");
    EXPECT_EQ(r.description, "Cannot read \"" + missing + "\": the file does not exist.");
  }
}

TEST(SortingText, DamagedWorkbookCountsTheValuesReadBeforeTheDamage) {
  // A sheet that breaks after its first cells: those count, the report names the damage.
  // Where it broke is told by fields, and in the description for the user: the sheet, and
  // the last cell that was read whole when there is one.
  struct Case {
    std::vector<std::vector<std::string>> rows;
    std::string broken;  // the shared string index that is made to point nowhere
    std::string cell;
    Rows counted;
  };
  // In the first case the strings early and late are shared strings 0 and 1; pointing 1 at 99
  // breaks A2, so A1 is the last whole cell. In the second case breaking index 3 breaks A4 and
  // leaves A3.
  for (const Case& c : {Case{{{"early"}, {"late"}}, "1", "A1", Rows{{"early", "1"}}},
                        Case{{{"early"}, {"middle"}, {"more"}, {"late"}},
                             "3",
                             "A3",
                             Rows{{"early", "1"}, {"middle", "1"}, {"more", "1"}}}}) {
    std::string dir = testing::makeTempFolder();
    std::string path = dir + "/broken.xlsx";
    writeTextXlsx(path, c.rows);
    testing::replaceInZipMember(path, "xl/worksheets/sheet1.xml", "<v>" + c.broken + "</v>",
                                "<v>99</v>");
    Counter run;
    EXPECT_EQ(run.count({path}, CountMode::Combined), c.counted);
    ASSERT_EQ(run.reports.reports.size(), 1u);
    const core::ErrorReport& r = run.reports.reports[0];
    EXPECT_EQ(r.procedure, "ExcelExtract.ExtractData");
    EXPECT_EQ(r.step, 104);
    EXPECT_EQ(r.kind, core::FailureKind::Damaged);
    EXPECT_EQ(r.file, path);
    EXPECT_EQ(r.sheet, "Sheet1");
    EXPECT_EQ(r.cell, c.cell);
    EXPECT_EQ(r.description,
              "Cannot read \"" + path +
                  "\": a cell refers to shared string 99, which does not exist (sheet \"Sheet1\"" +
                  (c.cell.empty() ? "" : ", after cell " + c.cell) + ").");
  }
}

// A spreadsheet application of the test's own, to watch how workbooks are opened.
class ScriptedProvider : public workbook::SpreadsheetProvider {
 public:
  // One recorded opening: the path, and whether the editable form of opening was used.
  struct Call {
    std::string path;
    bool editable;
  };
  std::vector<Call> calls;
  // When set, createInstance throws, as a missing application would.
  bool missing = false;

  std::unique_ptr<workbook::SpreadsheetApplication> createInstance() override {
    if (missing) throw std::runtime_error("ActiveX component can't create object");
    return std::make_unique<App>(*this);
  }

 private:
  // The application is also its own workbook collection; with a count of 0 and an item that
  // throws, these tests only see the openings it records.
  class App : public workbook::SpreadsheetApplication, public workbook::Workbooks {
   public:
    explicit App(ScriptedProvider& p) : p_(p) {}
    Workbooks& workbooks() override { return *this; }
    void Quit() override {}
    void Open(const std::string& path) override { p_.calls.push_back({path, false}); }
    void OpenEditable(const std::string& path) override { p_.calls.push_back({path, true}); }
    int count() const override { return 0; }
    workbook::WorkbookFile& item(int) override {
      throw std::out_of_range("Subscript out of range");
    }

   private:
    ScriptedProvider& p_;
  };
};

// Only "a.xlt" and the bare "xlt" end in lower-case xlt, so they alone are opened editable; upper
// or mixed case and ".xltx" are not.
TEST(OpenWorkbook, OnlyALowerCaseXltEndingOpensTheTemplateItself) {
  ScriptedProvider provider;
  for (const char* path : {"a.xlt", "a.XLT", "a.xls", "a.xltx", "a.Xlt", "xlt"}) {
    workbook::OpenWorkbook(provider, path);
  }
  std::vector<bool> editable;
  for (const auto& c : provider.calls)
    editable.push_back(c.editable);
  EXPECT_EQ(editable, (std::vector<bool>{true, false, false, false, false, true}));
}

TEST(SortingText, MissingApplicationIsReportedPerWorkbook) {
  ScriptedProvider provider;
  provider.missing = true;
  results::ResultsTable table(results::ColumnSet::Combined);
  RecordingReports reports;
  RunContext context{provider, table, &reports, nullptr};
  // The provider fails once for each workbook, so each of the two files gets its own report with
  // the exception's message, and nothing is counted.
  SortingText({{"a.xlsx", "b.xlsx"}, CountMode::Combined, [] { return false; }}, context);
  ASSERT_EQ(reports.reports.size(), 2u);
  EXPECT_EQ(reports.reports[0].description, "ActiveX component can't create object");
  EXPECT_EQ(table.captions[0], "Results - Word Count: 0");
}

TEST(ErrorReport, TextOfTheMessageBox) {
  core::ErrorReport r{"File not found", "Form1.PushButton33_Click", 110};
  // The text gives the description, then the procedure after a fixed prefix with the step as its
  // line, then a fixed request. The parts are separated by CR LF and a double CR.
  EXPECT_EQ(r.text(),
            "File not found\r\nin Kestrune2021/08/31.Form1.PushButton33_Click at line 110\r\r"
            "Please email screenshot of this message to support@tarnwell.example");
}

// A stop breaks off the opening of a workbook (its shared strings are loaded then), and
// only while it is asked for on this thread.
TEST(StopWhileReading, BreaksOffTheOpeningOfAWorkbook) {
  std::string path = testing::makeTempFolder() + "/book.xlsx";
  writeTextXlsx(path, {{"some words"}});
  struct Never : core::ProgressSink {
    // Answers every question about going on with no, so the first check for a stop while reading
    // fails.
    bool keepGoing() override { return false; }
  } never;
  {
    workbook::StopWhileReading stoppable(&never);
    // Inside the guard's scope, opening throws RunStopped while the shared strings load.
    EXPECT_THROW(workbook::openWorkbookFile(path), core::RunStopped);
  }
  // Once the guard has left scope, the same file opens without a stop.
  EXPECT_NO_THROW(workbook::openWorkbookFile(path));
}

}  // namespace
}  // namespace lexitally::engine
