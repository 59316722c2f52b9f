#include "engine/word_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "core/progress.h"

namespace lexitally::engine {

WordTable::WordTable(const std::string& path, std::chrono::milliseconds busyWait) : path_(path) {
  try {
    int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) fail("cannot be opened");
    sqlite3_busy_timeout(db_, static_cast<int>(busyWait.count()));
    // A scratch table: a killed run must leave a usable file, which the rollback journal
    // gives even without waiting for the disk; a lost power supply may only cost the words
    // of that run, which the next run deletes anyway.
    exec("PRAGMA journal_mode=TRUNCATE");
    exec("PRAGMA synchronous=OFF");
    // Deleted rows need not be overwritten: the table's words stay in the file between
    // runs anyway, and overwriting them would write every page of the last run's table to
    // the journal and back when the next run empties it.
    exec("PRAGMA secure_delete=OFF");
    // The grouping query's sorter keeps as much in memory as the cache may before it
    // writes a sorted run to a temporary file: a larger share makes it no faster on
    // millions of rows, as the inserts are no faster with more cache either.
    exec("PRAGMA cache_size=-4096");
    exec("PRAGMA threads=0");
    std::string many = "INSERT INTO tbWords VALUES (?1)";
    for (std::size_t i = 2; i <= kRowsPerInsert; ++i)
      many += ",(?" + std::to_string(i) + ")";
    if (sqlite3_prepare_v2(db_, "INSERT INTO tbWords VALUES (?1)", -1, &insert_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, many.c_str(), -1, &insertMany_, nullptr) != SQLITE_OK) {
      fail("has no usable word table tbWords");
    }
  } catch (...) {
    // No destructor runs for a constructor that throws; a failed open still made a
    // connection that must be closed.
    sqlite3_finalize(insert_);
    sqlite3_finalize(insertMany_);
    sqlite3_close(db_);
    throw;
  }
}

WordTable::~WordTable() {
  if (running_) abandonRun();
  sqlite3_finalize(insert_);
  sqlite3_finalize(insertMany_);
  sqlite3_close(db_);
}

void WordTable::fail(const std::string& what) {
  std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
  int code = db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_NOMEM;
  // An interrupted statement is a stop, not a failure.
  if (code == SQLITE_INTERRUPT && stop_) throw core::RunStopped{};
  if (stop_ && stop_()) throw core::RunStopped{};
  // Another program holding the file past the busy timeout is the one failure the user
  // can do something about; say so rather than which statement met it.
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    throw DatabaseError(
        "The working database \"" + path_ + "\" is in use by another program (" + reason + ").",
        path_);
  }
  throw DatabaseError("The working database \"" + path_ + "\" " + what + " (" + reason + ").",
                      path_);
}

void WordTable::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    fail(std::string("refused \"") + sql + "\"");
  }
}

void WordTable::beginRun() {
  // EXCLUSIVE: no other connection may even read until the run is over. The last run's
  // rows are deleted in a transaction of their own: the run's rows then take their pages
  // as free pages, where within one transaction the journal would first get a copy of
  // every page they take. The connection keeps its lock from one to the other
  // (locking_mode), so that no other program comes in between.
  exec("PRAGMA locking_mode=EXCLUSIVE");
  exec("BEGIN EXCLUSIVE");
  running_ = true;
  exec("DELETE FROM tbWords");
  exec("COMMIT");
  exec("BEGIN EXCLUSIVE");
  empty();
}

void WordTable::finishRun() {
  exec("COMMIT");
  running_ = false;
  letGo();
}

