// OrderedWorkers: encodes the parts of a file on the threads of the worker pool and hands the
// results back in the order the parts were given, so the file is written front to back while
// later parts are still being encoded and the caller goes on rendering.
//
// The jobs run on the pool's threads (WorkerPool::Begin), the same threads that compute the
// tiles: an encoder starts no thread of its own, so the pool's size is every thread at work.
// A job that no pool thread has taken by the time its result is needed runs on the caller.
//
// Results reach the emit function on the caller's thread only (inside Add and Finish), one at
// a time and in order, so it may write to a file without locks. Without a pool, or with a
// pool of one thread, every job runs inside Add. Jobs may not depend on each other, so the
// bytes are the same whatever the thread count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "core/WorkerPool.h"

class OrderedWorkers {
 public:
  using Bytes = std::vector<uint8_t>;
  using Job = std::function<Bytes()>;
  using Emit = std::function<void(Bytes& bytes)>;

  // pool: where the jobs run (null: inside Add). At most maxPending jobs are queued or
  // finished but not yet emitted; Add emits the oldest (waiting for it, or running it) when
  // there are more, which bounds the memory a file being encoded holds.
  OrderedWorkers(WorkerPool* pool, int maxPending, Emit emit);

  // The jobs an encoder keeps queued or running on `threads` threads: two per thread and two
  // more, so that no thread waits for the next stripe, but no more than fit in kPendingBytes
  // when each holds jobBytes (at least 2): a picture a million pixels wide has jobs of a row
  // of several megabytes (its pixels, the row above, the filtered and the compressed bytes),
  // and more threads must not multiply the memory they hold.
  static constexpr std::size_t kPendingBytes = std::size_t{64} << 20;
  static int MostPending(int threads, std::size_t jobBytes);
  // Jobs not started yet are skipped, those running are waited for; results not emitted yet
  // are dropped (the file is abandoned).
  ~OrderedWorkers();

  OrderedWorkers(const OrderedWorkers&) = delete;
  OrderedWorkers& operator=(const OrderedWorkers&) = delete;

  // Queues job and emits whatever is ready. A job's exception (or emit's) leaves here or from
  // Finish, when that job's turn to be emitted comes.
  void Add(Job job);
  // Waits for every job and emits the remaining results.
  void Finish();

 private:
  struct Slot {
    WorkerPool::Background task;    // the job, until its result is taken
    Bytes bytes;                    // its result
    std::atomic<bool> done{false};  // the result is there
  };
  // Emits results in order: those finished, and the oldest ones until at most keep remain.
  void EmitReady(std::size_t keep);

  WorkerPool* pool_;
  std::size_t maxPending_;
  Emit emit_;
  std::deque<std::unique_ptr<Slot>> slots_;  // jobs not emitted yet, oldest first
  // Set when the file is abandoned: jobs that start later do nothing.
  std::shared_ptr<std::atomic<bool>> abandoned_ = std::make_shared<std::atomic<bool>>(false);
};
