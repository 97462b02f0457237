/*
 * A single worker thread runs the newest job and frees discarded pictures. Start replaces a
 * waiting job and raises cancel_ for the running one. Run takes the job under mutex_, then works
 * and reports with it released.
 */
#include "app/PictureLoader.h"

#include <utility>

PictureLoader::PictureLoader() : thread_([this] { Run(); }) {}

PictureLoader::~PictureLoader() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    next_ = {};
    cancel_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PictureLoader::Start(Job job) {
  {
    std::lock_guard lock(mutex_);
    next_ = std::move(job);
    cancel_ = true;  // the running job, if any; the next one starts with the flag down
  }
  changed_.notify_all();
}

void PictureLoader::Cancel() {
  // Declared outside the locked block, so the job's captures are destroyed after the mutex is
  // released.
  Job dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(next_, {});
    cancel_ = true;
  }
}

void PictureLoader::Dispose(std::unique_ptr<PreparedPicture> prepared) {
  if (!prepared)
    return;
  {
    std::lock_guard lock(mutex_);
    trash_.push_back(std::move(prepared));
  }
  changed_.notify_all();
}

void PictureLoader::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || next_.work || !trash_.empty(); });
    // Tested before ending_, so pictures already queued at shutdown are still freed here.
    if (!trash_.empty()) {
      std::vector<std::unique_ptr<PreparedPicture>> trash = std::move(trash_);
      trash_.clear();
      lock.unlock();
      trash.clear();
      lock.lock();
      continue;
    }
    if (ending_)
      return;
    Job job = std::exchange(next_, {});
    // Lowered under the same lock that took the job, so a later Start or Cancel raises it again
    // and is not lost.
    cancel_ = false;
    lock.unlock();

    std::unique_ptr<PreparedPicture> prepared;
    std::exception_ptr error;
    try {
      if (job.beforeWork)
        job.beforeWork();
      if (!cancel_)
        prepared = job.work({&cancel_, job.progress.get()});
    } catch (...) {
      error = std::current_exception();
    }
    // A cancelled job still reports, with a null picture.
    if (cancel_)
      prepared.reset();
    job.report(std::move(prepared), error);
    job = {};  // what the work captured (a pasted picture) goes here, not on the window's thread

    lock.lock();
  }
}
