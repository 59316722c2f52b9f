#include <algorithm>
#include <memory>

#include "engine/counting.h"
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

  void value(const workbook::CellValue& v) override {
    WorkbookWords::value(v);
    if (progress_ != nullptr && values() % kProgressEvery == 0) {
      // "i.j": the value's number and the number of its last token (the pieces between
      // its spaces, empty ones included).
      std::string text = workbook::textForm(v);
      std::size_t tokens = text.empty() ? 0 : std::count(text.begin(), text.end(), ' ') + 1;
      progress_->setText("Counting words for " + fileName_ + ", please wait... " +
                         std::to_string(values()) + "." + std::to_string(tokens));
    }
  }

 private:
  core::ProgressSink* progress_;
  std::string fileName_;
};

// Stores every occurrence of a workbook's words as a row of the table. Equal words go in
// one after another, in the order the table sorts them, which makes the engine's later
// grouping several times faster than rows in reading order would.
void insertOccurrences(WordTable& table, const WordTally& tally, int insertStep,
                       core::ProgressSink* progress) {
  auto entries = tally.ranked();
  auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    std::size_t n = std::min(a.word.size(), b.word.size());
    for (std::size_t i = 0; i < n; ++i) {
      char x = folded(a.word[i]), y = folded(b.word[i]);
      if (x != y) return x < y;
    }
    return a.word.size() != b.word.size() ? a.word.size() < b.word.size() : a.word < b.word;
  });
  try {
    std::uint64_t inserted = 0;
    for (const auto& entry : entries) {
      for (std::uint64_t k = 0; k < entry.count; ++k) {
        table.insert(entry.word);
        if (++inserted % kProgressEvery == 0) core::stopIfAsked(progress);
      }
    }
  } catch (const DatabaseError& e) {
    throw e.atStep(insertStep);
  }
}

void setProgress(core::ProgressSink* progress, double value, const std::string& text) {
  if (progress == nullptr) return;
  progress->setText(text);
  progress->setValue(value);
}

// Reads one workbook into the table; its words go in only when it was read whole.
void readIntoTable(WordTable& table, const std::string& path, const ReadSteps& steps,
                   int insertStep, core::StepRunner& runner, RunContext& context,
                   const CountRequest& request, std::size_t index) {
  ProgressingWords words(request.ignoreCase(), context.progress, FileNameFromPath(path));
  if (readWorkbook(
          path, steps, runner, context, words, [&] { words.finish(); }, index,
          request.files.size())) {
    insertOccurrences(table, words.tally, insertStep, context.progress);
  }
}

struct Group {
  std::string word;
  std::int64_t count;
};

std::vector<Group> groups(WordTable& table) {
  std::vector<Group> out;
  table.forEachGroup([&](std::string_view word, std::int64_t count) {
    out.push_back({std::string(word), count});
  });
  return out;
}

// SortingDB once its table is open and empty; core::RunStopped passes through.
void countThroughTable(WordTable* table, const CountRequest& request, RunContext& context,
                       core::StepRunner& runner) {
  core::ProgressSink* progress = context.progress;
  const std::size_t n = request.files.size();
  const double perWorkbook = 100.0 / static_cast<double>(n + 1);
  std::int64_t total = 0;
  try {
    if (request.mode == CountMode::Combined) {
      table->begin();
      for (std::size_t i = 0; i < n; ++i) {
        const std::string& path = request.files[i];
        setProgress(progress, perWorkbook, "Processing: " + FileNameFromPath(path));
        core::stopIfAsked(progress);
        readIntoTable(*table, path, kCombinedSteps, kCombinedInsertStep, runner, context, request,
                      i);
      }
      table->commit();
      setProgress(progress, perWorkbook, "Sorting words, please wait...");
      std::vector<Group> rows;
      if (runner.step(kCombinedQueryStep, [&] { rows = groups(*table); })) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
          if (progress != nullptr && k % kProgressEvery == 0) {
            setProgress(progress,
                        static_cast<double>(k + 1) * 100.0 / static_cast<double>(rows.size() + 1),
                        "Counting words, please wait... " + std::to_string(k + 1));
            core::stopIfAsked(progress);
          }
          std::string count = std::to_string(rows[k].count);
          std::string_view cells[] = {rows[k].word, count};
          context.results.appendRow(cells);
          total += rows[k].count;
        }
      }
    } else if (request.mode == CountMode::PerFile) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::string& path = request.files[i];
        std::string name = FileNameFromPath(path);
        setProgress(progress, perWorkbook, "Processing: " + name);
        core::stopIfAsked(progress);
        table->begin();
        // A database that failed here fails every later step the same way (after the same
        // wait, when another program holds it): one report, and the run ends.
        if (!runner.step(kPerFileEmptyStep, [&] { table->empty(); })) return;
        readIntoTable(*table, path, kPerFileSteps, kPerFileInsertStep, runner, context, request, i);
        table->commit();
        if (progress != nullptr) progress->setText("Sorting words, please wait...");
        std::vector<Group> rows;
        if (!runner.step(kPerFileQueryStep, [&] { rows = groups(*table); })) return;
        for (std::size_t k = 0; k < rows.size(); ++k) {
          // A workbook's rows are appended whole: no stop between them.
          if (progress != nullptr && k % kProgressEvery == 0) {
            progress->setText("Counting words for " + name + ", please wait... " +
                              std::to_string(k + 1));
          }
          std::string count = std::to_string(rows[k].count);
          std::string_view cells[] = {path, rows[k].word, count};
          context.results.appendRow(cells);
          total += rows[k].count;
        }
      }
    }
  } catch (const core::Failure& e) {
    // A failure of the database names its own step when it has one.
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
  if (!runner.step(kOpenStep, [&] { table = std::make_unique<WordTable>(databasePath, busyWait); }))
    return true;
  if (!runner.step(kEmptyStep, [&] { table->empty(); })) return true;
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
  // per-file run had finished.
  table->stopWhen({});
  runner.step(kEmptyStep, [&] {
    table->rollback();
    table->empty();
  });
  return false;
}

}  // namespace lexitally::engine
