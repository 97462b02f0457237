/*
 * Hands queued tile jobs to a painter from a dedicated thread. Callers change next_ and cancel_
 * under mutex_ and signal changed_; Run takes the job, unlocks while the painter computes,
 * reports, then locks again to mark it ended. A job replaced while still queued never reports.
 */
#include "app/TileRefiner.h"

#include <algorithm>
#include <utility>

#include "painters/SRImagePainter.h"

TileRefiner::TileRefiner(int threads)
    : pool_(threads > 0 ? threads : WorkerPool::HardwareThreads()), thread_([this] { Run(); }) {}

TileRefiner::~TileRefiner() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    next_ = {};
    cancel_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void TileRefiner::Start(C_SRImagePainter& painter, const RefineWork& work, Report report) {
  {
    std::lock_guard lock(mutex_);
    next_ = {&painter, work, std::move(report)};
    if (running_)
      cancel_ = true;
  }
  changed_.notify_all();
}

void TileRefiner::Stop() {
  std::unique_lock lock(mutex_);
  next_ = {};
  if (running_)
    cancel_ = true;
  // Must not be reached from a report: running_ stays true until the report returns, so the wait
  // would never end.
  changed_.wait(lock, [&] { return !running_; });
}

bool TileRefiner::Busy() {
  std::lock_guard lock(mutex_);
  return running_ || next_.painter != nullptr;
}

RefineWork TileRefiner::Current() {
  std::lock_guard lock(mutex_);
  // The queued job wins, as it supersedes the running one.
  return next_.painter != nullptr ? next_.work : current_.work;
}

TileRefiner::Progress TileRefiner::JobProgress() const {
  // needed first: a tile counted as made was counted as needed before.
  const int64_t needed = progress_.needed.load();
  // Both counters may grow between the loads: needed read as 10, then made as 11, gives 10 of 10.
  return {std::min(progress_.made.load(), needed), needed};
}

void TileRefiner::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || next_.painter != nullptr; });
    if (ending_)
      return;
    current_ = std::exchange(next_, {});
    running_ = true;
    // Cleared under the lock that took the job, so a later Start or Stop cancels this job and its
    // request is not lost.
    cancel_ = false;
    progress_.needed = 0;
    progress_.made = 0;
    lock.unlock();

    Status status = Status::Done;
    std::exception_ptr error;
    try {
      const CLayerCashedPainter::LevelRequest& request = current_.work.request;
      const RectD& r = request.render;
      C_SRImagePainter& painter = *current_.painter;
      status = current_.work.chain
                   ? painter.Prefetch(*current_.work.chain, request.level, r.left, r.top, r.right,
                                      r.bottom, pool_, &cancel_, &progress_)
                   : painter.Prefetch(request.level, r.left, r.top, r.right, r.bottom, pool_,
                                      &cancel_, &progress_);
    } catch (...) {
      // An exception leaving the thread would end the process, so it travels in the report.
      error = std::current_exception();
      status = Status::Failed;
    }
    // Reported before the job counts as ended, so that Stop returns after the report.
    if (current_.report)
      current_.report(status, error);

    lock.lock();
    current_ = {};
    running_ = false;
    changed_.notify_all();
  }
}
