#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
