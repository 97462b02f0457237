#include "core/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>

struct WorkerPool::Loop {
  int64_t count = 0;
  const std::function<void(int64_t, int)>* task = nullptr;
  std::atomic<int64_t> next{0};      // the next item to hand out
  std::atomic<bool> failed{false};   // a task threw: hand out no more
  int nextSlot = 1;                  // the slot of the next pool thread to join; under mutex_
  int running = 0;                   // pool threads working on the loop; under mutex_
  std::condition_variable finished;  // the caller: running dropped to 0
  std::mutex errorMutex;
  std::exception_ptr error;

  bool HasItems() const { return !failed.load() && next.load() < count; }
};

WorkerPool::WorkerPool(int threads) {
  const int helpers = std::max(threads, 1) - 1;
  threads_.reserve(static_cast<std::size_t>(helpers));
  for (int i = 0; i < helpers; ++i)
    threads_.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

int WorkerPool::HardwareThreads() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void WorkerPool::RunItems(Loop& loop, int slot) {
  for (;;) {
    if (loop.failed.load())
      return;
    const int64_t item = loop.next.fetch_add(1);
    if (item >= loop.count)
      return;
    try {
      (*loop.task)(item, slot);
    } catch (...) {
      std::lock_guard lock(loop.errorMutex);
      if (!loop.error)
        loop.error = std::current_exception();
      loop.failed.store(true);
    }
  }
}

void WorkerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Loops whose items are all handed out leave the queue; the first with items is served.
    while (!loops_.empty() && !loops_.front()->HasItems())
      loops_.pop_front();
    if (loops_.empty()) {
      if (stopping_)
        return;
      wake_.wait(lock);
      continue;
    }
    Loop& loop = *loops_.front();
    const int slot = loop.nextSlot++;
    ++loop.running;
    lock.unlock();
    RunItems(loop, slot);
    lock.lock();
    // The loop cannot end before its caller has seen running drop to 0.
    if (--loop.running == 0)
      loop.finished.notify_all();
  }
}

void WorkerPool::Run(int64_t count, const std::function<void(int64_t, int)>& task) {
  if (count <= 0)
    return;
  Loop loop;
  loop.count = count;
  loop.task = &task;
  const bool shared = count > 1 && !threads_.empty();
  if (shared) {
    {
      std::lock_guard lock(mutex_);
      loops_.push_back(&loop);
    }
    // One item needs no helper; more wake as many threads as could take one.
    if (count - 1 >= static_cast<int64_t>(threads_.size()))
      wake_.notify_all();
    else
      for (int64_t i = 1; i < count; ++i)
        wake_.notify_one();
  }
  RunItems(loop, 0);
  if (shared) {
    std::unique_lock lock(mutex_);
    // Out of the queue (a pool thread may have taken it out already), then wait for the pool
    // threads still running its last items.
    std::erase(loops_, &loop);
    loop.finished.wait(lock, [&] { return loop.running == 0; });
  }
  if (loop.error)
    std::rethrow_exception(loop.error);
}
