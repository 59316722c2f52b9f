#include "engine/workbook_pass.h"

#include <memory>

namespace lexitally::engine {
namespace {

// Passes values on, and every so often moves the progress bar and lets the caller's
// event loop run.
class ProgressingSink : public workbook::ValueSink {
 public:
  ProgressingSink(workbook::ValueSink& inner, ProgressSink& progress,
                  const workbook::WorkbookFile& book, std::size_t index, std::size_t count)
      : inner_(inner), progress_(progress), book_(book), index_(index), count_(count) {}

  void value(const workbook::CellValue& v) override {
    inner_.value(v);
    if (++seen_ % kEvery == 0) {
      double fraction = (static_cast<double>(index_) + book_.readFraction()) /
                        static_cast<double>(count_ == 0 ? 1 : count_);
      progress_.setValue(fraction * 100.0);
      progress_.yield();
    }
  }

 private:
  static constexpr std::size_t kEvery = 4096;
  workbook::ValueSink& inner_;
  ProgressSink& progress_;
  const workbook::WorkbookFile& book_;
  std::size_t index_;
  std::size_t count_;
  std::size_t seen_ = 0;
};

}  // namespace

bool readWorkbook(const std::string& path, const ReadSteps& steps, StepRunner& runner,
                  RunContext& context, workbook::ValueSink& sink,
                  const std::function<void()>& whileOpen, std::size_t fileIndex,
                  std::size_t fileCount) {
  std::unique_ptr<workbook::SpreadsheetApplication> application;
  if (!runner.step(steps.open,
                   [&] { application = workbook::OpenWorkbook(context.spreadsheets, path); })) {
    // Every later step of this workbook could only fail again: one report is enough.
    return false;
  }
  workbook::WorkbookFile* book = nullptr;
  bool opened =
      runner.step(steps.selectWorkbook, [&] { book = &workbook::SelectWorkbook(*application); });
  if (opened) {
    try {
      try {
        if (context.progress != nullptr) {
          ProgressingSink progressing(sink, *context.progress, *book, fileIndex, fileCount);
          workbook::ExtractData(*book, progressing);
        } else {
          workbook::ExtractData(*book, sink);
        }
      } catch (const workbook::ExtractFailure& e) {
        StepRunner(workbook::kExtractDataProcedure, context.reports).fail(e.step(), e.what());
      } catch (const MethodFailure&) {
        throw;
      } catch (const std::exception& e) {
        StepRunner(workbook::kExtractDataProcedure, context.reports).fail(104, e.what());
      }
      try {
        if (whileOpen) whileOpen();
      } catch (const MethodFailure&) {
        throw;
      } catch (const std::exception& e) {
        StepRunner(workbook::kExtractDataProcedure, context.reports).fail(104, e.what());
      }
    } catch (const MethodFailure&) {
      runner.step(steps.quit, [&] { application->Quit(); });
      throw;
    }
  }
  runner.step(steps.quit, [&] { application->Quit(); });
  return opened;
}

}  // namespace lexitally::engine
