// Files that change under a running count: workbooks that vanish or shrink while they are
// read, a working database another process holds locked, an export killed half-way.
// Whatever happens, the run reports it once and goes on, counts what was read before the
// failure, and leaves every file usable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/counting.h"
#include "engine/data_folder.h"
#include "results/atomic_file.h"
#include "tests/support/one_at_a_time.h"
#include "tests/support/recording_reports.h"
#include "tests/support/workbook_builder.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

using testing::OneAtATime;
using testing::RecordingReports;

// Lets a test act at the moments a run shows its progress, as another program could act
// at any moment.
class HookedProgress : public core::ProgressSink {
 public:
  void setValue(double) override {
    if (onValue) onValue();
  }
  void setText(const std::string& text) override {
    if (onText) onText(text);
  }
  std::function<void(const std::string&)> onText;
  std::function<void()> onValue;
};

enum class Method { Memory, Database };
const Method kMethods[] = {Method::Memory, Method::Database};

struct Outcome {
  Rows rows;
  std::vector<core::ErrorReport> reports;
  std::chrono::duration<double> time{};
};

Outcome count(Method method, const std::vector<std::string>& files, const std::string& database,
              core::ProgressSink* progress = nullptr, CountMode mode = CountMode::Combined,
              std::chrono::milliseconds busyWait = WordTable::kBusyWait, bool oneAtATime = false) {
  results::ResultsTable table(mode == CountMode::PerFile ? results::ColumnSet::PerFile
                                                         : results::ColumnSet::Combined);
  RecordingReports reports;
  std::shared_ptr<workbook::SpreadsheetProvider> provider =
      oneAtATime ? std::make_shared<OneAtATime>() : workbook::makeFileReaderProvider();
  RunContext context{*provider, table, &reports, progress};
  CountRequest request{files, mode, [] { return true; }};
  auto start = std::chrono::steady_clock::now();
  if (method == Method::Database) {
    SortingDB(request, context, database, busyWait);
  } else {
    SortingText(request, context);
  }
  Outcome outcome{{}, reports.reports, std::chrono::steady_clock::now() - start};
  for (const auto& r : table.rows)
    outcome.rows.push_back(r.cells);
  return outcome;
}

std::string freshDatabase() {
  std::string base = testing::makeTempFolder();
  CreateTarnwellFolder(base);
  CreateLexitallyFolder(base);
  CopyTemplateDatabase(base, LEXITALLY_BIN_DIR);
  return WorkingDatabasePath(base);
}

std::vector<testing::Row> textRows(int count, const std::string& text) {
  return std::vector<testing::Row>(static_cast<std::size_t>(count), testing::Row{text});
}

std::string methodName(Method m) {
  return m == Method::Memory ? "memory" : "database";
}

// ---- workbooks that change while a run reads them ----------------------------------

TEST(ChangingWorkbooks, AWorkbookThatVanishesAfterListingIsReportedAndTheRunGoesOn) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  for (Method method : kMethods) {
    SCOPED_TRACE(methodName(method));
    std::string gone = dir + "/gone.xlsx", kept = dir + "/kept.xlsx";
    testing::writeTextXlsx(gone, {{"vanished words"}});
    testing::writeTextXlsx(kept, {{"kept"}});
    // The file goes in the moment between the run naming it and opening it.
    HookedProgress progress;
    progress.onText = [&](const std::string& text) {
      if (text == "Processing: gone.xlsx") fs::remove(gone);
    };
    Outcome run = count(method, {gone, kept}, database, &progress);
    EXPECT_EQ(run.rows, (Rows{{"kept", "1"}}));
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].kind, core::FailureKind::Missing);
    EXPECT_EQ(run.reports[0].file, gone);
    EXPECT_NE(run.reports[0].description.find("does not exist"), std::string::npos)
        << run.reports[0].description;
  }
}

