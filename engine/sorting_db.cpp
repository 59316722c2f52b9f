#include <sys/statvfs.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>

#include "engine/counting.h"
#include "engine/ordered_reads.h"
#include "engine/word_table.h"
#include "engine/workbook_pass.h"
#include "engine/workbook_words.h"

namespace lexitally::engine {
namespace {

constexpr const char* kProcedure = "Sorting.SortingDB";
// Step numbers of the database method's reports.
constexpr int kOpenStep = 108;
constexpr int kEmptyStep = 110;
constexpr ReadSteps kCombinedSteps{124, 128, 134};
constexpr int kCombinedInsertStep = 150;
constexpr int kCombinedQueryStep = 190;
constexpr int kPerFileEmptyStep = 216;
constexpr ReadSteps kPerFileSteps{220, 224, 230};
constexpr int kPerFileInsertStep = 246;
constexpr int kPerFileQueryStep = 262;
constexpr int kCaptionStep = 306;

// How many rows pass between two progress updates.
constexpr std::uint64_t kProgressEvery = 4096;

// Tallies a workbook's words as its values stream in, saying which value it is at.
class ProgressingWords : public WorkbookWords {
 public:
  ProgressingWords(bool ignoreCase, core::ProgressSink* progress, std::string fileName)
      : WorkbookWords(Separators::SpaceOnly, ignoreCase),
        progress_(progress),
        fileName_(std::move(fileName)) {}

  // A block of repeated cells reaches the table as that many occurrences of its words:
  // the tally counts them, and insertOccurrences inserts each.
  void values(const workbook::CellValue& v, std::uint64_t times) override {
    std::uint64_t before = valueCount();
    WorkbookWords::values(v, times);
    if (progress_ != nullptr && before / kProgressEvery != valueCount() / kProgressEvery) {
      // "i.j": the value's number and the number of its last token (the pieces between
      // its spaces, empty ones included).
      std::string text = workbook::textForm(v);
      std::size_t tokens = text.empty() ? 0 : std::count(text.begin(), text.end(), ' ') + 1;
      progress_->setText("Counting words for " + fileName_ + ", please wait... " +
                         std::to_string(valueCount()) + "." + std::to_string(tokens));
    }
  }

