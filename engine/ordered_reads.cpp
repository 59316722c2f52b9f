#include "engine/ordered_reads.h"

#include <atomic>
#include <chrono>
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

// How many times a reading may ask whether to go on before the asks are passed on.
constexpr std::uint64_t kAsksPerRecord = 1024;
// How long the calling thread waits for another thread's workbook before it asks the run's
// own progress whether to go on: a stop takes effect well within a tenth of a second.
constexpr std::chrono::milliseconds kStopPoll{20};

// Asked so many times whether to go on.
struct Asks {
  std::uint64_t times;
};
// One call a workbook's reading made on its sinks: a report, a progress value, a progress
// text, or asks whether to go on.
using Event = std::variant<core::ErrorReport, double, std::string, Asks>;

struct Item {
  std::vector<Event> events;
  bool done = false;
  WorkbookRead read;
  std::exception_ptr failure;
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
    halted_ = true;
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
      bool inTurn;
      {
        std::unique_lock lock(mutex_);
        if (front_ >= count_) return true;
        if (!claim(index, ignoreCase)) {
          if (!changed_.wait_for(lock, kStopPoll, [&] { return version_ != seen_; })) {
            // Another thread reads the workbook shown, and has nothing to say yet (it may
            // be opening a large one): the stop is asked here.
            lock.unlock();
            if (!ask()) throw core::RunStopped{};
          }
          continue;
        }
        inTurn = index == front_;
      }
      readItem(index, ignoreCase, inTurn);
    }
  }

 private:
  // Takes down one workbook's reports and progress for the calling thread to pass on in
  // turn. A workbook the calling thread reads in its turn has nothing to wait for: its
  // calls go straight through.
  class Log : public core::ReportSink, public core::ProgressSink {
   public:
    Log(Pipeline& pipeline, std::size_t index, bool inTurn)
        : pipeline_(pipeline), index_(index), inTurn_(inTurn) {}
    void report(const core::ErrorReport& report) override {
      if (inTurn_) return pipeline_.context_.reports->report(report);
      flush();
      pipeline_.record(index_, report);
    }
    void setValue(double percent) override {
      if (pipeline_.context_.progress == nullptr) return;
      if (inTurn_) return pipeline_.context_.progress->setValue(percent);
      flush();
      pipeline_.record(index_, percent);
    }
    void setText(const std::string& text) override {
      if (pipeline_.context_.progress == nullptr) return;
      if (inTurn_) return pipeline_.context_.progress->setText(text);
      flush();
      pipeline_.record(index_, text);
    }
    bool keepGoing() override {
      if (inTurn_) return pipeline_.ask();
      if (++asks_ % kAsksPerRecord == 0) flush();
      // On the calling thread, the earlier workbooks finish as soon as there is news of them.
      if (onCaller_ && pipeline_.version_.load(std::memory_order_relaxed) != pipeline_.seen_)
        pipeline_.catchUp();
      return !pipeline_.halted_.load(std::memory_order_relaxed);
    }
    // Passes on the asks not yet recorded.
    void flush() {
      if (asks_ == recorded_) return;
      if (pipeline_.context_.progress != nullptr) pipeline_.record(index_, Asks{asks_ - recorded_});
      recorded_ = asks_;
    }

   private:
    Pipeline& pipeline_;
    std::size_t index_;
    bool inTurn_;
    bool onCaller_ = std::this_thread::get_id() == pipeline_.caller_;
    std::uint64_t asks_ = 0;
    std::uint64_t recorded_ = 0;
  };

  // Lets a silent reading be stopped, and shows nothing of it.
  class StopOnly : public core::ProgressSink {
   public:
    explicit StopOnly(Pipeline& pipeline) : pipeline_(pipeline) {}
    bool keepGoing() override { return pipeline_.ask(); }

   private:
    Pipeline& pipeline_;
  };

  void record(std::size_t index, Event event) {
    {
      std::lock_guard lock(mutex_);
      std::vector<Event>& events = items_[index]->events;
      // Asks that follow asks are one entry, however long the workbook.
      Asks* last = events.empty() ? nullptr : std::get_if<Asks>(&events.back());
      if (auto* asks = std::get_if<Asks>(&event); asks != nullptr && last != nullptr) {
        last->times += asks->times;
      } else {
        events.push_back(std::move(event));
      }
      ++version_;
    }
    changed_.notify_all();
  }

  // Asks the run's progress whether to go on; on the calling thread only. Once it said
  // no, it is not asked again, and every reading is told to stop.
  bool ask() {
    if (stopAsked_) return false;
    if (context_.progress == nullptr || context_.progress->keepGoing()) return true;
    stopAsked_ = true;
    halted_ = true;
    return false;
  }

  // Called by a reading on the calling thread: the earlier workbooks finish here, in the
  // middle of a later one's reading. What goes wrong with them is theirs, not this
  // workbook's, so it waits for the run's own loop, and this reading is abandoned.
  void catchUp() {
    try {
      deliver();
    } catch (...) {
      failure_ = std::current_exception();
      ended_ = true;
    }
    if (ended_) {
      halted_ = true;
      throw core::RunStopped{};
    }
  }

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
      readItem(index, ignoreCase, false);
    }
  }

  void readItem(std::size_t index, bool ignoreCase, bool inTurn) {
    Item* item;
    {
      std::lock_guard lock(mutex_);
      item = items_[index].get();
    }
    Log log(*this, index, inTurn);
    RunContext context{context_.spreadsheets, context_.results,
                       context_.reports != nullptr ? &log : nullptr,
                       // Even a run that shows no progress has its readers ask now and
                       // then, for the calling thread to finish the workbooks before.
                       &log};
    WorkbookRead read;
    std::exception_ptr failure;
    try {
      read = steps_.read(index, ignoreCase, context);
      read.ignoreCase = ignoreCase;
      log.flush();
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

  // Passes on what a workbook did, as it did it; throws core::RunStopped when the run's
  // progress says to stop at one of its asks, as the workbook itself would have stopped.
  void replay(std::vector<Event>& events) {
    for (Event& event : events) {
      if (auto* report = std::get_if<core::ErrorReport>(&event)) {
        if (context_.reports != nullptr) context_.reports->report(*report);
      } else if (context_.progress == nullptr) {
        continue;
      } else if (auto* value = std::get_if<double>(&event)) {
        context_.progress->setValue(*value);
      } else if (auto* text = std::get_if<std::string>(&event)) {
        context_.progress->setText(*text);
      } else if (auto* asks = std::get_if<Asks>(&event)) {
        for (std::uint64_t k = 0; k < asks->times; ++k) {
          if (!ask()) throw core::RunStopped{};
        }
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
        fresh.swap(item->events);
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
          // Its reports and progress were passed on already.
          StopOnly stop(*this);
          RunContext silent{context_.spreadsheets, context_.results, nullptr, &stop};
          read = steps_.read(front_, false, silent);
          read.ignoreCase = false;
        }
      }
      bool goOn = steps_.finish(front_, read);
      item.reset();
      {
        std::lock_guard lock(mutex_);
        ++front_;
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
  // Counts every change a waiting thread may await; changed with the mutex held.
  std::atomic<std::uint64_t> version_ = 0;
  bool guess_ = false;  // the letter case to read ahead with
  bool stopping_ = false;

  // The calling thread's own.
  const std::thread::id caller_;
  std::uint64_t seen_ = 0;
  bool started_ = false;
  bool frontIgnoreCase_ = false;
  bool delivering_ = false;
  bool ended_ = false;
  bool stopAsked_ = false;      // the run's progress said to stop
  std::exception_ptr failure_;  // what ended the run while a workbook was being read

  // Tells every reading to stop: the run was stopped or ended.
  std::atomic<bool> halted_ = false;

  std::thread helper_;
};

}  // namespace

bool ReadInListOrder(const CountRequest& request, RunContext& context, const WorkbookSteps& steps) {
  Pipeline pipeline(request, context, steps);
  return pipeline.run();
}

}  // namespace lexitally::engine
