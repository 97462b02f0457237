// WorkerPool: a fixed set of threads that run the items of a parallel loop with the calling
// thread.
//
// Run(count, task) calls task(i, slot) once for every i in [0, count) and returns when all
// have run. The caller works on its own loop too, so a pool of n threads starts n - 1 and a
// pool of one runs everything on the caller. Items are handed out in increasing order, one
// at a time, to whichever thread is free: nothing about the result may depend on which thread
// ran an item or when.
//
// `slot` tells apart the threads that run items of one Run at the same time: the caller is
// slot 0 and each pool thread that joins gets the next free one, all below Slots(). Scratch
// kept per slot is therefore never used by two threads at once.
//
// Several threads may call Run at the same time (the batch tool's pictures share one pool);
// their loops are served in the order they came, each caller working on its own. Idle pool
// threads sleep on a condition variable and cost nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // threads: how many threads run a loop, the caller's included; below 1 counts as 1.
  explicit WorkerPool(int threads);
  // Waits for the pool threads to end; no Run may be in progress.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The processor's threads, at least 1.
  static int HardwareThreads();

  int Threads() const { return static_cast<int>(threads_.size()) + 1; }
  // Bound of the slot numbers a task may receive.
  int Slots() const { return Threads(); }

  // Runs task(i, slot) for every i in [0, count). When a task throws, the items not yet
  // started are skipped and the first exception is thrown here once the running ones ended.
  void Run(int64_t count, const std::function<void(int64_t item, int slot)>& task);

 private:
  struct Loop;
  void Work();
  // Runs items of loop on the calling thread, as slot, until none is left.
  static void RunItems(Loop& loop, int slot);

  std::mutex mutex_;
  std::condition_variable wake_;  // pool threads: a loop was queued, or the pool is ending
  std::deque<Loop*> loops_;       // loops with items not yet handed out, oldest first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
