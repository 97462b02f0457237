// OrderedWorkers: encodes the parts of a file on a few threads and hands the results back in
// the order the parts were given, so the file is written front to back while later parts are
// still being encoded and the caller goes on rendering.
//
// Results reach the emit function on the caller's thread only (inside Add and Finish), one at
// a time and in order, so it may write to a file without locks. With no worker threads every
// job runs inside Add. Jobs may not depend on each other, so the bytes are the same whatever
// the thread count.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class OrderedWorkers {
 public:
  using Bytes = std::vector<uint8_t>;
  using Job = std::function<Bytes()>;
  using Emit = std::function<void(Bytes& bytes)>;

  // threads: worker threads (0: jobs run in Add). At most maxPending jobs are queued or
  // finished but not yet emitted; Add waits for the oldest when there are more.
  OrderedWorkers(int threads, int maxPending, Emit emit);
  // Stops the workers; results not emitted yet are dropped (the file is abandoned).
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
    bool done = false;
    Bytes bytes;
    std::exception_ptr error;
  };
  void Work();
  // Emits finished results in order; with `wait`, until fewer than `keep` remain pending.
  void EmitReady(std::unique_lock<std::mutex>& lock, int64_t keep);

  Emit emit_;
  int maxPending_;
  std::mutex mutex_;
  std::condition_variable jobAdded_;
  std::condition_variable jobDone_;
  std::deque<std::pair<int64_t, Job>> queue_;  // jobs not started, with their index
  std::deque<Slot> slots_;                     // jobs from index emitted_ on
  int64_t emitted_ = 0;                        // index of the first result not emitted
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