 private:
  core::ProgressSink* progress_;
  std::string fileName_;
};

// The most rows one count may store: every occurrence is a row, so a small workbook that
// shows one long text in many cells would otherwise grow the database by gigabytes.
constexpr std::uint64_t kMaxRows = 50'000'000;
// What a row costs beyond its word: the record, its row id and its place on the page.
constexpr std::uint64_t kRowOverhead = 12;
// Room left free on the database's disk for everything else.
constexpr std::uint64_t kFreeSpaceReserve = 64ull << 20;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// What the rows of one count take, known before any is stored.
struct RowLoad {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};

RowLoad loadOf(const std::vector<WordTally::Entry>& entries) {
  RowLoad load;
  for (const auto& entry : entries) {
    std::uint64_t size = std::min(entry.word.size(), WordTable::kMaxWordLength) + kRowOverhead;
    load.rows = saturatingAdd(load.rows, entry.count);
    load.bytes = saturatingAdd(load.bytes, saturatingMultiply(entry.count, size));
  }
  return load;
}

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// Why a workbook's rows may not go into the table, or the empty text. `stored` is what the
// count holds already. The grouping query sorts every row of the count once more, in a
// temporary file of about the table's size, so the disk must hold that as well.
std::string refusal(const std::string& workbook, const RowLoad& load, const RowLoad& stored,
                    const std::string& databasePath) {
  std::uint64_t rows = saturatingAdd(stored.rows, load.rows);
  if (rows > kMaxRows) {
    std::string held =
        "The workbook \"" + workbook + "\" holds " + std::to_string(load.rows) + " words";
    if (stored.rows > 0) held += ", which would make " + std::to_string(rows) + " in this count";
    return held + ": the database method stores at most " + std::to_string(kMaxRows) +
           " in one count. Its words are left out; the Regular Text Method counts them.";
  }
  struct statvfs disk {};
  if (::statvfs(databasePath.c_str(), &disk) != 0) return {};
  std::uint64_t free = saturatingMultiply(disk.f_bavail, disk.f_frsize);
  std::uint64_t needed = saturatingAdd(
      saturatingAdd(load.bytes, saturatingAdd(stored.bytes, load.bytes)), kFreeSpaceReserve);
  if (needed > free) {
    return "The workbook \"" + workbook + "\" would need about " + megabytes(needed) +
           " on the disk of the working database \"" + databasePath + "\", which has " +
           megabytes(free) + " free. Its words are left out; the Regular Text Method counts them.";
  }
  return {};
}

// Stores every occurrence of a workbook's words as a row of the table. Equal words go in
// one after another, in the order the table sorts them, which makes the engine's later
// grouping several times faster than rows in reading order would.
void insertOccurrences(WordTable& table, std::vector<WordTally::Entry> entries, int insertStep,
                       core::ProgressSink* progress) {
  auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  auto before = [&](const WordTally::Entry& a, const WordTally::Entry& b) {
    std::size_t n = std::min(a.word.size(), b.word.size());
    for (std::size_t i = 0; i < n; ++i) {
      char x = folded(a.word[i]), y = folded(b.word[i]);
      if (x != y) return x < y;
    }
    return a.word.size() != b.word.size() ? a.word.size() < b.word.size() : a.word < b.word;
  };
  // Most words differ in their first eight folded bytes, which compare as one number
  // (each byte moved so that unsigned order is the order of `char`; a short word is
  // padded with the lowest value, so it never orders after a longer one it begins).
  struct Keyed {
    std::uint64_t prefix;
    const WordTally::Entry* entry;
  };
  constexpr std::uint8_t kSignFlip = std::numeric_limits<char>::is_signed ? 0x80 : 0;
  std::vector<Keyed> order;
  order.reserve(entries.size());
  for (const auto& entry : entries) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      std::uint8_t byte = i < entry.word.size()
                              ? static_cast<std::uint8_t>(
                                    static_cast<std::uint8_t>(folded(entry.word[i])) ^ kSignFlip)
                              : 0;
      prefix = prefix << 8 | byte;
    }
    order.push_back({prefix, &entry});
  }
  std::sort(order.begin(), order.end(), [&](const Keyed& a, const Keyed& b) {
    return a.prefix != b.prefix ? a.prefix < b.prefix : before(*a.entry, *b.entry);
  });
  try {
    std::uint64_t inserted = 0;
    for (const Keyed& keyed : order) {
      const WordTally::Entry& entry = *keyed.entry;
      // Many rows to a statement, and a look at the stop every few thousand rows.
      for (std::uint64_t left = entry.count; left > 0;) {
        std::uint64_t rows = std::min(left, kProgressEvery);
        table.insert(entry.word, rows);
        left -= rows;
        if ((inserted + rows) / kProgressEvery != inserted / kProgressEvery)
          core::stopIfAsked(progress);
        inserted += rows;
      }
    }
    table.flush();
  } catch (const DatabaseError& e) {
    throw e.atStep(insertStep);
  }
}

void setProgress(core::ProgressSink* progress, double value, const std::string& text) {
  if (progress == nullptr) return;
  progress->setText(text);
  progress->setValue(value);
}

// While workbooks are read, the bar shows the share of them read so far.
double shareRead(std::size_t read, std::size_t count) {
  return static_cast<double>(read) * 100.0 / static_cast<double>(count);
}

