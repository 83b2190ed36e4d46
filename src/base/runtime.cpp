/*
 * Runs queued jobs on threads that are started on demand, and turns deadlines into jobs for that
 * pool. A job goes from spawn() through enqueue() to a worker, which runs it without holding the
 * pool's mutex. One timer thread sleeps until the earliest deadline and then posts the function to
 * the pool. The timers hold a reference to the pool, so the pool must outlive them.
 */
#include "base/runtime.h"

#include <cstdio>
#include <system_error>

namespace base {

// A cap of 0 is raised to 1, since otherwise no worker could ever start.
TaskPool::TaskPool(size_t max_threads) : max_threads_(std::max<size_t>(max_threads, 1)) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::enqueue(std::shared_ptr<detail::Job> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) throw Error("the task pool has shut down");
  queue_.push_back(job);
  // The new job is already counted here. With one idle worker, the first job gives 1 > 1, so that
  // worker is notified; a second job arriving before it wakes gives 2 > 1 and starts a thread.
  if (queue_.size() > idle_ && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { worker(); });
    } catch (const std::system_error& e) {
      // Without a new thread the job waits for a busy worker; with no worker at all it would
      // never run, so it is taken back and the caller hears why.
      if (threads_.empty()) {
        // The mutex has been held since the push, so the last entry is still this job.
        queue_.pop_back();
        throw Error(std::string("couldn't start a task: ") + e.what());
      }
    }
  } else {
    work_cv_.notify_one();
  }
}

void TaskPool::post(std::function<void()> fn) {
  // The returned Task is dropped, so an exception left in the job would never be seen; the wrapper
  // prints it instead.
  spawn([fn = std::move(fn)] {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "background task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "background task failed\n");
    }
  });
}

void TaskPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The queue is checked before stopping_, so a worker leaves only once no work is queued.
    if (queue_.empty()) {
      if (stopping_) return;
      ++idle_;
      work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Does nothing when a waiter in Task::get() has already claimed the job.
    job->run_if_unclaimed();
    // Releases the job before locking again, so that destructors it triggers don't run under the
    // pool's mutex.
    job.reset();
    lock.lock();
  }
}

void TaskPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    work_cv_.notify_all();
  }
  // Queued tasks may still start others' waits; workers drain the queue before they leave.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      // The threads are joined outside the mutex because workers need it to finish. The next round
      // finds the list empty and ends the loop.
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();  // shutdown from inside a task: that worker leaves on its own
      } else {
        t.join();
      }
    }
    threads.clear();
  }
}

size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

// thread_ is declared last, so loop() starts only after the members it uses are built.
Timers::Timers(TaskPool& pool) : pool_(pool), thread_([this] { loop(); }) {}

Timers::~Timers() { shutdown(); }

Timers::Id Timers::at(Clock::time_point when, std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (stopping_) throw Error("the timer service has shut down");
  Id id = next_id_++;
  due_.emplace(when, std::make_pair(id, std::move(fn)));
  index_.emplace(id, when);
  // The new timer may be due before the one loop() is waiting for, so the wait must be
  // reconsidered.
  cv_.notify_all();
  return id;
}

Timers::Id Timers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return at(Clock::now() + delay, std::move(fn));
}

bool Timers::cancel(Id id) {
  std::lock_guard lock(mutex_);
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  // Several timers can share one time point; the id picks the right one among them.
  auto [lo, hi] = due_.equal_range(it->second);
  for (auto d = lo; d != hi; ++d) {
    if (d->second.first == id) {
      due_.erase(d);
      break;
    }
  }
  index_.erase(it);
  return true;
}

void Timers::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
    due_.clear();
    index_.clear();
    cv_.notify_all();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

size_t Timers::pending() const {
  std::lock_guard lock(mutex_);
  return due_.size();
}

void Timers::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    const auto when = first->first;  // the entry may be erased while we wait
    if (when > Clock::now()) {
      cv_.wait_until(lock, when);
      // Starts over instead of running the entry, because it may have been cancelled or an earlier
      // one added during the wait.
      continue;
    }
    auto fn = std::move(first->second.second);
    // Both entries go before the lock is released, so from here on cancel() returns false for this
    // timer.
    index_.erase(first->second.first);
    due_.erase(first);
    lock.unlock();
    try {
      // The pool throws once it has shut down; an exception leaving this thread would end the
      // process.
      pool_.post(std::move(fn));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "timer dropped: %s\n", e.what());
    }
    lock.lock();
  }
}

}  // namespace base