// A workbook emptied on the disk while its cells are being read (as a program saving over
// it does first) is reported once; the words read before the cut count, no others.
TEST(ChangingWorkbooks, AWorkbookTruncatedWhileItIsReadCountsWhatWasReadBeforeTheCut) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  const std::string kinds[] = {".xlsx", ".csv"};
  for (Method method : kMethods) {
    for (const std::string& kind : kinds) {
      SCOPED_TRACE(methodName(method) + " " + kind);
      std::string big = dir + "/big" + kind, next = dir + "/next.xlsx";
      if (kind == ".xlsx") {
        // The second sheet is opened only after the first was read; it is too large (and
        // too random to pack well) for the zip library to have kept it in a buffer.
        std::vector<testing::Row> second = textRows(1, "omega");
        for (int i = 0; i < 20000; ++i)
          second.push_back({static_cast<double>((i * 7919) % 100003) / 7.0});
        testing::writeXlsx(big, {{"First", textRows(6000, "alpha")}, {"Second", second}});
      } else {
        std::ofstream out(big);
        for (int i = 0; i < 6000; ++i)
          out << "alpha,beta\n";
      }
      testing::writeTextXlsx(next, {{"next"}});
      // The file is cut the moment the first few thousand values of it were read.
      int yields = 0;
      bool reading = false;
      HookedProgress progress;
      progress.onText = [&](const std::string& text) {
        if (text.rfind("Processing: ", 0) != 0) return;
        reading = text == "Processing: big" + kind;
        // The first value the database method shows comes before the workbook is opened.
        yields = method == Method::Database ? 0 : 1;
      };
      progress.onValue = [&] {
        if (reading && ++yields == 2) fs::resize_file(big, 0);
      };
      Outcome run = count(method, {big, next}, database, &progress, CountMode::Combined,
                          WordTable::kBusyWait, true);
      ASSERT_FALSE(run.rows.empty());
      EXPECT_EQ(run.rows.front(), (Rows::value_type{"next", "1"}));
      for (std::size_t i = 1; i < run.rows.size(); ++i) {
        const std::string& word = run.rows[i][0];
        EXPECT_TRUE(word == "alpha" || word == "beta") << word;
        EXPECT_LE(std::stoi(run.rows[i][1]), 6000);
      }
      ASSERT_EQ(run.reports.size(), 1u);
      EXPECT_EQ(run.reports[0].procedure, "ExcelExtract.ExtractData");
      EXPECT_EQ(run.reports[0].file, big) << run.reports[0].description;
      EXPECT_NE(run.reports[0].kind, core::FailureKind::Unexpected);
    }
  }
}

struct CountingVisitor : workbook::CellVisitor {
  void cell(std::uint32_t, std::uint32_t, const workbook::CellValue&) override { ++cells; }
  std::size_t cells = 0;
};

std::size_t cellsOf(const std::string& path) {
  CountingVisitor visitor;
  workbook::openWorkbookFile(path)->readCells(visitor);
  return visitor.cells;
}

// Between a workbook's opening and the reading of its cells, the file is replaced by
// another (renamed over it) or cut short in place. A reader that has read what it needs
// at opening gives every cell; one that reads lazily keeps reading the file it opened, or
// fails naming the file. It never hands on part of the cells as if they were all.
TEST(ChangingWorkbooks, AWorkbookReplacedOrCutBetweenOpeningAndReadingNeverReadsInPart) {
  std::string dir = testing::makeTempFolder();
  std::string corpus = LEXITALLY_CORPUS_DIR;
  std::string xlsx = dir + "/book.xlsx", csv = dir + "/book.csv";
  testing::writeXlsx(xlsx, {{"One", textRows(6000, "alpha beta")}, {"Two", textRows(1, "omega")}});
  {
    std::ofstream out(csv);
    for (int i = 0; i < 30000; ++i)
      out << "alpha beta,gamma\n";
  }
  const std::string sources[] = {xlsx, csv, corpus + "/calamine/any_sheets.ods",
                                 corpus + "/calamine/any_sheets.xls"};
  std::string other = dir + "/other.xlsx";
  testing::writeTextXlsx(other, {{"other"}});
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    std::string extension = fs::path(source).extension().string();
    std::string path = dir + "/changing" + extension;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    std::size_t all = cellsOf(path);
    ASSERT_GT(all, 0u);

    auto book = workbook::openWorkbookFile(path);
    fs::copy_file(other, path + ".new", fs::copy_options::overwrite_existing);
    fs::rename(path + ".new", path);
    CountingVisitor replaced;
    book->readCells(replaced);
    EXPECT_EQ(replaced.cells, all) << "the file that was opened is the one read";

    for (std::uintmax_t keep : {std::uintmax_t{0}, fs::file_size(source) / 2}) {
      fs::copy_file(source, path, fs::copy_options::overwrite_existing);
      book = workbook::openWorkbookFile(path);
      fs::resize_file(path, keep);
      CountingVisitor cut;
      try {
        book->readCells(cut);
        EXPECT_EQ(cut.cells, all) << "cut to " << keep << " bytes";
      } catch (const workbook::WorkbookError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_FALSE(e.reason().empty());
      }
    }
  }
}