void WordTable::letGo() noexcept {
  // Back in the normal mode, the lock goes at the end of the next statement that reads.
  sqlite3_exec(db_, "PRAGMA locking_mode=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "SELECT 1 FROM tbWords LIMIT 1", nullptr, nullptr, nullptr);
}

void WordTable::abandonRun() noexcept {
  // Rolling back restores the file to its size before the run, however many rows the run
  // stored; the earlier run's rows it brings back are then deleted. A database that
  // another run took meanwhile is left to that run, which empties the table itself.
  // (A failed COMMIT may have rolled back already.) A stop must not break off the
  // rollback that undoes the stopped run.
  running_ = false;
  dropPending();
  stopWhen({});
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "PRAGMA locking_mode=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db_, "DELETE FROM tbWords", nullptr, nullptr, nullptr);
}

void WordTable::empty() {
  dropPending();
  exec("DELETE FROM tbWords");
  noCapitals_ = true;
}

void WordTable::dropPending() noexcept {
  pendingCount_ = 0;
}

void WordTable::stopWhen(std::function<bool()> stop) {
  stop_ = std::move(stop);
  if (!stop_) {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    return;
  }
  // Called every few thousand virtual machine instructions, well under a millisecond.
  sqlite3_progress_handler(
      db_, 4096, [](void* self) { return static_cast<WordTable*>(self)->stop_() ? 1 : 0; }, this);
}

void WordTable::insert(std::string_view word, std::uint64_t times) {
  if (word.size() > kMaxWordLength) word = word.substr(0, kMaxWordLength);
  if (noCapitals_ &&
      std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    noCapitals_ = false;
  for (; times > 0; --times) {
    pending_[pendingCount_++] = word;
    if (pendingCount_ < kRowsPerInsert) continue;
    pendingCount_ = 0;
    for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
      sqlite3_bind_text(insertMany_, static_cast<int>(i + 1), pending_[i].data(),
                        static_cast<int>(pending_[i].size()), SQLITE_STATIC);
    }
    int rc = sqlite3_step(insertMany_);
    sqlite3_reset(insertMany_);
    if (rc != SQLITE_DONE) fail("could not store a word");
  }
}

void WordTable::flush() {
  std::size_t count = std::exchange(pendingCount_, 0);
  for (std::size_t i = 0; i < count; ++i) {
    sqlite3_bind_text(insert_, 1, pending_[i].data(), static_cast<int>(pending_[i].size()),
                      SQLITE_STATIC);
    int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) fail("could not store a word");
  }
}

void WordTable::forEachGroup(
    const std::function<void(std::string_view word, std::int64_t count)>& f) {
  sqlite3_stmt* query = nullptr;
  // The column's case-blind comparison costs the sorter far more than byte order does.
  // Without capitals, the case-blind order is byte order. With them, the words grouped
  // and ordered by their small-letter forms give the same groups in the same order, and
  // the form that stands for a group is still that of its first row: the sorter keeps
  // equal rows in the order they were stored. That holds on one thread only, as helper
  // threads take the stored rows in turns. Without capitals equal rows are identical, so
  // the order they come in cannot show and a helper thread may sort.
  const char* sql =
      noCapitals_ ? "SELECT count(Word) AS WCount, Word FROM tbWords GROUP BY Word COLLATE BINARY "
                    "ORDER BY count(Word), Word COLLATE BINARY"
                  : "SELECT count(Word) AS WCount, Word FROM tbWords GROUP BY lower(Word) "
                    "ORDER BY count(Word), lower(Word)";
  if (sqlite3_prepare_v2(db_, sql, -1, &query, nullptr) != SQLITE_OK)
    fail("cannot group the words");
  sqlite3_limit(db_, SQLITE_LIMIT_WORKER_THREADS, noCapitals_ ? 1 : 0);
  int rc;
  while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
    int length = sqlite3_column_bytes(query, 1);
    std::int64_t count = sqlite3_column_int64(query, 0);
    try {
      f(std::string_view(text ? text : "", static_cast<std::size_t>(length)), count);
    } catch (...) {
      sqlite3_finalize(query);
      sqlite3_limit(db_, SQLITE_LIMIT_WORKER_THREADS, 0);
      throw;
    }
  }
  sqlite3_finalize(query);
  sqlite3_limit(db_, SQLITE_LIMIT_WORKER_THREADS, 0);
  if (rc != SQLITE_DONE) fail("cannot group the words");
}

}  // namespace lexitally::engine
