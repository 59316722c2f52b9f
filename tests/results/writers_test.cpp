#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "results/atomic_file.h"
#include "results/writers.h"
#include "tests/support/workbook_builder.h"

namespace lexitally::results {
namespace {

ResultsTable perFileTable() {
  ResultsTable t(ColumnSet::PerFile);
  t.setFirstCaption("Results - Word Count: 6");
  t.appendRow(std::vector<std::string>{"/data/a,b.xlsx", "pie", "1"});
  t.appendRow(std::vector<std::string>{"/data/a,b.xlsx", "extraordinarily", "2"});
  t.appendRow(std::vector<std::string>{"/data/c.xlsx", "apple", "3"});
  t.rows[1].ticked = false;  // unticked, yet it widens its column
  return t;
}

TEST(Writers, AlignedTextMeasuresEveryRowAndWritesTickedOnes) {
  EXPECT_EQ(alignedText(perFileTable()),
            "Results - Word Count: 6\tWord           \tCount\t\r\n"
            "/data/a,b.xlsx         \tpie            \t1    \t\r\n"
            "/data/c.xlsx           \tapple          \t3    \t\r\n");
  ResultsTable empty(ColumnSet::Combined);
  EXPECT_EQ(alignedText(empty), "Word\tCount\t\r\n");
  // Widths count characters: "café" is four wide.
  ResultsTable accents(ColumnSet::Combined);
  accents.appendRow(std::vector<std::string>{"caf\xC3\xA9", "1"});
  EXPECT_EQ(alignedText(accents), "Word\tCount\t\r\ncaf\xC3\xA9\t1    \t\r\n");
}

TEST(Writers, CommaDelimitedQuotesOnlyWhatWouldBreakTheColumns) {
  EXPECT_EQ(commaDelimited(perFileTable()),
            "Results - Word Count: 6,Word,Count\r\n"
            "\"/data/a,b.xlsx\",pie,1\r\n"
            "/data/c.xlsx,apple,3\r\n");
  ResultsTable quoted(ColumnSet::PerFile);
  quoted.appendRow(std::vector<std::string>{"/x/say \"hi\".xlsx", "w", "1"});
  EXPECT_EQ(commaDelimited(quoted), "Filename,Word,Count\r\n\"/x/say \"\"hi\"\".xlsx\",w,1\r\n");
}

struct ProgressCall {
  double value;
  std::string text;
};

// Records what a writer shows on the progress bar: each value with the text beside it.
struct ProgressLog : core::ProgressSink {
  std::vector<ProgressCall> calls;
  std::string text;
  void setValue(double value) override { calls.push_back({value, text}); }
  void setText(const std::string& t) override { text = t; }
  ProgressLog& bar() { return *this; }
};

void expectCalls(const std::vector<ProgressCall>& got, const std::vector<ProgressCall>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].value, want[i].value, 1e-9) << "call " << i;
    EXPECT_EQ(got[i].text, want[i].text) << "call " << i;
  }
}

TEST(WriterProgress, AlignedTextReportsEachStepAndEachTickedRow) {
  ResultsTable table = perFileTable();  // three rows, the second unticked
  ProgressLog log;
  std::ostringstream out;
  writeAlignedText(table, out, "/home/ann/lists/words.txt", log.bar());
  EXPECT_EQ(out.str(), alignedText(table));
  const std::string writing = "Writing file: words.txt";
  expectCalls(log.calls, {{1, writing},
                          {10, writing},
                          {20, writing},
                          {100.0 / 3, writing},
                          {100, writing},
                          {100, "Done."},
                          {0, "Progress Bar"}});

  // A name without a folder is shown whole; an empty list still runs every step.
  log.calls.clear();
  writeAlignedText(ResultsTable(ColumnSet::Combined), out, "plain.txt", log.bar());
  expectCalls(log.calls, {{1, "Writing file: plain.txt"},
                          {10, "Writing file: plain.txt"},
                          {20, "Writing file: plain.txt"},
                          {100, "Done."},
                          {0, "Progress Bar"}});
}