// A cell may name any of millions of shared strings; the words of one named far into the
// table count like any other (and do not make the count hold a slot for every string
// before it).
TEST(HostileWorkbooks, SharedStringsFarIntoTheTableCount) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  const int kStrings = 5000000;
  std::string strings = "<si><t>near</t></si>";
  for (int i = 1; i < kStrings - 1; ++i)
    strings += "<si/>";
  strings += "<si><t>far away</t></si>";
  std::string far = std::to_string(kStrings - 1);
  std::string book = dir + "/far.xlsx";
  testing::writeMinimalXlsx(book,
                            "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>" + far +
                                "</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"
                                "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>" +
                                far + "</v></c></row>",
                            strings);
  for (Method method : kMethods) {
    SCOPED_TRACE(methodName(method));
    Outcome run = count(method, {book}, database);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(run.rows, (Rows{{"near", "1"}, {"away", "2"}, {"far", "2"}}));
  }
}

// A value repeated over a block of cells counts once for each position of the block, in
// both methods: the database method still stores every occurrence.
TEST(HostileWorkbooks, RepeatedCellsCountOncePerPosition) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  std::string book = dir + "/repeated.ods";
  testing::writeZip(
      book,
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
       {"content.xml",
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
        " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
        " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
        "<office:spreadsheet><table:table table:name=\"S\">"
        "<table:table-row table:number-rows-repeated=\"3\">"
        "<table:table-cell table:number-columns-repeated=\"4\"><text:p>alpha beta</text:p>"
        "</table:table-cell><table:table-cell><text:p>gamma</text:p></table:table-cell>"
        "</table:table-row><table:table-row><table:table-cell><text:p>beta</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
        "</office:document-content>"}});
  for (Method method : kMethods) {
    SCOPED_TRACE(methodName(method));
    Outcome run = count(method, {book}, database);
    EXPECT_TRUE(run.reports.empty());
    EXPECT_EQ(run.rows, (Rows{{"gamma", "3"}, {"alpha", "12"}, {"beta", "13"}}));
  }
}

// ---- the working database ----------------------------------------------------------