// Reads one workbook's words; they go into the table once it was read (up to its damage, if
// any), and only when the count can hold them.
WorkbookRead readWords(const CountRequest& request, std::size_t index, bool ignoreCase,
                       const ReadSteps& steps, RunContext& context) {
  const std::string& path = request.files[index];
  core::StepRunner runner(kProcedure, context.reports);
  ProgressingWords words(ignoreCase, context.progress, FileNameFromPath(path));
  WorkbookRead read;
  read.opened = readWorkbook(
      path, steps, runner, context, words, [&] { words.finish(); }, index, request.files.size());
  read.words = std::move(words.tally);
  return read;
}

// Stores a workbook's words that were read. `stored` is what the count holds so far.
void storeWords(WordTable& table, const std::string& path, const WorkbookRead& read, int insertStep,
                core::StepRunner& runner, core::ProgressSink* progress, RowLoad& stored) {
  if (!read.opened) return;
  auto entries = read.words.ranked();
  RowLoad load = loadOf(entries);
  if (std::string refused = refusal(path, load, stored, table.path()); !refused.empty()) {
    runner.fail(insertStep, refused);
    return;
  }
  insertOccurrences(table, std::move(entries), insertStep, progress);
  stored.rows += load.rows;
  stored.bytes = saturatingAdd(stored.bytes, load.bytes);
}

// The grouping query's rows, held until they are listed. A run can have hundreds of
// thousands of groups: their words share large blocks, and the rows grow block by block,
// so that holding them never takes twice their size while a vector moves.
class Groups {
 public:
  struct Row {
    const char* word;
    std::uint32_t size;
    std::int64_t count;
  };

  void add(std::string_view word, std::int64_t count) {
    if (capacity_ - used_ < word.size()) {
      capacity_ = std::max(kBlockSize, word.size());
      blocks_.push_back(std::make_unique<char[]>(capacity_));
      used_ = 0;
    }
    char* text = blocks_.back().get() + used_;
    std::copy(word.begin(), word.end(), text);
    used_ += word.size();
    rows_.push_back({text, static_cast<std::uint32_t>(word.size()), count});
  }
  std::size_t size() const { return rows_.size(); }
  std::string_view word(std::size_t k) const { return {rows_[k].word, rows_[k].size}; }
  std::int64_t count(std::size_t k) const { return rows_[k].count; }

 private:
  static constexpr std::size_t kBlockSize = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t capacity_ = 0;  // of the last block
  std::size_t used_ = 0;
  std::deque<Row> rows_;
};

Groups groups(WordTable& table) {
  Groups out;
  table.forEachGroup([&](std::string_view word, std::int64_t count) { out.add(word, count); });
  return out;
}

