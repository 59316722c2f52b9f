#include <algorithm>
#include <charconv>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "engine/counting.h"
#include "engine/ordered_reads.h"
#include "engine/word_tally.h"
#include "engine/workbook_pass.h"
#include "engine/workbook_words.h"

namespace lexitally::engine {
namespace {

constexpr const char* kProcedure = "Sorting.SortingText";
// Step numbers of the in-memory method's reports.
constexpr ReadSteps kCombinedSteps{122, 126, 132};
constexpr ReadSteps kPerFileSteps{318, 322, 328};
constexpr int kEmitCombinedStep = 220;
constexpr int kEmitPerFileStep = 414;
constexpr int kCaptionStep = 456;

// Appends the rows of one pass; returns the sum of their counts. `stoppable` lets a stop
// cut the rows short (the caller drops what was appended); a per-file pass appends its
// rows whole.
std::uint64_t emitRows(const WordTally& tally, const std::string* path, RunContext& context,
                       bool stoppable, unsigned threads) {
  std::uint64_t total = 0;
  std::size_t k = 0;
  const std::size_t rows = tally.size();
  tally.rankInPieces(threads, [&](std::span<const WordTally::RankedRef> entries) {
    // The records lie all over the tally: they are fetched a few rows ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < std::min(kAhead, entries.size()); ++i)
      tally.prefetch(entries[i].ref);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& entry = entries[i];
      if (i + kAhead < entries.size()) tally.prefetch(entries[i + kAhead].ref);
      char number[24];
      std::uint64_t times = tally.countAt(entry.ref);
      auto end = std::to_chars(number, number + sizeof number, times).ptr;
      std::string_view count(number, static_cast<std::size_t>(end - number));
      std::string_view word = tally.wordOf(entry.ref);
      if (path != nullptr) {
        std::string_view cells[] = {*path, word, count};
        context.results.appendRow(cells);
      } else {
        std::string_view cells[] = {word, count};
        context.results.appendRow(cells);
      }
      total += times;
      if (context.progress != nullptr && ++k % 4096 == 0) {
        context.progress->setValue(static_cast<double>(k) * 100.0 / static_cast<double>(rows));
        if (stoppable) core::stopIfAsked(context.progress);
      }
    }
  });
  return total;
}

// Reads one workbook's words, the same in both modes.
WorkbookRead readWords(const CountRequest& request, std::size_t index, bool ignoreCase,
                       const ReadSteps& steps, RunContext& context) {
  core::StepRunner runner(kProcedure, context.reports);
  WorkbookWords words(Separators::SpaceAndCarriageReturn, ignoreCase);
  WorkbookRead read;
  // Words count once the workbook was read (up to its damage, if any).
  read.opened = readWorkbook(
      request.files[index], steps, runner, context, words, [&] { words.finish(); }, index,
      request.files.size());
  read.words = std::move(words.tally);
  // From here on its words are only walked (merged, lower-cased or ranked), never looked up:
  // a workbook waiting for its turn holds no look-up table.
  read.words.releaseIndex();
  return read;
}

void countIntoRows(const CountRequest& request, RunContext& context);

}  // namespace

std::string FileNameFromPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SortingText(const CountRequest& request, RunContext& context) {
  try {
    countIntoRows(request, context);
    return true;
  } catch (const core::RunStopped&) {
    return false;
  }
}

namespace {

// SortingText without the stop: core::RunStopped passes through.
void countIntoRows(const CountRequest& request, RunContext& context) {
  core::StepRunner runner(kProcedure, context.reports);
  std::uint64_t total = 0;
  auto showFile = [&](std::size_t i) {
    if (context.progress != nullptr) {
      context.progress->setText("Processing: " + FileNameFromPath(request.files[i]));
      core::stopIfAsked(context.progress);
    }
    return true;
  };
  if (request.mode == CountMode::Combined) {
    // Tallying each workbook in a small table of its own and merging after is faster than
    // one big table, and lets two workbooks be read at once.
    WordTally all;
    WorkbookSteps steps;
    steps.start = showFile;
    steps.read = [&](std::size_t i, bool ignoreCase, RunContext& reading) {
      return readWords(request, i, ignoreCase, kCombinedSteps, reading);
    };
    steps.finish = [&](std::size_t, WorkbookRead& read) {
      if (read.opened) all.addAll(read.words);
      return true;
    };
    ReadInListOrder(request, context, steps);
    // Every word is in: the ranking needs the room the look-up table takes, and what the
    // reading threads' heaps kept for the next workbook.
    all.releaseIndex();
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    // The ranking of a large list is shared with a second thread: the reading threads are
    // done by now.
    runner.step(kEmitCombinedStep, [&] { total += emitRows(all, nullptr, context, true, 2); });
  } else if (request.mode == CountMode::PerFile) {
    WorkbookSteps steps;
    steps.start = showFile;
    steps.read = [&](std::size_t i, bool ignoreCase, RunContext& reading) {
      return readWords(request, i, ignoreCase, kPerFileSteps, reading);
    };
    // Each workbook's words live only until its rows are out.
    steps.finish = [&](std::size_t i, WorkbookRead& read) {
      if (read.opened) {
        runner.step(kEmitPerFileStep,
                    [&] { total += emitRows(read.words, &request.files[i], context, false, 1); });
      }
      return true;
    };
    ReadInListOrder(request, context, steps);
  }
  runner.step(kCaptionStep, [&] {
    context.results.setFirstCaption(kResultsCaptionPrefix + std::to_string(total));
  });
}

}  // namespace

}  // namespace lexitally::engine
