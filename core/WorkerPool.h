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
//
// Begin starts one task beside the caller's own work (the batch tool writes a finished stripe
// while the next one renders): it joins the queue like a loop of one item, a pool thread that
// is free takes it, and Finish waits for it, running it on the caller when no pool thread has
// taken it by then. The threads in all stay the pool's: a pool of one runs the task in Finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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

  // The CPUs the process may run on (its affinity mask), at least 1: the default number of
  // threads.
  static int HardwareThreads();

  int Threads() const { return static_cast<int>(threads_.size()) + 1; }
  // Bound of the slot numbers a task may receive.
  int Slots() const { return Threads(); }

  // Runs task(i, slot) for every i in [0, count). When a task throws, the items not yet
  // started are skipped and the first exception is thrown here once the running ones ended.
  void Run(int64_t count, const std::function<void(int64_t item, int slot)>& task);

  // A task started by Begin, until Finish.
  class Background {
   public:
    Background();
    Background(Background&& other) noexcept;
    Background& operator=(Background&& other) noexcept;
    // Finishes the task, dropping its exception: a caller that leaves early (on an error of
    // its own) never leaves the task running on what it is about to free.
    ~Background();

    // Whether a task was begun and not finished yet.
    bool Pending() const { return state_ != nullptr; }
    // Waits for the task, or runs it here when no pool thread has taken it, and throws what it
    // threw. Nothing to do when none is pending.
    void Finish();

   private:
    friend class WorkerPool;
    struct State;
    WorkerPool* pool_ = nullptr;
    std::unique_ptr<State> state_;
  };

  // Starts task() for a pool thread that is free, and returns at once; the returned handle's
  // Finish waits for it. With a pool of one thread the task runs in Finish.
  Background Begin(std::function<void()> task);

 private:
  struct Loop;
  void Work();
  // Runs items of loop on the calling thread, as slot, until none is left.
  static void RunItems(Loop& loop, int slot);
  // Puts loop in the queue and wakes up to `helpers` pool threads for it.
  void Queue(Loop& loop, int64_t helpers);
  // Takes a queued loop out of the queue once its caller ran out of items, and waits for the
  // pool threads still running its last ones.
  void Complete(Loop& loop);

  std::mutex mutex_;
  std::condition_variable wake_;  // pool threads: a loop was queued, or the pool is ending
  std::deque<Loop*> loops_;       // loops with items not yet handed out, oldest first
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