// SortingDB once its table is open and its run begun; core::RunStopped passes through.
// A failure ends the run with one report; the table's run is then abandoned.
void countThroughTable(WordTable* table, const CountRequest& request, RunContext& context,
                       core::StepRunner& runner) {
  core::ProgressSink* progress = context.progress;
  const std::size_t n = request.files.size();
  const double perWorkbook = 100.0 / static_cast<double>(n + 1);
  std::int64_t total = 0;
  try {
    if (request.mode == CountMode::Combined) {
      RowLoad stored;
      WorkbookSteps steps;
      steps.start = [&](std::size_t i) {
        setProgress(progress, shareRead(i, n), "Processing: " + FileNameFromPath(request.files[i]));
        core::stopIfAsked(progress);
        return true;
      };
      steps.read = [&](std::size_t i, bool ignoreCase, RunContext& reading) {
        return readWords(request, i, ignoreCase, kCombinedSteps, reading);
      };
      steps.finish = [&](std::size_t i, WorkbookRead& read) {
        storeWords(*table, request.files[i], read, kCombinedInsertStep, runner, progress, stored);
        return true;
      };
      ReadInListOrder(request, context, steps);
      setProgress(progress, perWorkbook, "Sorting words, please wait...");
      Groups rows;
      // The database is let go as soon as its groups are read, before they are listed.
      if (runner.step(kCombinedQueryStep, [&] {
            rows = groups(*table);
            table->finishRun();
          })) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
          if (progress != nullptr && k % kProgressEvery == 0) {
            setProgress(progress,
                        static_cast<double>(k + 1) * 100.0 / static_cast<double>(rows.size() + 1),
                        "Counting words, please wait... " + std::to_string(k + 1));
            core::stopIfAsked(progress);
          }
          std::string count = std::to_string(rows.count(k));
          std::string_view cells[] = {rows.word(k), count};
          context.results.appendRow(cells);
          total += rows.count(k);
        }
      } else {
        table->abandonRun();
      }
    } else if (request.mode == CountMode::PerFile) {
      WorkbookSteps steps;
      steps.start = [&](std::size_t i) {
        setProgress(progress, shareRead(i, n), "Processing: " + FileNameFromPath(request.files[i]));
        core::stopIfAsked(progress);
        // A database that failed here fails every later step the same way: one report,
        // and the run ends.
        return runner.step(kPerFileEmptyStep, [&] { table->empty(); });
      };
      steps.read = [&](std::size_t i, bool ignoreCase, RunContext& reading) {
        return readWords(request, i, ignoreCase, kPerFileSteps, reading);
      };
      steps.finish = [&](std::size_t i, WorkbookRead& read) {
        const std::string& path = request.files[i];
        std::string name = FileNameFromPath(path);
        RowLoad stored;
        storeWords(*table, path, read, kPerFileInsertStep, runner, progress, stored);
        if (progress != nullptr) progress->setText("Sorting words, please wait...");
        Groups rows;
        if (!runner.step(kPerFileQueryStep, [&] { rows = groups(*table); })) return false;
        for (std::size_t k = 0; k < rows.size(); ++k) {
          // A workbook's rows are appended whole: no stop between them.
          if (progress != nullptr && k % kProgressEvery == 0) {
            progress->setText("Counting words for " + name + ", please wait... " +
                              std::to_string(k + 1));
          }
          std::string count = std::to_string(rows.count(k));
          std::string_view cells[] = {path, rows.word(k), count};
          context.results.appendRow(cells);
          total += rows.count(k);
        }
        return true;
      };
      if (!ReadInListOrder(request, context, steps)) return;
      if (!runner.step(kPerFileQueryStep, [&] { table->finishRun(); })) return;
    } else {
      table->finishRun();
    }
  } catch (const core::Failure& e) {
    // A failure of the database names its own step when it has one.
    table->abandonRun();
    runner.fail(kEmptyStep, e);
    return;
  }
  runner.step(kCaptionStep, [&] {
    context.results.setFirstCaption(kResultsCaptionPrefix + std::to_string(total));
  });
}

}  // namespace

bool SortingDB(const CountRequest& request, RunContext& context, const std::string& databasePath,
               std::chrono::milliseconds busyWait) {
  core::StepRunner runner(kProcedure, context.reports);
  std::unique_ptr<WordTable> table;
  // Without its database the method can do nothing more: one report, and the run ends.
  // The same holds for a database another program's run holds: this run waits briefly,
  // is told it is in use, and stops. A run that stops after taking the database leaves
  // its table empty (the table's destructor sees to it).
  if (!runner.step(kOpenStep, [&] { table = std::make_unique<WordTable>(databasePath, busyWait); }))
    return true;
  if (!runner.step(kEmptyStep, [&] { table->beginRun(); })) return true;
  if (context.progress != nullptr) {
    core::ProgressSink* progress = context.progress;
    table->stopWhen([progress] { return !progress->keepGoing(); });
  }
  try {
    countThroughTable(table.get(), request, context, runner);
    return true;
  } catch (const core::RunStopped&) {
  }
  // A stopped run leaves nothing of its words behind, not even those of the workbooks a
  // per-file run had finished, nor the rows of a combined run stopped while they were
  // listed.
  table->abandonRun();
  return false;
}

}  // namespace lexitally::engine
