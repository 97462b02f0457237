#include "core/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Every item runs once, on slots below Slots() that no two threads hold at the same time;
// two callers at once each get all their own items.
TEST(WorkerPool, RunsEveryItemOnceOnExclusiveSlots) {
  for (int threads : {0, 1, 2, 8}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    ASSERT_EQ(pool.Slots(), std::max(threads, 1));
    const auto loop = [&pool](int64_t count) {
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      std::vector<std::atomic<bool>> busy(static_cast<std::size_t>(pool.Slots()));
      std::atomic<bool> clash{false};
      pool.Run(count, [&](int64_t i, int slot) {
        if (slot < 0 || slot >= pool.Slots() || busy[static_cast<std::size_t>(slot)].exchange(true))
          clash = true;
        ++runs[static_cast<std::size_t>(i)];
        std::this_thread::yield();
        if (slot >= 0 && slot < pool.Slots())
          busy[static_cast<std::size_t>(slot)] = false;
      });
      EXPECT_FALSE(clash);
      for (const auto& r : runs)
        EXPECT_EQ(r.load(), 1);
    };
    loop(0);
    loop(1);
    loop(1000);
    std::thread other([&] { loop(777); });
    loop(555);
    other.join();
  }
}

// The first exception reaches the caller once the running items ended; items not started are
// skipped, and the pool serves the next loop as before.
TEST(WorkerPool, AThrowingItemEndsTheLoopAndReachesTheCaller) {
  WorkerPool pool(4);
  std::atomic<int> ran{0};
  // Slow items, so that the loop could not end before the throw is seen, however the threads
  // are scheduled.
  EXPECT_THROW(pool.Run(2000,
                        [&](int64_t i, int) {
                          ++ran;
                          if (i == 10)
                            throw std::runtime_error("item 10");
                          std::this_thread::sleep_for(std::chrono::microseconds(100));
                        }),
               std::runtime_error);
  EXPECT_LT(ran.load(), 2000);
  std::atomic<int64_t> sum{0};
  pool.Run(100, [&](int64_t i, int) { sum += i; });
  EXPECT_EQ(sum.load(), 4950);
}

// A task begun beside the caller's work runs once: on a pool thread while the caller goes on
// when the pool has one, in Finish on the caller otherwise. Its exception comes out of Finish,
// and a handle dropped without Finish still waits for its task.
TEST(WorkerPool, BegunTasksRunBesideTheCallerAndEndByFinish) {
  const auto caller = std::this_thread::get_id();
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    std::atomic<int> runs{0};
    std::atomic<bool> started{false};
    std::thread::id ranOn;
    WorkerPool::Background task = pool.Begin([&] {
      ranOn = std::this_thread::get_id();
      started = true;
      ++runs;
    });
    EXPECT_TRUE(task.Pending());
    // The caller's own loop meanwhile, on the same pool.
    std::atomic<int64_t> sum{0};
    pool.Run(1000, [&](int64_t i, int) { sum += i; });
    EXPECT_EQ(sum.load(), 499500);
    // A pool thread takes the task without Finish; alone, the caller has to run it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threads > 1 && !started && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(started.load(), threads > 1);
    task.Finish();
    EXPECT_FALSE(task.Pending());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(ranOn == caller, threads == 1);
    task.Finish();  // nothing pending: nothing happens
    EXPECT_EQ(runs.load(), 1);

    WorkerPool::Background failing =
        pool.Begin([] { throw std::runtime_error("the task failed"); });
    EXPECT_THROW(failing.Finish(), std::runtime_error);
    EXPECT_FALSE(failing.Pending());

    std::atomic<bool> done{false};
    {
      WorkerPool::Background dropped = pool.Begin([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
      });
    }
    EXPECT_TRUE(done.load());
  }
}

}  // namespace
