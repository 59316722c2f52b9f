#include "engine/ordered_reads.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/workbook_pass.h"

namespace lexitally::engine {
namespace {

// How many workbooks past the one the user is shown may be in reading or wait, read: enough
// for both threads to stay busy, few enough that memory stays that of a few workbooks.
constexpr std::size_t kAhead = 2;

struct YieldEvent {};
// One call a workbook's reading made on its sinks: a report, a progress value, a progress
// text or a yield.
using Event = std::variant<ErrorReport, double, std::string, YieldEvent>;

struct Item {
  std::vector<Event> events;
  bool done = false;
  WorkbookRead read;
  std::exception_ptr failure;
};

// Thrown into a reading when the run ended early; nobody sees what it read.
class Abandoned : public MethodFailure {
 public:
  Abandoned() : MethodFailure(0, "the run ended") {}
};

WordTally lowerCased(const WordTally& words) {
  WordTally out;
  out.addLowerCased(words);
  return out;
}

class Pipeline {
 public:
  Pipeline(const CountRequest& request, RunContext& context, const WorkbookSteps& steps)
      : request_(request),
        context_(context),
        steps_(steps),
        count_(request.files.size()),
        items_(count_),
        caller_(std::this_thread::get_id()) {}

  ~Pipeline() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (helper_.joinable()) helper_.join();
  }

  bool run() {
    if (count_ == 0) return true;
    // The first workbook's turn comes at once; its letter case is the first guess for the
    // workbooks read ahead.
    deliver();
    if (ended_) return false;
    if (count_ > 1 && context_.spreadsheets.readsConcurrently()) {
      helper_ = std::thread([this] { helperLoop(); });
    }
    for (;;) {
      deliver();
      if (failure_) std::rethrow_exception(failure_);
      if (ended_) return false;
      std::size_t index;
      bool ignoreCase;
      {
        std::unique_lock lock(mutex_);
        if (front_ >= count_) return true;
        if (!claim(index, ignoreCase)) {
          changed_.wait(lock, [&] { return version_ != seen_; });
          continue;
        }
      }
      readItem(index, ignoreCase);
    }
  }

  void record(std::size_t index, Event event) {
    {
      std::lock_guard lock(mutex_);
      items_[index]->events.push_back(std::move(event));
      ++version_;
    }
    changed_.notify_all();
  }

  bool yielded(std::size_t index) {
    if (context_.progress != nullptr) record(index, YieldEvent{});
    if (std::this_thread::get_id() == caller_) {
      // Earlier workbooks finish here, in the middle of this one's reading; what goes wrong
      // with them is theirs, not this workbook's, so it waits for the run's own loop.
      try {
        deliver();
      } catch (...) {
        failure_ = std::current_exception();
        ended_ = true;
      }
      if (ended_) throw Abandoned();
    } else {
      std::lock_guard lock(mutex_);
      if (stopping_) throw Abandoned();
    }
    return !stopAsked_;
  }

 private:
  // Takes down one workbook's reports and progress for the calling thread to pass on in turn.
  class Log : public ReportSink, public ProgressSink {
   public:
    Log(Pipeline& pipeline, std::size_t index) : pipeline_(pipeline), index_(index) {}
    void report(const ErrorReport& report) override { pipeline_.record(index_, report); }
    void setValue(double percent) override {
      if (pipeline_.context_.progress != nullptr) pipeline_.record(index_, percent);
    }
    void setText(const std::string& text) override {
      if (pipeline_.context_.progress != nullptr) pipeline_.record(index_, text);
    }
    bool yield() override { return pipeline_.yielded(index_); }

   private:
    Pipeline& pipeline_;
    std::size_t index_;
  };

  // The next workbook to read, if one may be read now. Called with the mutex held.
  bool claim(std::size_t& index, bool& ignoreCase) {
    if (next_ >= count_ || next_ > front_ + kAhead) return false;
    index = next_++;
    items_[index] = std::make_unique<Item>();
    ignoreCase = guess_;
    return true;
  }

