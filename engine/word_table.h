#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lexitally::engine {

// The working database failed; file() names it.
class DatabaseError : public core::Failure {
 public:
  DatabaseError(const std::string& description, const std::string& path)
      : core::Failure(core::FailureKind::DatabaseUnusable, description, path) {}
};

// The working database's table of word occurrences. Words group and order without
// regard to letter case, as the table's column compares them.
class WordTable {
 public:
  static constexpr std::size_t kMaxWordLength = 255;
  static constexpr std::size_t kRowsPerInsert = 64;

  // How long a statement waits for another program that holds the database.
  static constexpr std::chrono::milliseconds kBusyWait{2000};

  // Opens an existing working database and checks that it holds the table.
  // Throws DatabaseError naming the file and the reason.
  explicit WordTable(const std::string& path, std::chrono::milliseconds busyWait = kBusyWait);
  ~WordTable();
  WordTable(const WordTable&) = delete;
  WordTable& operator=(const WordTable&) = delete;

  // A run holds the database alone, from emptying the table to reading its groups, so
  // that another program's run can neither add to nor read this one's rows: it waits
  // for the busy timeout and then fails as "in use by another program".
  // beginRun() takes the database and empties the table; finishRun() keeps the rows and
  // lets the database go.
  void beginRun();
  void finishRun();
  // Ends a run that failed part-way: its rows go, and the table is left empty rather than
  // holding what the failed run stored. Never throws; the destructor does it for a run
  // still open.
  void abandonRun() noexcept;
  // Empties the table within the run (before each workbook counted on its own).
  void empty();

  // While `stop` is set and answers true, every statement breaks off within moments and
  // throws core::RunStopped: a long grouping query stops as quickly as the inserts do.
  // abandonRun() clears it first, so that the rollback itself is never broken off.
  void stopWhen(std::function<bool()> stop);

  // Inserts `times` occurrences of a word, cut to kMaxWordLength characters. Rows of
  // successive words share statements: the table keeps referring to the word until
  // flush(), so the caller keeps it alive until then.
  void insert(std::string_view word, std::uint64_t times);
  // Stores the rows insert() still holds back.
  void flush();

  // The grouping query: one call per group, fewest occurrences first, then by word.
  void forEachGroup(const std::function<void(std::string_view word, std::int64_t count)>& f);

  const std::string& path() const { return path_; }

 private:
  void exec(const char* sql);
  [[noreturn]] void fail(const std::string& what);
  void dropPending() noexcept;
  // Gives up the lock that the run kept after its transaction.
  void letGo() noexcept;

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* insertMany_ = nullptr;
  // Occurrences waiting for a statement of kRowsPerInsert rows.
  std::array<std::string_view, kRowsPerInsert> pending_;
  std::size_t pendingCount_ = 0;
  // No word stored since the table was emptied holds a capital letter: the words'
  // case-blind order is then plain byte order.
  bool noCapitals_ = true;
  std::function<bool()> stop_;
  bool running_ = false;  // between beginRun() and the end of the run
};

}  // namespace lexitally::engine
