#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "results/atomic_file.h"
#include "results/workbook_export.h"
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
  // One long word pads every other row to its width, however many blocks of blanks that
  // takes.
  ResultsTable wide(ColumnSet::Combined);
  wide.appendRow(std::vector<std::string>{std::string(1000, 'x'), "1"});
  wide.appendRow(std::vector<std::string>{"a", "2"});
  EXPECT_EQ(alignedText(wide), "Word" + std::string(996, ' ') + "\tCount\t\r\n" +
                                   std::string(1000, 'x') + "\t1    \t\r\na" +
                                   std::string(999, ' ') + "\t2    \t\r\n");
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

// File names are whatever bytes the file system allows. A TSV row stays one line of three
// fields, escaped so the name can be recovered; JSON stays UTF-8.
TEST(Writers, FileNamesOfAnyBytesKeepScriptFormatsWellFormed) {
  struct Case {
    std::string name, tsv, json;
  };
  const Case cases[] = {
      {"/d/plain \xC3\xA9.xlsx", "/d/plain \xC3\xA9.xlsx", "/d/plain \xC3\xA9.xlsx"},
      {"/d/x.xlsx\nlexitally-cli: all files read fine.xlsx",
       "/d/x.xlsx\\nlexitally-cli: all files read fine.xlsx",
       "/d/x.xlsx\\nlexitally-cli: all files read fine.xlsx"},
      {"/d/tab\there\r.xlsx", "/d/tab\\there\\r.xlsx", "/d/tab\\there\\r.xlsx"},
      {"/d/back\\slash.xlsx", "/d/back\\\\slash.xlsx", "/d/back\\\\slash.xlsx"},
      {"/d/esc\x1b[2J\x7f.xlsx", "/d/esc\\x1b[2J\\x7f.xlsx", "/d/esc\\u001b[2J\x7f.xlsx"},
      {"/d/next line\xC2\x85.xlsx", "/d/next line\\xc2\\x85.xlsx", "/d/next line\xC2\x85.xlsx"},
      {"/d/latin1 \xE9t\xE9.xlsx", "/d/latin1 \\xe9t\\xe9.xlsx", "/d/latin1 \\ufffdt\\ufffd.xlsx"},
      // Overlong, surrogate, past U+10FFFF, cut short.
      {"\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82",
       "\\xc0\\xaf|\\xed\\xa0\\x80|\\xf4\\x90\\x80\\x80|\\xe2\\x82",
       "\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd"},
      {"/d/emoji \xF0\x9F\x98\x80.xlsx", "/d/emoji \xF0\x9F\x98\x80.xlsx",
       "/d/emoji \xF0\x9F\x98\x80.xlsx"},
  };
  for (const auto& c : cases) {
    ResultsTable t(ColumnSet::PerFile);
    t.appendRow(std::vector<std::string>{c.name, "word", "2"});
    EXPECT_EQ(tabSeparated(t), c.tsv + "\tword\t2\n") << c.tsv;
    EXPECT_EQ(oneLineText(c.name), c.tsv);
    EXPECT_EQ(fromOneLineText(c.tsv), c.name) << c.tsv;
    EXPECT_EQ(jsonRows(t),
              "[\n  {\"file\": \"" + c.json + "\", \"word\": \"word\", \"count\": 2}\n]\n")
        << c.json;
  }
}

