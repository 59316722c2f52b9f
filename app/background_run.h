#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error_report.h"
#include "core/progress.h"
#include "results/results_table.h"

namespace lexitally::app {

// Result rows on their way from the worker to the window, kept as few allocations: the
// cells' texts one after the other, where each cell ends, and where each row's cells end.
struct RowBatch {
  std::string text;
  std::vector<std::size_t> cellEnds;
  std::vector<std::size_t> rowEnds;

  std::size_t size() const { return rowEnds.size(); }
  bool empty() const { return rowEnds.empty(); }
  void append(std::span<const std::string_view> cells);
  // The cells of row `row`, as views into the batch.
  void cells(std::size_t row, std::vector<std::string_view>& out) const;
};

// Runs the window's long commands (counting, folder scans, exports) one at a time on a
// worker thread, so the window repaints and answers while they work.
//
// The worker speaks to the window only through queued messages, handled in the order they
// were sent: progress (at most once per interval), result rows in batches, the caption, and
// error reports. A report is shown by the window while the worker waits for its OK, so a
// procedure still reports and then carries on with its next step. A stop is asked for with
// stop(); the work sees it at its next keepGoing() and unwinds. Destroying the object stops
// the work and waits for the worker to end; messages not yet handled are dropped then.
class BackgroundRun : public QObject {
  Q_OBJECT
 public:
  // What the window does with the worker's messages; each runs on the window's thread.
  struct Handlers {
    std::function<void(double percent)> value;
    std::function<void(const std::string& text)> text;
    std::function<void(RowBatch rows)> rows;
    std::function<void(const std::string& caption)> caption;
    // Shows the report and returns when the user has answered it.
    std::function<void(const core::ErrorReport& report)> report;
  };

  // The worker's side: the one progress sink, report sink and results sink that the work is
  // given. Used on the worker thread only.
  class Channel : public core::ProgressSink, public core::ReportSink, public results::ResultsSink {
   public:
    void setValue(double percent) override;
    void setText(const std::string& text) override;
    bool keepGoing() override { return !stop_.stop_requested(); }
    void report(const core::ErrorReport& report) override;
    void appendRow(std::span<const std::string_view> cells) override;
    void setFirstCaption(const std::string& caption) override;

   private:
    friend class BackgroundRun;
    Channel(BackgroundRun& run, std::stop_token stop) : run_(run), stop_(std::move(stop)) {}
    // Sends what is pending; `now` ignores the interval.
    void flush(bool now);

    BackgroundRun& run_;
    std::stop_token stop_;
    std::optional<double> value_;
    std::optional<std::string> text_;
    RowBatch rows_;
    std::chrono::steady_clock::time_point sent_{};
  };

  // The work returns true when it went to its end, false when it stopped early; a
  // core::RunStopped thrown out of it counts as stopped.
  using Work = std::function<bool(Channel& channel)>;

  // `interval` is how often, at most, progress is sent to the window.
  BackgroundRun(Handlers handlers, std::chrono::milliseconds interval);
  ~BackgroundRun() override;

  // Starts `work` on a new worker thread; `done` runs on the window's thread after the last
  // of the work's messages, with whether the work stopped early. Only one work at a time.
  void start(Work work, std::function<void(bool stopped)> done);
  // Asks the running work to stop; does nothing when none runs.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  // Queues `f` to run on the window's thread.
  void post(std::function<void()> f);

  Handlers handlers_;
  std::chrono::milliseconds interval_;
  std::jthread thread_;
};

}  // namespace lexitally::app
