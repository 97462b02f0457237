/*
 * Runs jobs on worker threads and emits their results in the order of the Add calls. Add gives
 * each job an index and an empty slot, Work fills that slot whenever its job ends, and EmitReady
 * takes slots from the front only. The queue, the slots, emitted_ and stopping_ are guarded by
 * mutex_, which is released while a worker runs a job and while emit_ is called from EmitReady.
 */
#include "tools/upscale/OrderedWorkers.h"

#include <utility>

OrderedWorkers::OrderedWorkers(int threads, int maxPending, Emit emit)
    : emit_(std::move(emit)), maxPending_(maxPending < 1 ? 1 : maxPending) {
  for (int i = 0; i < threads; ++i)
    threads_.emplace_back([this] { Work(); });
}

OrderedWorkers::~OrderedWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  jobAdded_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

void OrderedWorkers::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    jobAdded_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_)
      return;
    auto [index, job] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    Slot result;
    try {
      result.bytes = job();
    } catch (...) {
      result.error = std::current_exception();
    }
    result.done = true;
    lock.lock();
    if (stopping_)
      return;
    // Worked out only now, since emitted_ may have moved on while the job ran: index 7 with
    // emitted_ at 5 is slots_[2].
    slots_[static_cast<std::size_t>(index - emitted_)] = std::move(result);
    jobDone_.notify_all();
  }
}

void OrderedWorkers::EmitReady(std::unique_lock<std::mutex>& lock, int64_t keep) {
  for (;;) {
    if (slots_.empty())
      return;
    if (!slots_.front().done) {
      // With keep at 2, three slots make the caller wait for an unfinished front one; two let it
      // go on.
      if (static_cast<int64_t>(slots_.size()) <= keep)
        return;
      jobDone_.wait(lock, [&] { return slots_.front().done; });
    }
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++emitted_;
    lock.unlock();
    if (slot.error)
      std::rethrow_exception(slot.error);  // the lock is released; the caller gives up
    emit_(slot.bytes);
    lock.lock();
  }
}

void OrderedWorkers::Add(Job job) {
  if (threads_.empty()) {
    Bytes bytes = job();
    emit_(bytes);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.emplace_back(emitted_ + static_cast<int64_t>(slots_.size()), std::move(job));
  slots_.emplace_back();
  jobAdded_.notify_one();
  EmitReady(lock, maxPending_);
}

void OrderedWorkers::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  EmitReady(lock, 0);
}