TEST(TabSeparated, EscapesNeverWrittenAreRefused) {
  for (const char* text : {"trailing\\", "\\q", "\\x4", "\\xg0", "\\xA0"})
    EXPECT_FALSE(fromOneLineText(text)) << text;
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

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ResultsTable oneRow() {
  ResultsTable t(ColumnSet::Combined);
  t.appendRow(std::vector<std::string>{"apple", "3"});
  return t;
}

// Both writers, the streamed one and the one that hands a file name to a library.
void writeText(const std::string& path) {
  writeFileAtomically(path, "new text\r\n");
}
void writeWorkbook(const std::string& path) {
  writeResultsWorkbook(oneRow(), path);
}

// A symbolic link is followed: the file it finally names gets the new content, in its own
// folder, and the link stays a link. Its permissions stay too.
TEST(OutputTargets, SymbolicLinksAreFollowedAndStay) {
  for (auto* write : {&writeText, &writeWorkbook}) {
    std::string dir = testing::makeTempFolder();
    fs::create_directories(dir + "/real");
    fs::create_directories(dir + "/links");
    std::string target = dir + "/real/results.txt";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("../real/results.txt", dir + "/links/relative");
    fs::create_symlink(dir + "/links/relative", dir + "/links/chain");
    fs::create_symlink("new.txt", dir + "/real/dangling");
    for (const std::string link : {"/links/relative", "/links/chain", "/real/dangling"}) {
      SCOPED_TRACE(link);
      std::ofstream(target) << "old";
      write(dir + link);
      EXPECT_TRUE(fs::is_symlink(dir + link));
      std::string written = link == "/real/dangling" ? dir + "/real/new.txt" : target;
      std::string content = readAll(written);
      EXPECT_TRUE(content == "new text\r\n" || content.starts_with("PK")) << content;
    }
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(namesIn(dir + "/real"),
              (std::vector<std::string>{"dangling", "new.txt", "results.txt"}));
    EXPECT_EQ(namesIn(dir + "/links"), (std::vector<std::string>{"chain", "relative"}));

    fs::create_symlink("loop-b", dir + "/loop-a");
    fs::create_symlink("loop-a", dir + "/loop-b");
    try {
      write(dir + "/loop-a");
      ADD_FAILURE() << "a loop of links was written";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels) << e.what();
    }
  }
}

// A pipe is written into, as cp writes into it: the reader gets everything, and the pipe
// is still a pipe. So is a descriptor named through /proc/self/fd, as /dev/stdout is.
TEST(OutputTargets, PipesAreWrittenIntoNotReplaced) {
  for (auto* write : {&writeText, &writeWorkbook}) {
    std::string dir = testing::makeTempFolder();
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto received = std::async(std::launch::async, [&] { return readAll(fifo); });
    write(fifo);
    std::string content = received.get();
    EXPECT_TRUE(content == "new text\r\n" || content.starts_with("PK")) << content;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"fifo"});

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    auto piped = std::async(std::launch::async, [&] {
      std::string all;
      char buffer[4096];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<std::size_t>(n));
      return all;
    });
    write("/proc/self/fd/" + std::to_string(ends[1]));
    ::close(ends[1]);
    EXPECT_EQ(piped.get(), content);
    ::close(ends[0]);
  }
}

// A file named through a descriptor the process holds is written into, not renamed over:
// the open file is the one that holds the results.
TEST(OutputTargets, AFileNamedByItsDescriptorIsWrittenInto) {
  std::string path = testing::makeTempFolder() + "/held.txt";
  std::ofstream(path) << "an older and longer text";
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct stat before {};
  ::fstat(fd, &before);
  writeText("/proc/self/fd/" + std::to_string(fd));
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readAll(path), "new text\r\n");
  ::close(fd);
}

// Character devices (made here as nodes of the test's own, never the system's) are
// written into: a null device swallows the results and stays a device, a full one fails
// the write with the device's reason.
TEST(OutputTargets, DevicesAreWrittenIntoAndTheirFailuresTold) {
  std::string dir = testing::makeTempFolder();
  std::string null = dir + "/null", full = dir + "/full";
  if (::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      ::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "making device nodes is not permitted here";
  }
  for (auto* write : {&writeText, &writeWorkbook}) {
    write(null);
    try {
      write(full);
      ADD_FAILURE() << "a full device took the results";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::no_space_on_device) << e.what();
    }
    for (const std::string& device : {null, full}) {
      struct stat st {};
      ASSERT_EQ(::lstat(device.c_str(), &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode)) << device;
    }
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"full", "null"}));
  }
}

// How the command line ends a write when a signal stops it: the write in progress is
// broken off, its temporary file goes, the target is not created, and a later write is not
// disturbed.
TEST(OutputTargets, AStoppedWriteLeavesNoTemporaryFile) {
  std::string dir = testing::makeTempFolder();
  std::string path = dir + "/results.txt";
  EXPECT_THROW(writeFileAtomically(path,
                                   [&](std::ostream& out) {
                                     out << "half";
                                     ASSERT_EQ(namesIn(dir).size(), 1u);
                                     throw core::RunStopped{};
                                   }),
               core::RunStopped);
  EXPECT_TRUE(namesIn(dir).empty());
  writeText(path);  // a later write is not disturbed by the earlier one
  EXPECT_EQ(readAll(path), "new text\r\n");
}

}  // namespace
}  // namespace lexitally::results
