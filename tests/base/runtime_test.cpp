/*
 * Runs work on a thread pool and on timers whose callbacks go to the pool. Results and exceptions
 * travel back through the task handle's get(), while latches and atomics let the tests observe
 * what ran, in what order and how much at once. Shutdown treats the two differently: queued pool
 * work is finished, pending timers are dropped, and both refuse new work afterwards.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace {

using namespace std::chrono_literals;

TEST(TaskPool, ResultsAndFailuresComeBackThroughGet) {
  base::TaskPool pool;
  auto ok = pool.spawn([] { return 42; });
  // The exception is thrown while the task runs and surfaces again in get() on the calling thread.
  auto bad = pool.spawn([]() -> int { throw base::Error("nope"); });
  EXPECT_EQ(ok.get(), 42);
  try {
    bad.get();
    FAIL();
  } catch (const base::Error& e) {
    EXPECT_EQ(e.text(), "nope");
  }
}

TEST(TaskPool, TasksWaitingForTheirOwnSubtasksNeverDeadlock) {
  // A one-thread pool: every outer task waits for inner tasks it spawned.
  base::TaskPool pool(1);
  std::vector<base::Task<int>> outer;
  for (int i = 0; i < 8; ++i) {
    outer.push_back(pool.spawn([&pool, i] {
      std::vector<base::Task<int>> inner;
      for (int k = 0; k < 4; ++k) inner.push_back(pool.spawn([i, k] { return i * 10 + k; }));
      int sum = 0;
      for (auto& t : inner) sum += t.get();
      return sum;
    }));
  }
  // Each outer task sums i * 10 + k for k = 0 to 3, which is i * 40 + 6; for i = 3 that is 126.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outer[i].get(), i * 40 + 6);
}

TEST(TaskPool, GrowsWhenEveryThreadIsBlocked) {
  // Four tasks that can only finish together: a pool that did not grow would hang.
  base::TaskPool pool;
  // No task gets past the latch until four threads stand in it, so at least three are pool threads
  // even if the caller of get() runs one.
  std::latch all(4);
  std::vector<base::Task<void>> tasks;
  for (int i = 0; i < 4; ++i) tasks.push_back(pool.spawn([&] { all.arrive_and_wait(); }));
  for (auto& t : tasks) t.get();
  EXPECT_GE(pool.thread_count(), 3u);
}

TEST(TaskPool, BoundedLoopRunsAtMostNAtATimeAndReportsTheFirstFailure) {
  base::TaskPool pool;
  std::atomic<int> running{0}, peak{0}, done{0};
  std::vector<int> items(40);
  for (int i = 0; i < 40; ++i) items[i] = i;
  EXPECT_THROW(base::for_each_bounded(pool, items, 4,
                                      [&](int i) {
                                        int now = ++running;
                                        int p = peak.load();
                                        // Raises peak to now unless another thread already stored
                                        // more; a failed exchange reloads p, so the comparison is
                                        // repeated with the fresh value.
                                        while (now > p && !peak.compare_exchange_weak(p, now)) {
                                        }
                                        std::this_thread::sleep_for(1ms);
                                        --running;
                                        // Counted before the throw, so 40 means that items after a
                                        // failing one still ran.
                                        ++done;
                                        if (i == 7 || i == 30)
                                          throw base::Error("item " + std::to_string(i));
                                      }),
               base::Error);
  EXPECT_EQ(done.load(), 40);
  EXPECT_LE(peak.load(), 4);
  try {
    base::for_each_bounded(pool, items, 4, [](int i) {
      if (i == 7 || i == 30) throw base::Error("item " + std::to_string(i));
    });
  } catch (const base::Error& e) {
    // Items 7 and 30 both fail; the one reported is the earlier in the list.
    EXPECT_EQ(e.text(), "item 7");
  }
}

TEST(TaskPool, ShutdownFinishesQueuedWorkAndRefusesNew) {
  base::TaskPool pool(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i)
    pool.post([&] {
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  // Returns only after the 20 queued tasks have run, though two threads can't have finished them
  // by then.
  pool.shutdown();
  EXPECT_EQ(ran.load(), 20);
  EXPECT_THROW(pool.spawn([] {}), base::Error);
}

TEST(Timers, RunInDeadlineOrderAndCancelledOnesNever) {
  // One worker: timers that fall due together on a slow machine run in the order handed over.
  base::Runtime rt(1);
  std::mutex m;
  std::vector<int> order;
  std::latch fired(3);
  // Copies n into the callback but refers to the mutex, list and latch, which must outlive the
  // timers.
  auto note = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lock(m);
        order.push_back(n);
      }
      // Counting down after the push means that the list is complete once wait() returns.
      fired.count_down();
    };
  };
  rt.timers().after(30ms, note(3));
  auto cancelled = rt.timers().after(10ms, note(99));
  rt.timers().after(20ms, note(2));
  rt.timers().after(0ms, note(1));
  EXPECT_TRUE(rt.timers().cancel(cancelled));
  // A second cancel finds nothing left to cancel and returns false.
  EXPECT_FALSE(rt.timers().cancel(cancelled));
  fired.wait();
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Timers, ManyTimersUseOneThreadAndShutdownDropsThem) {
  base::Runtime rt;
  size_t before = rt.pool().thread_count();
  std::atomic<int> ran{0};
  // An hour is far beyond the test's run time, so these timers stay pending until shutdown.
  for (int i = 0; i < 1000; ++i) rt.timers().after(1h, [&] { ++ran; });
  EXPECT_EQ(rt.timers().pending(), 1000u);
  EXPECT_EQ(rt.pool().thread_count(), before);
  rt.shutdown();
  EXPECT_EQ(rt.timers().pending(), 0u);
  EXPECT_EQ(ran.load(), 0);
  EXPECT_THROW(rt.timers().after(1ms, [] {}), base::Error);
}

}  // namespace
