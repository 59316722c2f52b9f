#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <thread>

#include "engine/counting.h"
#include "engine/data_folder.h"
#include "engine/ordered_reads.h"
#include "engine/workbook_pass.h"
#include "engine/workbook_words.h"
#include "tests/support/one_at_a_time.h"
#include "tests/support/workbook_builder.h"

// Reading workbooks on two threads must show the user exactly what reading them one after
// another shows. Each run below is held to the same run with readers that may only be used
// one at a time.
namespace lexitally::engine {
namespace {

using testing::OneAtATime;

// Everything a run shows, in the order it shows it.
// Whether to go on is not written down: the calling thread also asks while it waits for
// the other thread's workbook.
class Transcript : public core::ReportSink, public core::ProgressSink, public results::ResultsSink {
 public:
  void report(const core::ErrorReport& r) override {
    lines.push_back("report " + r.procedure + " " + std::to_string(r.step) + " " + r.description +
                    " [" + r.file + "|" + r.sheet + "|" + r.cell + "]");
  }
  void setValue(double percent) override { lines.push_back("value " + std::to_string(percent)); }
  void setText(const std::string& text) override { lines.push_back("text " + text); }
  void appendRow(std::span<const std::string_view> cells) override {
    std::string line = "row";
    for (auto cell : cells)
      (line += ' ') += cell;
    lines.push_back(line);
  }
  void setFirstCaption(const std::string& caption) override {
    lines.push_back("caption " + caption);
  }

  std::vector<std::string> lines;
};

// Words made of letters only, different for every number.
std::string wordFor(int n) {
  std::string word = "w";
  do {
    word += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n > 0);
  return word;
}

// A workbook of `cells` text cells, enough for several progress steps; "Apple" shows
// which letter case the workbook was counted in.
void writeBook(const std::string& path, int cells, int seed) {
  std::vector<std::vector<std::string>> rows{{"Apple", "apple pie"}};
  for (int i = 0; i < cells; ++i)
    rows.push_back({wordFor(i * 3 + seed) + " " + wordFor(i % 50)});
  testing::writeTextXlsx(path, rows);
}

struct Workload {
  std::vector<std::string> files;
  std::string database;
};

// Large and small workbooks, one missing and one damaged part-way, and a text file.
const Workload& workload() {
  static const Workload w = [] {
    std::string dir = testing::makeTempFolder();
    Workload out;
    for (int i = 0; i < 7; ++i)
      out.files.push_back(dir + "/book" + std::to_string(i) + ".xlsx");
    writeBook(out.files[0], 9000, 1);
    out.files[1] = dir + "/missing.xlsx";
    writeBook(out.files[2], 9000, 2);
    // Its 5000th cell names a shared string that does not exist.
    testing::replaceInZipMember(out.files[2], "xl/worksheets/sheet1.xml", "<v>5000</v>",
                                "<v>99999999</v>");
    writeBook(out.files[3], 10, 3);
    writeBook(out.files[4], 12000, 4);
    writeBook(out.files[5], 3000, 5);
    out.files[6] = dir + "/notes.csv";
    FILE* csv = std::fopen(out.files[6].c_str(), "w");
    std::fputs("Apple,Pear\nplum,Apple\n", csv);
    std::fclose(csv);

    std::string base = testing::makeTempFolder();
    CreateTarnwellFolder(base);
    CreateLexitallyFolder(base);
    CopyTemplateDatabase(base, LEXITALLY_BIN_DIR);
    out.database = WorkingDatabasePath(base);
    return out;
  }();
  return w;
}

enum class Method { Memory, Database };

// The letter case answers, one a call: `pattern` repeated.
std::function<bool()> answers(std::vector<bool> pattern) {
  return [pattern, n = std::size_t{0}]() mutable { return pattern[n++ % pattern.size()]; };
}

std::vector<std::string> run(workbook::SpreadsheetProvider& provider, Method method, CountMode mode,
                             const std::vector<bool>& ignoreCase, bool progress = true) {
  Transcript transcript;
  RunContext context{provider, transcript, &transcript, progress ? &transcript : nullptr};
  CountRequest request{workload().files, mode, answers(ignoreCase)};
  if (method == Method::Database) {
    SortingDB(request, context, workload().database);
  } else {
    SortingText(request, context);
  }
  return transcript.lines;
}

TEST(ReadingOnTwoThreads, ShowsWhatReadingOneAfterAnotherShows) {
  struct Case {
    Method method;
    CountMode mode;
    std::vector<bool> ignoreCase;
    bool progress = true;
  };
  // Letter case answers that change from one workbook to the next make the workbooks read
  // ahead be lower-cased afterwards, or read again.
  const Case cases[] = {
      {Method::Memory, CountMode::Combined, {false}},
      {Method::Memory, CountMode::PerFile, {true}},
      {Method::Memory, CountMode::PerFile, {true, false}},
      {Method::Memory, CountMode::PerFile, {false, true, true}},
      {Method::Memory, CountMode::Combined, {false, true}},
      {Method::Database, CountMode::Combined, {true}},
      {Method::Database, CountMode::PerFile, {false, true}},
      {Method::Memory, CountMode::PerFile, {true, false}, false},
      {Method::Database, CountMode::Combined, {false}, false},
  };
  OneAtATime sequential;
  auto concurrent = workbook::makeFileReaderProvider();
  ASSERT_TRUE(concurrent->readsConcurrently());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "method " << static_cast<int>(c.method) << " mode " << static_cast<int>(c.mode)
                 << " case pattern size " << c.ignoreCase.size() << " progress " << c.progress);
    auto expected = run(sequential, c.method, c.mode, c.ignoreCase, c.progress);
    // Timing differs from run to run; what is shown may not.
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(run(*concurrent, c.method, c.mode, c.ignoreCase, c.progress), expected);
  }
}