// Another process that answers one-letter commands with a line, each worked out by
// `answer` in the child. It is started while this process has no connection open: a
// connection must never be carried across a fork. The child ends when its commands end.
class CommandedChild {
 public:
  explicit CommandedChild(const std::function<std::string(char)>& answer) {
    int commands[2], answers[2];
    EXPECT_EQ(::pipe(commands), 0);
    EXPECT_EQ(::pipe(answers), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      char command;
      while (::read(commands[0], &command, 1) == 1) {
        std::string line = answer(command) + '\n';
        if (::write(answers[1], line.data(), line.size()) != static_cast<ssize_t>(line.size()))
          break;
      }
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }
  ~CommandedChild() {
    ::close(commands_);
    ::close(answers_);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  CommandedChild(const CommandedChild&) = delete;
  CommandedChild& operator=(const CommandedChild&) = delete;

  // Sends `command` and waits for the child's line.
  std::string ask(char command) {
    if (::write(commands_, &command, 1) != 1) return "no child";
    std::string line;
    char c;
    while (::read(answers_, &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }

 private:
  pid_t child_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

// Another program that takes the working database when told to, and holds it until told
// to let go (or killed).
class DatabaseLocker {
 public:
  explicit DatabaseLocker(const std::string& database)
      : child_([database, db = static_cast<sqlite3*>(nullptr)](char command) mutable {
          if (db == nullptr) sqlite3_open(database.c_str(), &db);
          bool held = false;
          if (command == 'L') {
            held = sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO tbWords VALUES ('held')", nullptr,
                                nullptr, nullptr) == SQLITE_OK;
            if (!held) {
              sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
              held = sqlite3_exec(db, "BEGIN; SELECT count(*) FROM tbWords", nullptr, nullptr,
                                  nullptr) == SQLITE_OK;
            }
          } else {
            held = sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
          }
          return std::string(held ? "y" : "n");
        }) {}
  // Holds the database: in an exclusive transaction when it can have one, else in a read
  // transaction, which keeps a writer from committing. True when it holds it.
  bool lock() { return child_.ask('L') == "y"; }
  void release() { child_.ask('R'); }

 private:
  CommandedChild child_;
};

// The database is held by another program when the run starts: one report that says so,
// an end after the wait, and a database the next run uses as if nothing had happened.
// Once a run holds it, another program cannot take it half-way through (while the run
// shows its progress), and the run ends as if nobody had tried. The wait is cut short
// here; the program waits two seconds.
TEST(LockedDatabase, GivesOneReportEndsQuicklyAndStaysUsable) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir + "/book" + std::to_string(i) + ".xlsx");
    testing::writeTextXlsx(files.back(), {{"apple pear"}, {"plum"}});
  }
  const Rows expected = {{"apple", "4"}, {"pear", "4"}, {"plum", "4"}};
  ASSERT_EQ(count(Method::Database, files, database).rows, expected);

  for (CountMode mode : {CountMode::Combined, CountMode::PerFile}) {
    for (bool halfWay : {false, true}) {
      SCOPED_TRACE(std::string(mode == CountMode::Combined ? "combined" : "per file") +
                   (halfWay ? ", taken half-way" : ", taken before"));
      DatabaseLocker locker(database);
      bool locked = false;
      HookedProgress progress;
      if (halfWay) {
        progress.onText = [&](const std::string& text) {
          if (text == "Processing: book1.xlsx") locked = locker.lock();
        };
      } else {
        locked = locker.lock();
      }
      Outcome run = count(Method::Database, files, database, &progress, mode, 200ms);
      locker.release();
      if (halfWay) {
        EXPECT_FALSE(locked);
        EXPECT_TRUE(run.reports.empty());
        EXPECT_EQ(run.rows.size(), mode == CountMode::Combined ? 3u : 12u);
      } else {
        EXPECT_TRUE(locked);
        EXPECT_TRUE(run.rows.empty());
        ASSERT_EQ(run.reports.size(), 1u);
        EXPECT_EQ(run.reports[0].procedure, "Sorting.SortingDB");
        EXPECT_EQ(run.reports[0].kind, core::FailureKind::DatabaseUnusable);
        EXPECT_EQ(run.reports[0].file, database);
        EXPECT_NE(run.reports[0].description.find(database), std::string::npos);
        EXPECT_NE(run.reports[0].description.find("in use by another program"), std::string::npos)
            << run.reports[0].description;
        EXPECT_LT(run.time, 5s);
      }

      Outcome after = count(Method::Database, files, database);
      EXPECT_TRUE(after.reports.empty());
      EXPECT_EQ(after.rows, expected);
    }
  }
}

// Another program that runs a database count of its own on the same working database
// each time it is told to, and answers with what that count gave.
class RivalRun {
 public:
  RivalRun(const std::string& workbook, const std::string& database)
      : child_([workbook, database](char) {
          // The wait for a held database is cut short here; the program waits two seconds.
          Outcome run =
              count(Method::Database, {workbook}, database, nullptr, CountMode::Combined, 200ms);
          std::string answer = std::to_string(run.rows.size()) + " rows";
          for (const auto& report : run.reports)
            answer += " | " + report.description;
          return answer;
        }) {}
  // Runs the rival's count and waits for its end: "N rows" and each report after a " | ".
  std::string countOnce() { return child_.ask('G'); }

 private:
  CommandedChild child_;
};

// A second run started while the first one reads its workbooks (another window, another
// lexitally-cli) is told the database is in use and stops: it neither adds its words to
// the first run's count nor reads the first run's rows. Once the first run is over, the
// second one counts normally.
TEST(LockedDatabase, ASecondRunDuringTheFirstIsRefusedAndMixesNothing) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir + "/book" + std::to_string(i) + ".xlsx");
    testing::writeTextXlsx(files.back(), {{"apple pear"}, {"plum"}});
  }
  std::string intruder = dir + "/intruder.xlsx";
  testing::writeTextXlsx(intruder, {{"intruder words"}});
  for (CountMode mode : {CountMode::Combined, CountMode::PerFile}) {
    SCOPED_TRACE(mode == CountMode::Combined ? "combined" : "per file");
    RivalRun rival(intruder, database);
    std::string during;
    HookedProgress progress;
    std::string listing;
    // Half-way: the first workbook's words are stored, the second is about to be read.
    // A combined count lets the database go before it lists its groups.
    progress.onText = [&](const std::string& text) {
      if (text == "Processing: book1.xlsx") during = rival.countOnce();
      if (text == "Counting words, please wait... 1") listing = rival.countOnce();
    };
    Outcome run = count(Method::Database, files, database, &progress, mode);
    EXPECT_TRUE(run.reports.empty());
    if (mode == CountMode::Combined) {
      EXPECT_EQ(run.rows, (Rows{{"apple", "3"}, {"pear", "3"}, {"plum", "3"}}));
    } else {
      EXPECT_EQ(run.rows.size(), 9u);
      for (const auto& row : run.rows)
        EXPECT_EQ(row.back(), "1");
    }
    EXPECT_EQ(during.rfind("0 rows | ", 0), 0u) << during;
    EXPECT_NE(during.find("in use by another program"), std::string::npos) << during;
    EXPECT_NE(during.find(database), std::string::npos) << during;
    if (mode == CountMode::Combined) {
      EXPECT_EQ(listing, "2 rows");
    }
    EXPECT_EQ(rival.countOnce(), "2 rows");
  }
}

