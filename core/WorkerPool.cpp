#include "core/WorkerPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <utility>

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
  // The CPUs this process may run on (taskset, a container's cpuset), not the machine's: more
  // threads than that only take turns. The set may be larger than the default cpu_set_t on
  // machines with more than 1024 CPUs, so it grows until the system accepts its size.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
    if (set == nullptr)
      break;
    const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
    CPU_ZERO_S(bytes, set);
    const bool got = sched_getaffinity(0, bytes, set) == 0;
    const int count = got ? CPU_COUNT_S(bytes, set) : 0;
    const bool tooSmall = !got && errno == EINVAL;
    CPU_FREE(set);
    if (got)
      return std::max(1, count);
    if (!tooSmall)
      break;
  }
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

void WorkerPool::Queue(Loop& loop, int64_t helpers) {
  {
    std::lock_guard lock(mutex_);
    loops_.push_back(&loop);
  }
  if (helpers >= static_cast<int64_t>(threads_.size()))
    wake_.notify_all();
  else
    for (int64_t i = 0; i < helpers; ++i)
      wake_.notify_one();
}

void WorkerPool::Complete(Loop& loop) {
  std::unique_lock lock(mutex_);
  // Out of the queue (a pool thread may have taken it out already), then wait for the pool
  // threads still running its last items.
  std::erase(loops_, &loop);
  loop.finished.wait(lock, [&] { return loop.running == 0; });
}

void WorkerPool::Run(int64_t count, const std::function<void(int64_t, int)>& task) {
  if (count <= 0)
    return;
  Loop loop;
  loop.count = count;
  loop.task = &task;
  // One item needs no helper; more wake as many threads as could take one.
  const bool shared = count > 1 && !threads_.empty();
  if (shared)
    Queue(loop, count - 1);
  RunItems(loop, 0);
  if (shared)
    Complete(loop);
  if (loop.error)
    std::rethrow_exception(loop.error);
}

struct WorkerPool::Background::State {
  std::function<void(int64_t, int)> body;  // the task, as the loop's one item
  Loop loop;
};

WorkerPool::Background::Background() = default;

WorkerPool::Background::Background(Background&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), state_(std::move(other.state_)) {}

WorkerPool::Background& WorkerPool::Background::operator=(Background&& other) noexcept {
  if (this != &other) {
    try {
      Finish();
    } catch (...) {  // dropped, as by the destructor
    }
    pool_ = std::exchange(other.pool_, nullptr);
    state_ = std::move(other.state_);
  }
  return *this;
}

WorkerPool::Background::~Background() {
  try {
    Finish();
  } catch (...) {  // the owner is leaving on an error of its own
  }
}

void WorkerPool::Background::Finish() {
  if (state_ == nullptr)
    return;
  // Whatever happens, the task is over once this returns.
  const std::unique_ptr<State> state = std::move(state_);
  RunItems(state->loop, 0);
  if (!pool_->threads_.empty())
    pool_->Complete(state->loop);
  if (state->loop.error)
    std::rethrow_exception(state->loop.error);
}

WorkerPool::Background WorkerPool::Begin(std::function<void()> task) {
  Background background;
  background.pool_ = this;
  background.state_ = std::make_unique<Background::State>();
  Background::State& state = *background.state_;
  state.body = [task = std::move(task)](int64_t, int) { task(); };
  state.loop.count = 1;
  state.loop.task = &state.body;
  if (!threads_.empty())
    Queue(state.loop, 1);
  return background;
}