TEST(WriterProgress, AlignedTextCountsThousandsOfTickedRows) {
  ResultsTable table(ColumnSet::Combined);
  for (int i = 1; i <= 2500; ++i)
    table.appendRow(std::vector<std::string>{"w" + std::to_string(i), "1"});
  table.rows[999].ticked = false;  // row 1000: no call, so no "(1000)"
  ProgressLog log;
  std::ostringstream out;
  writeAlignedText(table, out, "/tmp/big.txt", log.bar());
  ASSERT_EQ(log.calls.size(), 3u + 2499u + 2u);
  auto rowCall = [&](int r) {
    return log.calls.at(static_cast<std::size_t>(r < 1000 ? r + 2 : r + 1));
  };
  const std::string writing = "Writing file: big.txt";
  // N div 2000 is 1: row r shows (r + 1) / 2500 x 100.
  EXPECT_NEAR(rowCall(1).value, 0.08, 1e-9);
  EXPECT_EQ(rowCall(1).text, writing);
  EXPECT_NEAR(rowCall(1001).value, 40.08, 1e-9);
  EXPECT_EQ(rowCall(1001).text, writing);
  EXPECT_EQ(rowCall(1999).text, writing);
  EXPECT_NEAR(rowCall(2000).value, 80.04, 1e-9);
  EXPECT_EQ(rowCall(2000).text, writing + " (2000)");
  EXPECT_EQ(rowCall(2001).text, writing + " (2000)");
  EXPECT_NEAR(rowCall(2499).value, 100, 1e-9);
  // The last row passes 100; the bar shows that as full.
  EXPECT_NEAR(rowCall(2500).value, 100.04, 1e-9);
  EXPECT_EQ(log.calls[log.calls.size() - 2].text, "Done.");
  EXPECT_EQ(log.calls.back().value, 0);
  EXPECT_EQ(log.calls.back().text, "Progress Bar");

  // With every row ticked, the thousandth row renames the bar.
  table.rows[999].ticked = true;
  log.calls.clear();
  writeAlignedText(table, out, "/tmp/big.txt", log.bar());
  EXPECT_EQ(log.calls.at(1002).text, writing + " (1000)");
  EXPECT_NEAR(log.calls.at(1002).value, 40.04, 1e-9);
}

TEST(WriterProgress, CommaDelimitedMovesTheBarForEveryRow) {
  struct : core::ProgressSink {
    void setValue(double value) override { values.push_back(value); }
    std::vector<double> values;
  } bar;
  std::vector<double>& values = bar.values;
  std::ostringstream out;
  writeCommaDelimited(perFileTable(), out, bar);  // the unticked row counts too
  EXPECT_EQ(out.str(), commaDelimited(perFileTable()));
  EXPECT_EQ(values, (std::vector<double>{33, 66, 100, 0}));

  // Whole percentages: row 29 of 100 is 29, not 28.999...
  ResultsTable hundred(ColumnSet::Combined);
  for (int i = 0; i < 100; ++i)
    hundred.appendRow(std::vector<std::string>{"w", "1"});
  values.clear();
  writeCommaDelimited(hundred, out, bar);
  ASSERT_EQ(values.size(), 101u);
  for (int i = 1; i <= 100; ++i)
    EXPECT_EQ(values[static_cast<std::size_t>(i - 1)], i);
  EXPECT_EQ(values.back(), 0);
}

TEST(Writers, ClipboardTextHasNoCaptionsAndNoTrailingBlanks) {
  EXPECT_EQ(clipboardText(perFileTable()),
            "/data/a,b.xlsx\tpie            \t1\r\n"
            "/data/c.xlsx  \tapple          \t3\r\n");
  ResultsTable none(ColumnSet::Combined);
  none.appendRow(std::vector<std::string>{"w", "1"});
  none.rows[0].ticked = false;
  EXPECT_EQ(clipboardText(none), "");
}

TEST(Writers, ScriptFormats) {
  EXPECT_EQ(tabSeparated(perFileTable()), "/data/a,b.xlsx\tpie\t1\n/data/c.xlsx\tapple\t3\n");
  EXPECT_EQ(jsonRows(ResultsTable(ColumnSet::Combined)), "[]\n");
}

TEST(CompactResults, ShowsTheSameCellsAsAPlainTable) {
  CompactResults compact(ColumnSet::PerFile);
  ResultsTable plain(ColumnSet::PerFile);
  for (ResultsSink* sink : std::initializer_list<ResultsSink*>{&compact, &plain}) {
    sink->setFirstCaption("Results - Word Count: 3");
    for (const char* path : {"/a.xlsx", "/a.xlsx", "/b.xlsx"}) {
      std::string_view cells[] = {path, "word", "1"};
      sink->appendRow(cells);
    }
  }
  EXPECT_EQ(alignedText(compact), alignedText(plain));
  EXPECT_EQ(compact.cell(2, 0), "/b.xlsx");
  EXPECT_EQ(compact.cell(2, 3), "");
}

TEST(AtomicFile, AFailedWriteLeavesTheEarlierFileUntouched) {
  std::string dir = testing::makeTempFolder();
  std::string path = dir + "/results.txt";
  writeFileAtomically(path, "first version\r\n");
  EXPECT_THROW(writeFileAtomically(path,
                                   [](std::ostream& out) {
                                     out << "half of a new ver";
                                     throw std::runtime_error("the disk is full");
                                   }),
               std::runtime_error);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "first version\r\n");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u) << "the temporary file must be gone";
}

}  // namespace
}  // namespace lexitally::results