// Runs `run` in a child process that may write files of at most `fileSizeLimit` bytes
// and is killed after `seconds`; returns what it returned, or "killed".
std::string inChild(const std::function<std::string()>& run, unsigned seconds,
                    rlim_t fileSizeLimit = RLIM_INFINITY) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  auto start = std::chrono::steady_clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::alarm(seconds);
    // A write past the limit fails with EFBIG instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit files{fileSizeLimit, fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &files);
    std::string answer = run();
    ssize_t written = ::write(fds[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  std::chrono::duration<double> time = std::chrono::steady_clock::now() - start;
  std::cout << "[ outcome  ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name()
            << ": " << time.count() << " s, " << usage.ru_maxrss / 1024 << " MiB\n";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "killed";
}

std::uint64_t rowsIn(const std::string& database) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM tbWords", -1, &query, nullptr);
  std::uint64_t rows = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : ~0ull;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return rows;
}

std::string reportsOf(const Outcome& run) {
  std::string text = std::to_string(run.rows.size()) + " rows";
  for (const auto& report : run.reports)
    text += " | " + std::to_string(report.step) + " " + report.description;
  return text;
}

// A small workbook whose one shared text of thousands of words is shown by thousands of
// cells: billions of occurrences, hence rows, from a file of a few kilobytes.
void writeOccurrenceFlood(const std::string& path, int words, int cells) {
  std::string text;
  for (int i = 0; i < words; ++i)
    text += "a ";
  std::string sheet;
  for (int r = 1; r <= cells; ++r) {
    std::string row = std::to_string(r);
    sheet += "<row r=\"" + row + "\"><c r=\"A" + row + "\" t=\"s\"><v>0</v></c></row>";
  }
  testing::writeMinimalXlsx(path, sheet, "<si><t>" + text + "</t></si>");
}

// A workbook that would store more rows than one count allows is refused before any is
// stored, with one report naming it; the workbooks beside it count as usual. Each cell
// stays within the application's 32,767 characters, so the bound does not depend on the
// cell limit.
TEST(DatabaseBounds, AWorkbookOfTooManyOccurrencesIsRefusedBeforeTheDiskFills) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  std::string flood = dir + "/flood.xlsx", small = dir + "/small.xlsx";
  writeOccurrenceFlood(flood, 16000, 7000);  // 112 million occurrences
  testing::writeTextXlsx(small, {{"apple pear"}});
  for (CountMode mode : {CountMode::Combined, CountMode::PerFile}) {
    SCOPED_TRACE(mode == CountMode::Combined ? "combined" : "per file");
    std::string got = inChild(
        [&] {
          return reportsOf(count(Method::Database, {small, flood}, database, nullptr, mode));
        },
        60, 256 << 20);
    EXPECT_EQ(got.rfind("2 rows | ", 0), 0u) << got;
    EXPECT_EQ(got.find(" | ", 8), std::string::npos) << "one report: " << got;
    EXPECT_NE(got.find("\"" + flood + "\" holds 112000000 words"), std::string::npos) << got;
    EXPECT_LT(fs::file_size(database), 1u << 20);
  }
}

