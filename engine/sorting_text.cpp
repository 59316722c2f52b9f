#include <cstdio>
#include <memory>

#include "engine/counting.h"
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
                       bool stoppable) {
  std::uint64_t total = 0;
  auto entries = tally.ranked();
  std::size_t k = 0;
  for (const auto& entry : entries) {
    char number[24];
    int digits =
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(entry.count));
    std::string_view count(number, static_cast<std::size_t>(digits));
    if (path != nullptr) {
      std::string_view cells[] = {*path, entry.word, count};
      context.results.appendRow(cells);
    } else {
      std::string_view cells[] = {entry.word, count};
      context.results.appendRow(cells);
    }
    total += entry.count;
    if (context.progress != nullptr && ++k % 4096 == 0) {
      context.progress->setValue(static_cast<double>(k) * 100.0 /
                                 static_cast<double>(entries.size()));
      if (stoppable) core::stopIfAsked(context.progress);
    }
  }
  return total;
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
  const std::size_t n = request.files.size();
  if (request.mode == CountMode::Combined) {
    WordTally all;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& path = request.files[i];
      if (context.progress != nullptr) {
        context.progress->setText("Processing: " + FileNameFromPath(path));
        core::stopIfAsked(context.progress);
      }
      WorkbookWords words(Separators::SpaceAndCarriageReturn, request.ignoreCase());
      // Words reach the run's tally once the workbook was read (up to its damage, if any). Tallying
      // into a small table of the workbook's own and merging after is faster than one big table.
      if (readWorkbook(
              path, kCombinedSteps, runner, context, words, [&] { words.finish(); }, i, n)) {
        all.addAll(words.tally);
      }
    }
    runner.step(kEmitCombinedStep, [&] { total += emitRows(all, nullptr, context, true); });
  } else if (request.mode == CountMode::PerFile) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& path = request.files[i];
      if (context.progress != nullptr) {
        context.progress->setText("Processing: " + FileNameFromPath(path));
        core::stopIfAsked(context.progress);
      }
      // Each workbook's words live only as long as its own pass.
      auto words =
          std::make_unique<WorkbookWords>(Separators::SpaceAndCarriageReturn, request.ignoreCase());
      if (readWorkbook(
              path, kPerFileSteps, runner, context, *words, [&] { words->finish(); }, i, n)) {
        runner.step(kEmitPerFileStep,
                    [&] { total += emitRows(words->tally, &path, context, false); });
      }
    }
  }
  runner.step(kCaptionStep, [&] {
    context.results.setFirstCaption(kResultsCaptionPrefix + std::to_string(total));
  });
}

}  // namespace

}  // namespace lexitally::engine
