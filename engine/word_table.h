#pragma once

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

  // How long a statement waits for another program that holds the database.
  static constexpr std::chrono::milliseconds kBusyWait{2000};

  // Opens an existing working database and checks that it holds the table.
  // Throws DatabaseError naming the file and the reason.
  explicit WordTable(const std::string& path, std::chrono::milliseconds busyWait = kBusyWait);
  ~WordTable();
  WordTable(const WordTable&) = delete;
  WordTable& operator=(const WordTable&) = delete;

  void empty();
  // A pass runs in one transaction.
  void begin();
  void commit();
  // Undoes an open transaction; does nothing outside one.
  void rollback();

  // While `stop` is set and answers true, every statement breaks off within moments and
  // throws core::RunStopped: a long grouping query stops as quickly as the inserts do.
  void stopWhen(std::function<bool()> stop);

  // Inserts one occurrence, cut to kMaxWordLength characters.
  void insert(std::string_view word);

  // The grouping query: one call per group, fewest occurrences first, then by word.
  void forEachGroup(const std::function<void(std::string_view word, std::int64_t count)>& f);

  const std::string& path() const { return path_; }

 private:
  void exec(const char* sql);
  [[noreturn]] void fail(const std::string& what);

  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::function<bool()> stop_;
};

}  // namespace lexitally::engine