// A tmpfs of the given size mounted for the test; mounted is false where the test may not
// mount one.
struct SmallDisk {
  SmallDisk(std::string dir, const std::string& size) : path(std::move(dir)) {
    fs::create_directories(path);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                      ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted = false;
};

// A workbook whose rows the database's disk cannot hold is refused with one report naming
// it, while a workbook that fits is counted there as usual.
TEST(DatabaseBounds, AWorkbookTheDiskCannotHoldIsRefused) {
  std::string dir = testing::makeTempFolder();
  SmallDisk disk(dir + "/disk", "128m");
  if (!disk.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  CreateTarnwellFolder(disk.path);
  CreateLexitallyFolder(disk.path);
  CopyTemplateDatabase(disk.path, LEXITALLY_BIN_DIR);
  std::string database = WorkingDatabasePath(disk.path);
  std::string flood = dir + "/flood.xlsx", small = dir + "/small.xlsx";
  writeOccurrenceFlood(flood, 16000, 250);  // 4 million rows, some 50 MB and as much to sort
  testing::writeTextXlsx(small, {{"apple pear"}});
  std::string got = inChild(
      [&] {
        return reportsOf(count(Method::Database, {flood, small}, database));
      },
      60);
  EXPECT_EQ(got.rfind("2 rows | 150 The workbook \"" + flood + "\" would need about ", 0), 0u)
      << got;
  EXPECT_NE(got.find(database), std::string::npos) << got;
  EXPECT_EQ(got.find(" | ", 8), std::string::npos) << "one report: " << got;
}

// A run that fails part-way (its disk full, here a file-size limit) reports it and leaves
// the table empty and the file its old size, not holding the rows it stored.
TEST(DatabaseBounds, ARunThatFailsPartWayLeavesTheTableEmpty) {
  std::string dir = testing::makeTempFolder();
  std::string database = freshDatabase();
  std::string small = dir + "/small.xlsx", flood = dir + "/flood.xlsx";
  testing::writeTextXlsx(small, {{"apple pear"}});
  writeOccurrenceFlood(flood, 16000, 40);  // 640,000 rows, several megabytes
  for (CountMode mode : {CountMode::Combined, CountMode::PerFile}) {
    SCOPED_TRACE(mode == CountMode::Combined ? "combined" : "per file");
    ASSERT_TRUE(count(Method::Database, {small}, database, nullptr, mode).reports.empty());
    ASSERT_EQ(rowsIn(database), 2u);
    std::uintmax_t before = fs::file_size(database);
    std::string got = inChild(
        [&] {
          return reportsOf(count(Method::Database, {small, flood}, database, nullptr, mode));
        },
        60, before + (64 << 10));
    EXPECT_NE(got.find(" | "), std::string::npos) << "a failure must be reported: " << got;
    EXPECT_EQ(rowsIn(database), 0u) << got;
    EXPECT_LE(fs::file_size(database), before);
    Outcome after = count(Method::Database, {small}, database, nullptr, mode);
    EXPECT_TRUE(after.reports.empty());
    EXPECT_EQ(after.rows.size(), 2u);
  }
}

// ---- exports -------------------------------------------------------------------------

// A process killed at any moment of writing an export leaves the earlier file whole, or
// the new one whole; never part of one. The temporary file beside it may stay.
TEST(KilledExport, LeavesTheTargetWholeOrUntouched) {
  std::string dir = testing::makeTempFolder();
  std::string target = dir + "/words.txt";
  const std::string old = "the earlier export\r\n";
  const std::string line(1023, 'w');
  constexpr int kLines = 16 * 1024;  // 16 MiB
  int interrupted = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    SCOPED_TRACE(attempt);
    results::writeFileAtomically(target, old);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      results::writeFileAtomically(target, [&](std::ostream& out) {
        for (int i = 0; i < kLines; ++i) {
          out << line << '\n';
          if (i == 0) {
            out.flush();
            if (::write(ready[1], "x", 1) != 1) ::_exit(1);
          }
        }
      });
      ::_exit(0);
    }
    ::close(ready[1]);
    char started;
    ASSERT_EQ(::read(ready[0], &started, 1), 1);
    ::close(ready[0]);
    // Killed at once, or a little later: while writing, flushing or renaming.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt * attempt * 3));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    std::uintmax_t size = fs::file_size(target);
    if (size == old.size()) {
      ++interrupted;
      std::ifstream in(target, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    } else {
      EXPECT_EQ(size, std::uintmax_t{kLines} * (line.size() + 1)) << "a half-written export";
    }
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name == "words.txt") continue;
      EXPECT_EQ(name.rfind(".words.txt.", 0), 0u) << "an unexpected file " << name;
      fs::remove(entry.path());
    }
  }
  EXPECT_GT(interrupted, 0) << "no export was killed half-way";
}

}  // namespace
}  // namespace lexitally::engine
