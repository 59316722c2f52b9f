/*
 * Tests two word-counting routines against each other: SortingText, which counts in memory, and
 * SortingDB, which stores words in a SQLite working database. The count helper runs either one on
 * the same workbooks, using a fresh ResultsTable, a report recorder and a file-reader provider
 * each time, and flattens the table into an Outcome. Other tests cover setting up the data folder
 * from a template, recovering after a run killed with SIGKILL, and stopping through a progress
 * sink. The provider check, which decides whether the database method can be chosen and saves the
 * choice to a settings store, is tested last. Each database test gets its own folder from
 * freshDataFolder, so tests never share a database.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/counting.h"
#include "engine/data_folder.h"
#include "engine/provider_check.h"
#include "tests/support/recording_reports.h"
#include "tests/support/workbook_builder.h"

namespace lexitally::engine {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

using testing::RecordingReports;

// A DataFolder of the test's own, with the template the build made.
std::string freshDataFolder() {
  // The order matters: the Tarnwell folder comes before the Lexitally folder inside it, and the
  // template is copied last. WorkingDatabasePath(base) then names
  // base/Tarnwell/Lexitally/dbData.mdb.
  std::string base = testing::makeTempFolder();
  CreateTarnwellFolder(base);
  CreateLexitallyFolder(base);
  CopyTemplateDatabase(base, LEXITALLY_BIN_DIR);
  return base;
}

// Selects which routine count() runs: SortingText for Memory, SortingDB for Database.
enum class Method { Memory, Database };

// Holds the table's rows as plain cell vectors, its first caption ("" when there is none), and
// every report the run recorded.
struct Outcome {
  Rows rows;
  std::string caption;
  std::vector<core::ErrorReport> reports;
};

// When a table is passed in, successive runs append to that one table. Otherwise a local table is
// used, with PerFile columns for PerFile mode and Combined columns for Combined and None. No
// progress sink is given.
Outcome count(Method method, const std::vector<std::string>& files, CountMode mode, bool ignoreCase,
              const std::string& database, results::ResultsTable* table = nullptr) {
  results::ResultsTable own(mode == CountMode::PerFile ? results::ColumnSet::PerFile
                                                       : results::ColumnSet::Combined);
  results::ResultsTable& t = table ? *table : own;
  RecordingReports reports;
  auto provider = workbook::makeFileReaderProvider();
  RunContext context{*provider, t, &reports, nullptr};
  // The letter-case choice reaches the request as a callable, which here always returns the
  // captured flag.
  CountRequest request{files, mode, [ignoreCase] { return ignoreCase; }};
  if (method == Method::Database) {
    SortingDB(request, context, database);
  } else {
    SortingText(request, context);
  }
  // The recorded reports are copied into the Outcome before the recorder goes out of scope at
  // return.
  Outcome run{{}, t.captions.empty() ? "" : t.captions[0], reports.reports};
  for (const auto& r : t.rows)
    run.rows.push_back(r.cells);
  return run;
}

// `word` `times` times, one space between.
std::string repeated(const std::string& word, int times) {
  // For example, repeated("b", 3) gives "b b b". A times of 1 or less still returns the word once,
  // because the loop starts at 1.
  std::string text = word;
  for (int i = 1; i < times; ++i)
    text += " " + word;
  return text;
}

// One list of cases, run through both methods; they differ only where the database
// groups and orders without regard to letter case, keeps carriage returns inside words,
// and cuts long words.
TEST(CountingMethods, OneCaseListThroughBothMethods) {
  // Every case shares one database. longWord is 300 characters, which is longer than the 255 the
  // database rows are expected to keep.
  std::string dir = testing::makeTempFolder();
  std::string database = WorkingDatabasePath(freshDataFolder());
  std::string longWord(300, 'x');
  // Each case lists its workbooks as sheets of rows of cell texts. The case also gives the rows
  // expected from each method.
  struct Case {
    std::string name;
    std::vector<std::vector<std::vector<std::string>>> workbooks;
    CountMode mode;
    bool ignoreCase;
    Rows memory;
    Rows databaseRows;  // empty: the same as memory
  };
  const std::string a = dir + "/case0.xlsx";
  const Case cases[] = {
      {"case kept",
       {{{"Apple pie", "apple"}}},
       CountMode::Combined,
       false,
       {{"Apple", "1"}, {"apple", "1"}, {"pie", "1"}},
       {{"pie", "1"}, {"*pple", "2"}}},
      {"case ignored",
       {{{"Apple pie", "apple"}}},
       CountMode::Combined,
       true,
       {{"pie", "1"}, {"apple", "2"}},
       {}},
      {"carriage return",
       {{{"first\r\nsecond"}}},
       CountMode::Combined,
       false,
       {{"first", "1"}, {"second", "1"}},
       {{"firstsecond", "1"}}},
      {"line feed, tab, punctuation",
       {{{"e-mail\tme don't", "U.S.A. line\nfeed"}}},
       CountMode::Combined,
       false,
       {{"USA", "1"}, {"dont", "1"}, {"emailme", "1"}, {"linefeed", "1"}},
       {{"dont", "1"}, {"emailme", "1"}, {"linefeed", "1"}, {"USA", "1"}}},
      {"long word",
       {{{longWord}}},
       CountMode::Combined,
       false,
       {{longWord, "1"}},
       {{std::string(255, 'x'), "1"}}},
      {"no letters", {{{"123", "4.5"}}}, CountMode::Combined, false, {}, {}},
      // Rows of many words share one insert statement, and a few are left over.
      {"rows across insert statements",
       {{{repeated("b", 130), "a", repeated("c", 64) + " " + repeated("d", 63)}}},
       CountMode::Combined,
       true,
       {{"a", "1"}, {"d", "63"}, {"c", "64"}, {"b", "130"}},
       {}},
      // A later workbook's capitals make the count group without regard to letter case;
      // the form stored first stands for the group, whatever the sorter's runs.
      {"capitals in a later workbook",
       {{{"apple pear"}}, {{"Apple"}}},
       CountMode::Combined,
       false,
       {{"Apple", "1"}, {"apple", "1"}, {"pear", "1"}},
       {{"pear", "1"}, {"apple", "2"}}},
      {"order by count then word",
       {{{"b a b", "c a b"}}},
       CountMode::Combined,
       false,
       {{"c", "1"}, {"a", "2"}, {"b", "3"}},
       {}},
      {"per file",
       {{{"apple"}}, {{"apple", "pear"}}},
       CountMode::PerFile,
       true,
       {{dir + "/case0.xlsx", "apple", "1"},
        {dir + "/case1.xlsx", "apple", "1"},
        {dir + "/case1.xlsx", "pear", "1"}},
       {}},
      {"no mode", {{{"apple"}}}, CountMode::None, true, {}, {}},
  };
  // Each case rewrites case0.xlsx, case1.xlsx and so on, overwriting the files of earlier cases.
  // The per-file expectations name these same paths.
  for (const auto& c : cases) {
    std::vector<std::string> files;
    for (std::size_t i = 0; i < c.workbooks.size(); ++i) {
      files.push_back(dir + "/case" + std::to_string(i) + ".xlsx");
      testing::writeTextXlsx(files.back(), c.workbooks[i]);
    }
    // Both methods read the same files. The database run starts from an empty table each time, so
    // earlier cases leave nothing behind.
    Outcome memory = count(Method::Memory, files, c.mode, c.ignoreCase, database);
    Outcome db = count(Method::Database, files, c.mode, c.ignoreCase, database);
    EXPECT_EQ(memory.rows, c.memory) << c.name;
    // "no letters" and "no mode" expect no rows from either method, so their empty databaseRows
    // falls back to the equally empty memory rows.
    Rows expected = c.databaseRows.empty() ? c.memory : c.databaseRows;
    // The size is asserted first so the loops below never index past db.rows.
    ASSERT_EQ(db.rows.size(), expected.size()) << c.name;
    for (std::size_t r = 0; r < expected.size(); ++r) {
      for (std::size_t k = 0; k < expected[r].size(); ++k) {
        // "*pple": either letter-case form of the group may stand for it.
        if (expected[r][k] == "*pple") {
          EXPECT_TRUE(db.rows[r][k] == "Apple" || db.rows[r][k] == "apple") << c.name;
        } else {
          EXPECT_EQ(db.rows[r][k], expected[r][k]) << c.name;
        }
      }
    }
    // The caption total is the sum of the expected counts. For "case kept" the database rows give
    // 1 + 2 = 3, the same as the memory rows' 1 + 1 + 1. Empty cases expect "Results - Word Count:
    // 0". Only the database run's caption is checked.
    std::uint64_t total = 0;
    for (const auto& row : expected)
      total += std::stoull(row.back());
    EXPECT_EQ(db.caption, "Results - Word Count: " + std::to_string(total)) << c.name;
    EXPECT_TRUE(memory.reports.empty() && db.reports.empty()) << c.name;
  }
}

// A workbook found damaged part-way: the values read before the damage count in both
// methods and both modes, the report names the file, and the next workbook is read whole.
TEST(CountingMethods, DamagePartWayCountsTheValuesReadBeforeIt) {
  // The broken workbook holds "early words", "late" and "later", one per row. next.xlsx adds a
  // second "words".
  std::string dir = testing::makeTempFolder();
  std::string database = WorkingDatabasePath(freshDataFolder());
  std::string broken = dir + "/broken.xlsx", next = dir + "/next.xlsx";
  testing::writeTextXlsx(broken, {{"early words"}, {"late"}, {"later"}});
  // The second row's cell now names a shared string that does not exist.
  testing::replaceInZipMember(broken, "xl/worksheets/sheet1.xml", "<v>1</v>", "<v>99</v>");
  testing::writeTextXlsx(next, {{"words"}});
  // Combined counts: early 1, words 2, a total of 3 that matches the caption. "late" and "later"
  // never appear, so reading stopped at the damaged second row. Per-file rows name the workbook
  // each word came from.
  const Rows expected[] = {{{"early", "1"}, {"words", "2"}},
                           {{broken, "early", "1"}, {broken, "words", "1"}, {next, "words", "1"}}};
  // Four runs in all: each method in Combined and PerFile mode, all ignoring case and sharing one
  // database.
  for (Method method : {Method::Memory, Method::Database}) {
    for (CountMode mode : {CountMode::Combined, CountMode::PerFile}) {
      SCOPED_TRACE(std::string(method == Method::Memory ? "memory" : "database") +
                   (mode == CountMode::Combined ? " combined" : " per file"));
      Outcome run = count(method, {broken, next}, mode, true, database);
      EXPECT_EQ(run.rows, expected[mode == CountMode::Combined ? 0 : 1]);
      EXPECT_EQ(run.caption, "Results - Word Count: 3");
      // Exactly one report per run. It comes from ExcelExtract.ExtractData, and its description
      // contains the broken workbook's path.
      ASSERT_EQ(run.reports.size(), 1u);
      EXPECT_EQ(run.reports[0].procedure, "ExcelExtract.ExtractData");
      EXPECT_NE(run.reports[0].description.find(broken), std::string::npos);
    }
  }
}

// Two database runs append to one table. The rows keep alpha and beta from the first run and add
// only gamma. The caption counts 1 word, so the second run's count did not include the first run's
// stored words.
TEST(SortingDB, EveryRunStartsFromAnEmptyTableAndAppendsItsRows) {
  std::string dir = testing::makeTempFolder();
  std::string database = WorkingDatabasePath(freshDataFolder());
  std::string one = dir + "/one.xlsx", two = dir + "/two.xlsx";
  testing::writeTextXlsx(one, {{"alpha beta"}});
  testing::writeTextXlsx(two, {{"gamma"}});
  results::ResultsTable table(results::ColumnSet::Combined);
  count(Method::Database, {one}, CountMode::Combined, true, database, &table);
  Outcome second = count(Method::Database, {two}, CountMode::Combined, true, database, &table);
  EXPECT_EQ(second.rows, (Rows{{"alpha", "1"}, {"beta", "1"}, {"gamma", "1"}}));
  EXPECT_EQ(second.caption, "Results - Word Count: 1");
}

// Three unusable databases are tried: a path that does not exist, a SQLite file whose only table
// is "other", and a text file. The same workbook is passed twice, yet each run gives one report,
// because the run stops at the first failure instead of reporting per workbook.
TEST(SortingDB, AnUnusableDatabaseGivesOneReportAndStops) {
  std::string dir = testing::makeTempFolder();
  std::string workbookPath = dir + "/w.xlsx";
  testing::writeTextXlsx(workbookPath, {{"word"}});
  std::string noTable = dir + "/empty.mdb";
  // sqlite3_open creates the file here, so the database exists but lacks the table the count
  // needs.
  sqlite3* db = nullptr;
  sqlite3_open(noTable.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::string notADatabase = dir + "/junk.mdb";
  std::ofstream(notADatabase) << "this is no database at all, just some text that goes on";
  for (const std::string& path : {dir + "/missing.mdb", noTable, notADatabase}) {
    Outcome run =
        count(Method::Database, {workbookPath, workbookPath}, CountMode::PerFile, true, path);
    EXPECT_TRUE(run.rows.empty());
    ASSERT_EQ(run.reports.size(), 1u) << path;
    EXPECT_EQ(run.reports[0].procedure, "Sorting.SortingDB");
    // The report must carry exactly this step number, along with the DatabaseUnusable kind and the
    // database path as its file.
    EXPECT_EQ(run.reports[0].step, 108);
    EXPECT_EQ(run.reports[0].kind, core::FailureKind::DatabaseUnusable);
    EXPECT_EQ(run.reports[0].file, path);
  }
  // SQLite's default open mode creates a missing file. The run must open the database without
  // creating it.
  EXPECT_FALSE(fs::exists(dir + "/missing.mdb")) << "a missing database must not be created";
}

TEST(DataFolder, FirstStartMakesItLaterStartsKeepIt) {
  std::string base = testing::makeTempFolder();
  CreateTarnwellFolder(base);
  CreateLexitallyFolder(base);
  CopyTemplateDatabase(base, LEXITALLY_BIN_DIR);
  std::string database = WorkingDatabasePath(base);
  EXPECT_EQ(database, base + "/Tarnwell/Lexitally/dbData.mdb");
  ASSERT_TRUE(fs::exists(database));
  EXPECT_EQ(fs::file_size(database),
            fs::file_size(std::string(LEXITALLY_BIN_DIR) + "/dbBlank.mdb"));

  // A working database that differs from the template is never replaced.
  std::ofstream(database, std::ios::app) << "changed";
  // The file is larger than the template after the append. Repeating all three setup calls must
  // leave that size unchanged.
  auto size = fs::file_size(database);
  CreateTarnwellFolder(base);
  CreateLexitallyFolder(base);
  CopyTemplateDatabase(base, LEXITALLY_BIN_DIR);
  EXPECT_EQ(fs::file_size(database), size);

  // An empty file, left by a copy the disk or a crash cut short, holds nothing to keep: the
  // template is copied again, and the method works with it.
  fs::resize_file(database, 0);
  // The file was cut to zero bytes. A single copy call restores the template's size, and a count
  // then works on the restored file.
  CopyTemplateDatabase(base, LEXITALLY_BIN_DIR);
  EXPECT_EQ(fs::file_size(database),
            fs::file_size(std::string(LEXITALLY_BIN_DIR) + "/dbBlank.mdb"));
  std::string book = testing::makeTempFolder() + "/w.xlsx";
  testing::writeTextXlsx(book, {{"word"}});
  EXPECT_EQ(count(Method::Database, {book}, CountMode::Combined, true, database).rows,
            (Rows{{"word", "1"}}));

  // No template: the copy fails with a reason, and nothing half-made is left.
  std::string other = testing::makeTempFolder();
  // This folder has no dbBlank.mdb, because the template folder argument is the data base itself.
  // The copy throws std::system_error, and the folder DataFolderPath returns must stay empty.
  CreateTarnwellFolder(other);
  CreateLexitallyFolder(other);
  EXPECT_THROW(CopyTemplateDatabase(other, other), std::system_error);
  EXPECT_TRUE(fs::is_empty(DataFolderPath(other)));
}

TEST(DataFolder, FollowsXdgDataHome) {
  // The old value is copied into saved because setenv may invalidate the pointer getenv returned.
  // A failed EXPECT does not return early, so the variable is always restored or unset for later
  // tests.
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/somewhere/data", 1);
  EXPECT_EQ(DataFolderBase(), "/somewhere/data");
  // The working path is the base followed by /Tarnwell/Lexitally/dbData.mdb.
  EXPECT_EQ(WorkingDatabasePath(DataFolderBase()), "/somewhere/data/Tarnwell/Lexitally/dbData.mdb");
  if (old) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// Runs killed at many moments, in the middle of reading, inserting and committing, must
// each leave a database that the next run uses normally, with correct results.
TEST(SortingDB, AKilledRunLeavesAUsableDatabase) {
  std::string dir = testing::makeTempFolder();
  std::string database = WorkingDatabasePath(freshDataFolder());
  std::vector<std::string> files;
  // Four workbooks of 3000 rows each. Every first cell holds 12 three-letter words whose middle
  // letter is (r*7 + k*3 + w) % 26 from 'a'. For example, w=0, r=0, k=1 gives 3, so "wdx". The
  // second cell is always the same three words.
  for (int w = 0; w < 4; ++w) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < 3000; ++r) {
      std::string text;
      for (int k = 0; k < 12; ++k)
        text += "w" + std::string(1, 'a' + (r * 7 + k * 3 + w) % 26) + "x ";
      rows.push_back({text, "Common words here"});
    }
    files.push_back(dir + "/big" + std::to_string(w) + ".xlsx");
    testing::writeTextXlsx(files.back(), rows);
  }
  // fullRun times the memory run and one database run together. It sets the range of moments at
  // which children are killed.
  auto started = std::chrono::steady_clock::now();
  Outcome expected = count(Method::Memory, files, CountMode::PerFile, true, database);
  count(Method::Database, files, CountMode::PerFile, true, database);
  auto fullRun = std::chrono::steady_clock::now() - started;

  // Attempt 0 kills the child at once, and attempt n sleeps n/12 of fullRun. For example, with
  // fullRun at 1.2 s, attempt 6 sleeps 0.6 s.
  for (int attempt = 0; attempt < 12; ++attempt) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      count(Method::Database, files, CountMode::PerFile, true, database);
      // _exit ends the child without running gtest's exit handlers or the parent's destructors a
      // second time.
      _exit(0);
    }
    std::this_thread::sleep_for(fullRun * attempt / 12);
    // SIGKILL gives the run no chance to finish or roll back, leaving the database as it was at
    // that moment.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
  }
  Outcome after = count(Method::Database, files, CountMode::PerFile, true, database);
  EXPECT_TRUE(after.reports.empty());
  EXPECT_EQ(after.rows, expected.rows);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

// Says to stop a given number of values into the workbook it is told of, and counts how
// often it is asked after that.
class StoppingProgress : public core::ProgressSink {
 public:
  // Counting starts only after the named workbook's Processing text has been seen. With after =
  // 5000, the first 5000 asks return true and the 5001st returns false. stopped_ is tested before
  // it is set, so the stopping ask is not counted in asksAfterStop.
  StoppingProgress(std::string workbook, int after)
      : workbook_(std::move(workbook)), left_(after) {}
  void setText(const std::string& text) override {
    // The match is on the bare file name as the run shows it. reading_ stays true for any later
    // workbook too.
    if (text == "Processing: " + workbook_) reading_ = true;
  }
  bool keepGoing() override {
    if (stopped_) ++asksAfterStop;
    if (reading_ && --left_ < 0) stopped_ = true;
    return !stopped_;
  }
  int asksAfterStop = 0;

 private:
  std::string workbook_;
  int left_;
  bool reading_ = false;
  bool stopped_ = false;
};

// Returns the row count of tbWords, or -1 when the query gives no row. It uses EXPECT rather than
// ASSERT because gtest's ASSERT needs a function that returns void.
std::int64_t storedWords(const std::string& database) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM tbWords", -1, &query, nullptr);
  std::int64_t n = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return n;
}

// A stop in the middle of a workbook's values: the caption stays, a combined run adds no
// rows, a per-file run keeps the workbooks it finished, the database keeps no words, and
// nothing more is read once the stop was asked for.
TEST(CountingMethods, AStopInsideAWorkbookEndsTheRunAtOnce) {
  std::string dir = testing::makeTempFolder();
  std::string database = WorkingDatabasePath(freshDataFolder());
  std::string small = dir + "/small.xlsx", big = dir + "/big.xlsx";
  testing::writeTextXlsx(small, {{"first words"}});
  // big has 20000 rows of three words. The stop comes 5000 values into it, so the last small.xlsx
  // is never reached.
  std::vector<std::vector<std::string>> rows(20000, {"many more words"});
  testing::writeTextXlsx(big, rows);
  for (Method method : {Method::Memory, Method::Database}) {
    for (CountMode mode : {CountMode::Combined, CountMode::PerFile}) {
      SCOPED_TRACE(std::string(method == Method::Memory ? "memory" : "database") +
                   (mode == CountMode::Combined ? ", combined" : ", per file"));
      results::ResultsTable table(mode == CountMode::PerFile ? results::ColumnSet::PerFile
                                                             : results::ColumnSet::Combined);
      // The row and caption are set before the run, so the test can check that a stopped run
      // leaves both as they were.
      table.appendRow(std::vector<std::string>{"earlier", "row", "1"});
      table.setFirstCaption("Results - Word Count: 1");
      StoppingProgress progress("big.xlsx", 5000);
      RecordingReports reports;
      auto provider = workbook::makeFileReaderProvider();
      RunContext context{*provider, table, &reports, &progress};
      CountRequest request{{small, big, small}, mode, [] { return true; }};
      // Both routines return false when the run was stopped.
      bool finished = method == Method::Database ? SortingDB(request, context, database)
                                                 : SortingText(request, context);
      EXPECT_FALSE(finished);
      EXPECT_EQ(progress.asksAfterStop, 0);
      EXPECT_TRUE(reports.reports.empty());
      EXPECT_EQ(table.captions[0], "Results - Word Count: 1");
      Rows got;
      for (const auto& r : table.rows)
        got.push_back(r.cells);
      Rows expected = {{"earlier", "row", "1"}};
      // Only per-file mode keeps rows: those of small.xlsx, which finished before the stop.
      if (mode == CountMode::PerFile) {
        expected.push_back({small, "first", "1"});
        expected.push_back({small, "words", "1"});
      }
      EXPECT_EQ(got, expected);
      if (method == Method::Database) {
        // A stopped database run leaves tbWords empty.
        EXPECT_EQ(storedWords(database), 0);
      }
    }
  }
}

// Records every question and address it is given, and answers every question with the one fixed
// answer.
class ScriptedPrompts : public core::ProviderPrompts {
 public:
  explicit ScriptedPrompts(bool answer) : answer_(answer) {}
  bool askYesNo(const std::string& text) override {
    asked.push_back(text);
    return answer_;
  }
  void openAddress(const std::string& address) override { opened.push_back(address); }
  std::vector<std::string> asked, opened;

 private:
  bool answer_;
};

// Keeps settings in a map. value returns nullopt for a key that was never set.
class MemorySettings : public core::SettingsStore {
 public:
  std::optional<std::string> value(const std::string& key) const override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setValue(const std::string& key, const std::string& v) override { values[key] = v; }
  std::map<std::string, std::string> values;
};

// A probe that always throws code 3706 with the not-found description. The tests use it as the
// probe for a provider that cannot be found.
const ConnectionProbe kMissing = [] {
  throw ProviderFailure(3706, "Provider cannot be found. It may not be properly installed.");
};

TEST(ProviderCheck, MissingProviderIsExplainedOnlyWhenAsked) {
  ScriptedPrompts yes(true);
  // A working probe passes. A failing one with the first argument true asks nothing.
  EXPECT_TRUE(CheckProvider(false, OpenTestConnection, yes));
  EXPECT_FALSE(CheckProvider(true, kMissing, yes));
  EXPECT_TRUE(yes.asked.empty());

  // With the first argument false, one question with exactly this text is asked. Answering yes
  // opens kDownloadPage2010 and then kDownloadPage2016, in that order.
  EXPECT_FALSE(CheckProvider(false, kMissing, yes));
  ASSERT_EQ(yes.asked.size(), 1u);
  EXPECT_EQ(yes.asked[0],
            "Error #3706: Provider cannot be found. It may not be properly installed.\r\n\r\n"
            "You are getting this error because:\r\n\r\n"
            "1. Microsoft Access is not installed on your computer.\r\n\r\n"
            "2. A set of Microsoft components to transfer data is not installed on your "
            "computer.\r\n\r\n"
            "You need to download and install Microsoft Access Database Engine 2010 or 2016 to "
            "solve this problem.\r\n\r\n"
            "Would you like me to open the Microsoft site now so you can do this?\r\n\r\n"
            "(If you have any further questions please email a screenshot of this error message "
            "to support@tarnwell.example)");
  EXPECT_EQ(yes.opened, (std::vector<std::string>{kDownloadPage2010, kDownloadPage2016}));

  ScriptedPrompts no(false);
  // Answering no still asks once but opens nothing.
  EXPECT_FALSE(CheckProvider(false, kMissing, no));
  EXPECT_EQ(no.asked.size(), 1u);
  EXPECT_TRUE(no.opened.empty());

  // Another kind of failure says nothing, even when not silent.
  ScriptedPrompts other(true);
  // Code 7 asks nothing. Code 1, whose description differs from the not-found text only in letter
  // case, asks once, so the question depends on the description, not the code.
  EXPECT_FALSE(CheckProvider(
      false, [] { throw ProviderFailure(7, "Out of memory"); }, other));
  EXPECT_FALSE(CheckProvider(
      false, [] { throw ProviderFailure(1, "the PROVIDER CANNOT BE FOUND"); }, other));
  EXPECT_EQ(other.asked.size(), 1u) << "the description alone makes it missing";
}

TEST(ProviderCheck, SelectionsAreSavedAndFallBackWithoutTheProvider) {
  MemorySettings settings;
  ScriptedPrompts prompts(false);
  CountMethodChoice choice{true, false};
  // Choosing the database with a working probe asks nothing. It saves "True" and "False" under
  // Option3 and Option4.
  SelectDatabaseMethod(choice, true, OpenTestConnection, prompts, settings);
  EXPECT_EQ(settings.values,
            (std::map<std::string, std::string>{{"Option3", "True"}, {"Option4", "False"}}));
  EXPECT_TRUE(prompts.asked.empty());

  choice = {false, true};
  // Choosing memory saves the reverse pair.
  SelectMemoryMethod(choice, settings);
  EXPECT_EQ(settings.values["Option3"], "False");
  EXPECT_EQ(settings.values["Option4"], "True");

  // Without the provider the database method cannot be chosen.
  choice = {true, false};
  // With a missing provider, the choice switches to memory. One question is asked, and the saved
  // pair stays the memory one.
  SelectDatabaseMethod(choice, false, kMissing, prompts, settings);
  EXPECT_FALSE(choice.database);
  EXPECT_TRUE(choice.memory);
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(settings.values["Option3"], "False");
  EXPECT_EQ(settings.values["Option4"], "True");
}

TEST(ProviderCheck, StoredTextsAndDefaults) {
  struct Case {
    const char* text;
    std::optional<bool> value;
  };
  // Letter case is ignored. Any number other than zero, including -1 and 2.5, gives true, and 0
  // gives false. Empty text, words other than true or false, "nan" and hex text give no value.
  const Case cases[] = {{"True", true},        {"false", false},     {"TRUE", true},
                        {"1", true},           {"0", false},         {"-1", true},
                        {"2.5", true},         {"", std::nullopt},   {"yes", std::nullopt},
                        {"nan", std::nullopt}, {"0x1", std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(TextToBoolean(c.text), c.value) << c.text;
  // The flag sets which key defaults to "1": Option3 when true, Option4 when false. The other key
  // defaults to "0".
  EXPECT_EQ(CountMethodDefault("Option3", true), "1");
  EXPECT_EQ(CountMethodDefault("Option4", true), "0");
  EXPECT_EQ(CountMethodDefault("Option3", false), "0");
  EXPECT_EQ(CountMethodDefault("Option4", false), "1");
}

}  // namespace
}  // namespace lexitally::engine
