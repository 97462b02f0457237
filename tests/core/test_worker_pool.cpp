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

}  // namespace
