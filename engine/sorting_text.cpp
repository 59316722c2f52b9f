#include <cstdio>
#include <memory>

#include "engine/counting.h"
#include "engine/word_tally.h"
#include "engine/words.h"
#include "engine/workbook_pass.h"

namespace lexitally::engine {
namespace {

constexpr const char* kProcedure = "Sorting.SortingText";
// Step numbers of the in-memory method's reports.
constexpr ReadSteps kCombinedSteps{122, 126, 130, 132};
constexpr ReadSteps kPerFileSteps{318, 322, 326, 328};
constexpr int kEmitCombinedStep = 220;
constexpr int kEmitPerFileStep = 414;
constexpr int kCaptionStep = 456;

// The words of one workbook. A shared string is cut into words once, however many cells
// show it: its occurrences are counted and its words added that many times at the end.
class WorkbookWords : public workbook::ValueSink {
 public:
  explicit WorkbookWords(bool ignoreCase)
      : cutter_(Separators::SpaceAndCarriageReturn, ignoreCase) {}

  void value(const workbook::CellValue& v) override {
    switch (v.type) {
      case workbook::ValueType::Text:
        if (v.sharedIndex >= 0) {
          auto i = static_cast<std::size_t>(v.sharedIndex);
          if (i >= sharedCounts_.size()) {
            sharedCounts_.resize(i + 1, 0);
            sharedTexts_.resize(i + 1);
          }
          if (sharedCounts_[i]++ == 0) sharedTexts_[i] = v.text;
          return;
        }
        cutter_.cut(v.text, [this](std::string_view w) { tally.add(w); });
        return;
      case workbook::ValueType::Number:
        if (numberHasNoLetters(v.number)) return;
        break;
      default:
        break;
    }
    text_.clear();
    workbook::appendTextForm(v, text_);
    cutter_.cut(text_, [this](std::string_view w) { tally.add(w); });
  }

  // Adds the words of the shared strings and of the other values to `target`; call once
  // every value was read, while the workbook is still open.
  void finish(WordTally& target) {
    for (std::size_t i = 0; i < sharedCounts_.size(); ++i) {
      std::uint64_t times = sharedCounts_[i];
      if (times == 0) continue;
      cutter_.cut(sharedTexts_[i], [&](std::string_view w) { target.add(w, times); });
    }
    if (&target != &tally) target.addAll(tally);
  }

  WordTally tally;

 private:
  WordCutter cutter_;
  std::vector<std::uint64_t> sharedCounts_;
  std::vector<std::string_view> sharedTexts_;
  std::string text_;
};

// Appends the rows of one pass; returns the sum of their counts.
std::uint64_t emitRows(const WordTally& tally, const std::string* path, RunContext& context) {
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
      context.progress->yield();
    }
  }
  return total;
}

}  // namespace

std::string FileNameFromPath(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SortingText(const CountRequest& request, RunContext& context) {
  StepRunner runner(kProcedure, context.reports);
  std::uint64_t total = 0;
  const std::size_t n = request.files.size();
  if (request.mode == CountMode::Combined) {
    WordTally all;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& path = request.files[i];
      if (context.progress != nullptr) {
        context.progress->setText("Processing: " + FileNameFromPath(path));
        context.progress->yield();
      }
      WorkbookWords words(request.ignoreCase());
      // Words reach the run's tally only once the whole workbook was read.
      readWorkbook(
          path, kCombinedSteps, runner, context, words, [&] { words.finish(all); }, i, n);
    }
    runner.step(kEmitCombinedStep, [&] { total += emitRows(all, nullptr, context); });
  } else if (request.mode == CountMode::PerFile) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& path = request.files[i];
      if (context.progress != nullptr) {
        context.progress->setText("Processing: " + FileNameFromPath(path));
        context.progress->yield();
      }
      // Each workbook's words live only as long as its own pass.
      auto words = std::make_unique<WorkbookWords>(request.ignoreCase());
      if (readWorkbook(
              path, kPerFileSteps, runner, context, *words, [&] { words->finish(words->tally); }, i,
              n)) {
        runner.step(kEmitPerFileStep, [&] { total += emitRows(words->tally, &path, context); });
      }
    }
  }
  runner.step(kCaptionStep, [&] {
    context.results.setFirstCaption(kResultsCaptionPrefix + std::to_string(total));
  });
}

}  // namespace lexitally::engine
