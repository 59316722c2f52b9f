// Files that change under a running count: workbooks that vanish or shrink while they are
// read, a working database another process holds locked, an export killed half-way.
// Whatever happens, the run reports it once and goes on, counts no partial workbook, and
// leaves every file usable.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/counting.h"
#include "engine/data_folder.h"
#include "results/atomic_file.h"
#include "tests/support/recording_reports.h"
#include "tests/support/workbook_builder.h"
#include "workbook/workbook_error.h"
#include "workbook/workbook_file.h"

namespace lexitally::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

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
              std::chrono::milliseconds busyWait = WordTable::kBusyWait) {
  results::ResultsTable table(mode == CountMode::PerFile ? results::ColumnSet::PerFile
                                                         : results::ColumnSet::Combined);
  RecordingReports reports;
  auto provider = workbook::makeFileReaderProvider();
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
// it does first) is reported once, and none of its words count.
TEST(ChangingWorkbooks, AWorkbookTruncatedWhileItIsReadAddsNoWords) {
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
      Outcome run = count(method, {big, next}, database, &progress);
      EXPECT_EQ(run.rows, (Rows{{"next", "1"}}));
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

// ---- the working database ----------------------------------------------------------

// Another process that takes the working database when told to, and holds it until told
// to let go (or killed). It is started while this process has no connection open: a
// connection must never be carried across a fork.
class DatabaseLocker {
 public:
  explicit DatabaseLocker(const std::string& database) {
    int commands[2], answers[2];
    EXPECT_EQ(::pipe(commands), 0);
    EXPECT_EQ(::pipe(answers), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::close(commands[1]);
      ::close(answers[0]);
      serve(database, commands[0], answers[1]);
      ::_exit(0);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    commands_ = commands[1];
    answers_ = answers[0];
  }
  ~DatabaseLocker() {
    ::close(commands_);  // the child ends when its commands end
    ::close(answers_);
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  // Holds the database: in an exclusive transaction when it can have one, else in a read
  // transaction, which keeps a writer from committing. True when it holds it.
  bool lock() { return ask('L'); }
  void release() { ask('R'); }

 private:
  bool ask(char command) {
    char answer = 0;
    return ::write(commands_, &command, 1) == 1 && ::read(answers_, &answer, 1) == 1 &&
           answer == 'y';
  }
  static void serve(const std::string& database, int commands, int answers) {
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    char command;
    while (::read(commands, &command, 1) == 1) {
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
      char answer = held ? 'y' : 'n';
      if (::write(answers, &answer, 1) != 1) break;
    }
    sqlite3_close(db);
  }

  pid_t child_ = -1;
  int commands_ = -1;
  int answers_ = -1;
};

// The database is held by another program when the run starts, or taken by one half-way
// through (while the run shows its progress): one report that says so, an end after the
// wait, and a database the next run uses as if nothing had happened. The wait is cut
// short here; the program waits two seconds.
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
      EXPECT_TRUE(locked);
      locker.release();
      if (!halfWay) {
        EXPECT_TRUE(run.rows.empty());
      }
      ASSERT_EQ(run.reports.size(), 1u);
      EXPECT_EQ(run.reports[0].procedure, "Sorting.SortingDB");
      EXPECT_EQ(run.reports[0].kind, core::FailureKind::DatabaseUnusable);
      EXPECT_EQ(run.reports[0].file, database);
      EXPECT_NE(run.reports[0].description.find("in use by another program"), std::string::npos)
          << run.reports[0].description;
      EXPECT_LT(run.time, 5s);

      Outcome after = count(Method::Database, files, database);
      EXPECT_TRUE(after.reports.empty());
      EXPECT_EQ(after.rows, expected);
    }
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