TEST(ReadingOnTwoThreads, EachWorkbookTakesTheLetterCaseAskedForIt) {
  auto provider = workbook::makeFileReaderProvider();
  auto lines = run(*provider, Method::Memory, CountMode::PerFile, {true, false});
  const auto& files = workload().files;
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  // Answers, a workbook each: true, false, true, ... (the missing one is asked too).
  EXPECT_TRUE(has("row " + files[0] + " apple 2"));
  EXPECT_TRUE(has("row " + files[3] + " Apple 1"));
  EXPECT_TRUE(has("row " + files[4] + " apple 2"));
  EXPECT_TRUE(has("row " + files[5] + " Apple 1"));
  EXPECT_TRUE(has("row " + files[6] + " apple 2"));
  EXPECT_FALSE(has("row " + files[6] + " Apple 2"));
}

// A method that fails while taking a workbook's words ends the run with its own failure,
// also when that happens in the middle of reading a later workbook: the later workbook is
// not reported as damaged, and no workbook after the failure is taken. The calling thread
// here waits, asking whether to go on, for the helper's earlier workbook, so that workbook is taken
// in the middle of the later one's reading.
TEST(ReadingOnTwoThreads, AFailureTakingWordsEndsTheRun) {
  const auto& files = workload().files;
  auto provider = workbook::makeFileReaderProvider();
  const auto caller = std::this_thread::get_id();
  for (int round = 0; round < 3; ++round) {
    Transcript transcript;
    RunContext context{*provider, transcript, &transcript, &transcript};
    CountRequest request{files, CountMode::PerFile, [] { return false; }};
    std::mutex mutex;
    std::map<std::size_t, bool> helperDone;  // the helper's workbooks, and whether read
    std::atomic<long> callerReading = -1;    // the workbook the calling thread reads
    std::vector<std::size_t> taken;
    std::optional<std::size_t> failed;
    std::atomic<bool> ended = false;
    WorkbookSteps steps;
    steps.read = [&](std::size_t i, bool ignoreCase, RunContext& reading) {
      bool onCaller = std::this_thread::get_id() == caller;
      auto later = [&] { return callerReading.load() > static_cast<long>(i); };
      if (onCaller) {
        callerReading = static_cast<long>(i);
        for (int wait = 0; wait < 5000; ++wait) {
          {
            std::lock_guard lock(mutex);
            // Until the helper's earlier workbooks were taken (here, while it asks).
            bool earlierPending = false;
            for (auto [j, done] : helperDone) {
              bool wasTaken = std::find(taken.begin(), taken.end(), j) != taken.end();
              earlierPending = earlierPending || (j < i && !wasTaken);
            }
            if (!earlierPending) break;
          }
          reading.progress->keepGoing();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      } else {
        {
          std::lock_guard lock(mutex);
          helperDone[i] = false;
        }
        // The helper's workbook is read while the calling thread reads a later one.
        for (int wait = 0; wait < 5000 && !later() && !ended; ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      core::StepRunner runner("Test.Read", reading.reports);
      WorkbookWords words(Separators::SpaceAndCarriageReturn, ignoreCase);
      WorkbookRead read;
      read.opened = readWorkbook(
          files[i], {1, 2, 3}, runner, reading, words, [&] { words.finish(); }, i, files.size());
      read.words = std::move(words.tally);
      if (onCaller) {
        callerReading = -1;
      } else {
        std::lock_guard lock(mutex);
        helperDone[i] = true;
      }
      return read;
    };
    steps.finish = [&](std::size_t i, WorkbookRead&) {
      taken.push_back(i);
      if (callerReading >= 0) {
        failed = i;
        ended = true;
        throw std::runtime_error("the table is gone");
      }
      return true;
    };
    try {
      ReadInListOrder(request, context, steps);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the table is gone");
    }
    ASSERT_TRUE(failed.has_value()) << "no workbook was taken while another was read";
    EXPECT_EQ(taken.back(), *failed);
    EXPECT_EQ(taken.size(), *failed + 1);
    for (const auto& line : transcript.lines)
      EXPECT_EQ(line.find("the table is gone"), std::string::npos) << line;
  }
}

// A stop asked for while the calling thread waits for a workbook the other thread reads
// reaches that reading; the run ends with the stop, takes no later workbook, and the stop
// is not asked for again once it was given.
TEST(ReadingOnTwoThreads, AStopReachesTheOtherThreadsReading) {
  auto provider = workbook::makeFileReaderProvider();
  const auto caller = std::this_thread::get_id();
  struct StopAfterFirst : core::ProgressSink {
    bool keepGoing() override {
      if (stopped) ++asksAfterStop;
      stopped = stopped || firstTaken;
      return !stopped;
    }
    std::atomic<bool> firstTaken = false;
    bool stopped = false;
    int asksAfterStop = 0;
  } progress;
  Transcript transcript;
  RunContext context{*provider, transcript, &transcript, &progress};
  CountRequest request{{"a", "b", "c", "d"}, CountMode::PerFile, [] { return false; }};
  std::atomic<bool> otherStopped = false;
  std::atomic<long> otherReading = -1;  // the workbook the other thread reads until stopped
  std::vector<std::size_t> taken;
  WorkbookSteps steps;
  steps.read = [&](std::size_t i, bool, RunContext& reading) {
    if (std::this_thread::get_id() == caller) {
      // Workbooks are taken only once the other thread reads one after the first.
      for (int wait = 0; wait < 10000 && otherReading < 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (i > 0) {
      otherReading = static_cast<long>(i);
      // Reads on until it is told to stop; a long wait here means it never was.
      for (int wait = 0; wait < 10000; ++wait) {
        if (!reading.progress->keepGoing()) {
          otherStopped = true;
          throw core::RunStopped{};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return WorkbookRead{};
  };
  steps.finish = [&](std::size_t i, WorkbookRead&) {
    taken.push_back(i);
    progress.firstTaken = true;
    return true;
  };
  EXPECT_THROW(ReadInListOrder(request, context, steps), core::RunStopped);
  EXPECT_TRUE(otherStopped);
  ASSERT_GT(otherReading, 0);
  // Every workbook before the stopped one, and none after.
  std::vector<std::size_t> before(static_cast<std::size_t>(otherReading.load()));
  std::iota(before.begin(), before.end(), 0);
  EXPECT_EQ(taken, before);
  EXPECT_EQ(progress.asksAfterStop, 0);
}

}  // namespace
}  // namespace lexitally::engine
