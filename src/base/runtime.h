// The core's run time: a task pool whose threads may block on I/O, and a timer service.
//
// Waiting for a task never deadlocks: Task::get() runs a task that no worker has started yet on
// the waiting thread, and the pool grows a thread whenever work arrives and none is idle (up to a
// generous cap), so tasks that block on locks or sockets never starve the ones they wait for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/error.h"

namespace base {

namespace detail {

// One unit of work; whoever claims it first (a worker or a waiter) runs it.
class Job {
 public:
  virtual ~Job() = default;
  void run_if_unclaimed() {
    bool expected = false;
    if (claimed_.compare_exchange_strong(expected, true)) execute();
  }

 protected:
  virtual void execute() = 0;

 private:
  std::atomic<bool> claimed_{false};
};

template <class T>
class TaskJob final : public Job {
 public:
  explicit TaskJob(std::function<T()> fn) : fn_(std::move(fn)) {}

  void wait_done() {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_; });
  }
  bool done() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  T take() {
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return std::move(*value_);
  }

 protected:
  void execute() override {
    try {
      if constexpr (std::is_void_v<T>) {
        fn_();
      } else {
        value_.emplace(fn_());
      }
    } catch (...) {
      error_ = std::current_exception();
    }
    fn_ = nullptr;
    std::lock_guard lock(mutex_);
    done_ = true;
    done_cv_.notify_all();
  }

 private:
  std::function<T()> fn_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value_{};
  std::exception_ptr error_;
};

}  // namespace detail

// The handle of a spawned task. get() waits for the result (running the task here when no worker
// has started it) and rethrows the task's exception.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskJob<T>> job) : job_(std::move(job)) {}

  T get() {
    job_->run_if_unclaimed();
    job_->wait_done();
    return job_->take();
  }
  bool ready() const { return job_->done(); }
  bool valid() const { return job_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskJob<T>> job_;
};

class TaskPool {
 public:
  explicit TaskPool(size_t max_threads = 256);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts fn as a task. Throws base::Error once the pool has shut down.
  template <class F>
  auto spawn(F&& fn) -> Task<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto job = std::make_shared<detail::TaskJob<T>>(std::function<T()>(std::forward<F>(fn)));
    enqueue(job);
    return Task<T>(std::move(job));
  }

  // Starts fn as a detached task; its exceptions go to standard error as one line.
  void post(std::function<void()> fn);

  // Stops taking work, lets queued and running tasks finish, and joins every thread.
  void shutdown();

  size_t thread_count() const;

 private:
  void enqueue(std::shared_ptr<detail::Job> job);
  void worker();

  const size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::shared_ptr<detail::Job>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Runs fn(item) for every item with at most `at_a_time` running together; waits for all of them
// and rethrows the first failure in item order after every item has been handled.
template <class Item, class F>
void for_each_bounded(TaskPool& pool, const std::vector<Item>& items, size_t at_a_time, F fn) {
  if (items.empty()) return;
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(items.size());
  auto lane = [&] {
    for (size_t i = next++; i < items.size(); i = next++) {
      try {
        fn(items[i]);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  size_t lanes = std::min(std::max<size_t>(at_a_time, 1), items.size());
  std::vector<Task<void>> tasks;
  for (size_t k = 1; k < lanes; ++k) {
    try {
      tasks.push_back(pool.spawn(lane));
    } catch (const Error&) {
      break;  // the lanes already running, and this one, handle every item
    }
  }
  lane();
  for (auto& t : tasks) t.get();
  for (auto& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

// Runs functions at points in time without a thread per timer: one thread waits for the earliest
// deadline and hands each due function to the pool.
class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  explicit Timers(TaskPool& pool);
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  Id at(Clock::time_point when, std::function<void()> fn);
  Id after(std::chrono::milliseconds delay, std::function<void()> fn);

  // True when the timer was still waiting and will now never run.
  bool cancel(Id id);

  // Drops every waiting timer and stops the timer thread.
  void shutdown();

  size_t pending() const;

 private:
  void loop();

  TaskPool& pool_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::pair<Id, std::function<void()>>> due_;
  std::map<Id, Clock::time_point> index_;
  Id next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

// The pool and the timers together, shut down in the right order.
class Runtime {
 public:
  explicit Runtime(size_t max_threads = 256) : pool_(max_threads), timers_(pool_) {}
  ~Runtime() { shutdown(); }
  TaskPool& pool() { return pool_; }
  Timers& timers() { return timers_; }
  void shutdown() {
    timers_.shutdown();
    pool_.shutdown();
  }

 private:
  TaskPool pool_;
  Timers timers_;
};

}  // namespace base
