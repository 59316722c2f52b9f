#include "app/background_run.h"

#include <QMetaObject>
#include <condition_variable>
#include <mutex>

namespace lexitally::app {
namespace {

// Rows travel to the window in batches of at most this many, or about this much text.
constexpr std::size_t kRowBatch = 4096;
constexpr std::size_t kBatchText = 1 << 20;

// The window's OK to a report, awaited by the worker.
struct Answer {
  std::mutex mutex;
  std::condition_variable_any answered;
  bool done = false;
};

}  // namespace

BackgroundRun::BackgroundRun(Handlers handlers, std::chrono::milliseconds interval)
    : handlers_(std::move(handlers)), interval_(interval) {}

BackgroundRun::~BackgroundRun() {
  // The jthread asks the work to stop and waits for it; a report waiting for its OK
  // gives up at the stop.
  stop();
  if (thread_.joinable()) thread_.join();
}

void BackgroundRun::post(std::function<void()> f) {
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void BackgroundRun::start(Work work, std::function<void(bool stopped)> done) {
  if (thread_.joinable()) thread_.join();  // the previous work has sent its last message
  thread_ = std::jthread(
      [this, work = std::move(work), done = std::move(done)](std::stop_token stop) mutable {
        Channel channel(*this, stop);
        bool finished = false;
        try {
          finished = work(channel);
        } catch (const core::RunStopped&) {
          finished = false;
        } catch (const std::exception& e) {
          // The work reports its own failures; this is only a last guard, so that a failure
          // cannot end the program.
          core::StepRunner("BackgroundRun", &channel).fail(0, e.what());
        }
        channel.flush(true);
        post([this, finished, done = std::move(done)] {
          if (thread_.joinable()) thread_.join();
          done(!finished);
        });
      });
}

void BackgroundRun::stop() {
  if (thread_.joinable()) thread_.request_stop();
}

void BackgroundRun::Channel::setValue(double percent) {
  value_ = percent;
  flush(false);
}

void BackgroundRun::Channel::setText(const std::string& text) {
  text_ = text;
  flush(false);
}

void RowBatch::append(std::span<const std::string_view> cells) {
  for (std::string_view cell : cells) {
    text += cell;
    cellEnds.push_back(text.size());
  }
  rowEnds.push_back(cellEnds.size());
}

void RowBatch::cells(std::size_t row, std::vector<std::string_view>& out) const {
  out.clear();
  std::size_t first = row == 0 ? 0 : rowEnds[row - 1];
  std::size_t start = first == 0 ? 0 : cellEnds[first - 1];
  for (std::size_t c = first; c < rowEnds[row]; ++c) {
    out.emplace_back(text.data() + start, cellEnds[c] - start);
    start = cellEnds[c];
  }
}

void BackgroundRun::Channel::appendRow(std::span<const std::string_view> cells) {
  rows_.append(cells);
  if (rows_.size() >= kRowBatch || rows_.text.size() >= kBatchText) flush(true);
}

void BackgroundRun::Channel::setFirstCaption(const std::string& caption) {
  flush(true);
  run_.post([run = &run_, caption] { run->handlers_.caption(caption); });
}

void BackgroundRun::Channel::report(const core::ErrorReport& report) {
  // Everything that happened before the failure is shown before its report.
  flush(true);
  auto answer = std::make_shared<Answer>();
  run_.post([run = &run_, report, answer] {
    run->handlers_.report(report);
    std::lock_guard lock(answer->mutex);
    answer->done = true;
    answer->answered.notify_all();
  });
  // A stopped run does not wait: the window may be gone, and the report only tells of the
  // unwinding.
  std::unique_lock lock(answer->mutex);
  answer->answered.wait(lock, stop_, [&] { return answer->done; });
}

void BackgroundRun::Channel::flush(bool now) {
  auto time = std::chrono::steady_clock::now();
  if (!now && time - sent_ < run_.interval_) return;
  sent_ = time;
  if (!rows_.empty()) {
    run_.post(
        [run = &run_, rows = std::move(rows_)]() mutable { run->handlers_.rows(std::move(rows)); });
    rows_ = RowBatch();
  }
  if (text_) {
    run_.post([run = &run_, text = *text_] { run->handlers_.text(text); });
    text_.reset();
  }
  if (value_) {
    run_.post([run = &run_, value = *value_] { run->handlers_.value(value); });
    value_.reset();
  }
}

}  // namespace lexitally::app
