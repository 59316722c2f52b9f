#include "engine/workbook_pass.h"

#include <memory>

#include "workbook/read_stop.h"

namespace lexitally::engine {
namespace {

// Passes values on, asks before each whether to go on, and every so often moves the
// progress bar.
class ProgressingSink : public workbook::ValueSink {
 public:
  ProgressingSink(workbook::ValueSink& inner, core::ProgressSink& progress,
                  const workbook::WorkbookFile& book, std::size_t index, std::size_t count)
      : inner_(inner), progress_(progress), book_(book), index_(index), count_(count) {}

  void value(const workbook::CellValue& v) override { values(v, 1); }
  void readingFrom(const workbook::WorkbookFile& book) override { inner_.readingFrom(book); }
  void values(const workbook::CellValue& v, std::uint64_t times) override {
    // Between values, not only between workbooks: one huge workbook must stop as quickly.
    if (!progress_.keepGoing()) throw core::RunStopped{};
    inner_.values(v, times);
    if (++seen_ % kEvery == 0) {
      double fraction = (static_cast<double>(index_) + book_.readFraction()) /
                        static_cast<double>(count_ == 0 ? 1 : count_);
      progress_.setValue(fraction * 100.0);
    }
  }

 private:
  static constexpr std::size_t kEvery = 4096;
  workbook::ValueSink& inner_;
  core::ProgressSink& progress_;
  const workbook::WorkbookFile& book_;
  std::size_t index_;
  std::size_t count_;
  std::size_t seen_ = 0;
};

// The bar's value while workbooks are read: the share of them read so far, shown as each one
// ends. A run over many small workbooks never reaches a value inside one, so the bar moves
// between them.
void showShareRead(core::ProgressSink* progress, std::size_t read, std::size_t count) {
  if (progress == nullptr || count == 0) return;
  progress->setValue(static_cast<double>(read) * 100.0 / static_cast<double>(count));
}

}  // namespace

bool readWorkbook(const std::string& path, const ReadSteps& steps, core::StepRunner& runner,
                  RunContext& context, workbook::ValueSink& sink,
                  const std::function<void()>& whileOpen, std::size_t fileIndex,
                  std::size_t fileCount) {
  // A stop also breaks off the opening of a large workbook, before its first value.
  workbook::StopWhileReading stoppable(context.progress);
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
    core::StepRunner extractData(workbook::kExtractDataProcedure, context.reports);
    try {
      try {
        if (context.progress != nullptr) {
          ProgressingSink progressing(sink, *context.progress, *book, fileIndex, fileCount);
          workbook::ExtractData(*book, progressing);
        } else {
          workbook::ExtractData(*book, sink);
        }
      } catch (const core::Failure& e) {
        extractData.fail(workbook::kExtractDataCellStep, e);
      } catch (const std::exception& e) {
        extractData.fail(workbook::kExtractDataCellStep, e.what());
      }
      try {
        if (whileOpen) whileOpen();
      } catch (const core::Failure& e) {
        extractData.fail(workbook::kExtractDataCellStep, e);
      } catch (const std::exception& e) {
        extractData.fail(workbook::kExtractDataCellStep, e.what());
      }
    } catch (const core::RunStopped&) {
      runner.step(steps.quit, [&] { application->Quit(); });
      throw;
    }
  }
  runner.step(steps.quit, [&] { application->Quit(); });
  showShareRead(context.progress, fileIndex + 1, fileCount);
  return opened;
}

}  // namespace lexitally::engine