  void helperLoop() {
    for (;;) {
      std::size_t index;
      bool ignoreCase;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return stopping_ || next_ >= count_ || next_ <= front_ + kAhead; });
        if (stopping_ || !claim(index, ignoreCase)) return;
      }
      readItem(index, ignoreCase);
    }
  }

  void readItem(std::size_t index, bool ignoreCase) {
    Item* item;
    {
      std::lock_guard lock(mutex_);
      item = items_[index].get();
    }
    Log log(*this, index);
    RunContext context{context_.spreadsheets, context_.results,
                       context_.reports != nullptr ? &log : nullptr,
                       // Even a run that shows no progress has its readers stop by now and
                       // then, for the calling thread to finish the workbooks before.
                       &log};
    WorkbookRead read;
    std::exception_ptr failure;
    try {
      read = steps_.read(index, ignoreCase, context);
      read.ignoreCase = ignoreCase;
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      item->read = std::move(read);
      item->failure = failure;
      item->done = true;
      ++version_;
    }
    changed_.notify_all();
  }

  void replay(std::vector<Event>& events) {
    for (Event& event : events) {
      if (auto* report = std::get_if<ErrorReport>(&event)) {
        if (context_.reports != nullptr) context_.reports->report(*report);
      } else if (context_.progress == nullptr) {
        continue;
      } else if (auto* value = std::get_if<double>(&event)) {
        context_.progress->setValue(*value);
      } else if (auto* text = std::get_if<std::string>(&event)) {
        context_.progress->setText(*text);
      } else if (!context_.progress->yield()) {
        stopAsked_ = true;
      }
    }
  }

  // Passes on, on the calling thread, what the workbooks whose turn has come did so far, and
  // finishes those that were read.
  void deliver() {
    if (delivering_ || ended_) return;
    delivering_ = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{delivering_};
    for (;;) {
      if (front_ >= count_) return;
      if (!started_) {
        started_ = true;
        if (!steps_.start(front_)) {
          ended_ = true;
          return;
        }
        frontIgnoreCase_ = request_.ignoreCase();
        std::lock_guard lock(mutex_);
        guess_ = frontIgnoreCase_;
      }
      std::vector<Event> fresh;
      bool done;
      {
        std::lock_guard lock(mutex_);
        seen_ = version_;
        Item* item = items_[front_].get();
        if (item == nullptr) return;  // not claimed yet
        fresh.assign(std::make_move_iterator(item->events.begin() + replayed_),
                     std::make_move_iterator(item->events.end()));
        replayed_ = item->events.size();
        done = item->done;
      }
      replay(fresh);
      if (!done) return;
      std::unique_ptr<Item> item;
      {
        std::lock_guard lock(mutex_);
        item = std::move(items_[front_]);
      }
      if (item->failure) std::rethrow_exception(item->failure);
      WorkbookRead& read = item->read;
      if (read.ignoreCase != frontIgnoreCase_) {
        if (frontIgnoreCase_) {
          read.words = lowerCased(read.words);
          read.ignoreCase = true;
        } else {
          RunContext silent{context_.spreadsheets, context_.results, nullptr, nullptr};
          read = steps_.read(front_, false, silent);
          read.ignoreCase = false;
        }
      }
      bool goOn = steps_.finish(front_, read);
      item.reset();
      {
        std::lock_guard lock(mutex_);
        ++front_;
        replayed_ = 0;
        started_ = false;
        ++version_;
      }
      changed_.notify_all();
      if (!goOn) {
        ended_ = true;
        return;
      }
    }
  }

  const CountRequest& request_;
  RunContext& context_;
  const WorkbookSteps& steps_;
  const std::size_t count_;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by the mutex.
  std::vector<std::unique_ptr<Item>> items_;  // claimed and not yet finished
  std::size_t next_ = 0;                      // the next workbook to claim
  std::size_t front_ = 0;                     // the workbook the user is shown
  std::uint64_t version_ = 0;                 // counts every change a waiting thread may await
  bool guess_ = false;                        // the letter case to read ahead with
  bool stopping_ = false;

  // The calling thread's own.
  const std::thread::id caller_;
  std::uint64_t seen_ = 0;
  std::size_t replayed_ = 0;
  bool started_ = false;
  bool frontIgnoreCase_ = false;
  bool delivering_ = false;
  bool ended_ = false;
  std::exception_ptr failure_;           // what ended the run while a workbook was being read
  std::atomic<bool> stopAsked_ = false;  // a yield was answered with a request to stop

  std::thread helper_;
};

}  // namespace

bool ReadInListOrder(const CountRequest& request, RunContext& context, const WorkbookSteps& steps) {
  Pipeline pipeline(request, context, steps);
  return pipeline.run();
}

}  // namespace lexitally::engine
