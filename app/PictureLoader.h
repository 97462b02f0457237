// PictureLoader: prepares the window's new pictures on a thread of its own, so that the
// window's thread stays free while a picture is decoded and its source built.
//
// One open at a time: Start queues the work of an open (a painter's PrepareFile or
// PreparePasted) and cancels the one in progress, whose result is then dropped; so a newer
// open supersedes an older one, and at most one picture is prepared beside the one shown. Its
// end is reported through its callback, on the loader's thread; nothing it throws leaves the
// thread other than as the report's error.
//
// What a painter gives back when it adopts a picture (its previous picture) is freed here too
// (Dispose), off the window's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "painters/ImagePainter.h"

class PictureLoader {
 public:
  // The open's end: its prepared picture (null when it was cancelled), or what it threw.
  using Report = std::function<void(std::unique_ptr<PreparedPicture> prepared,
                                    std::exception_ptr error)>;

  struct Job {
    PictureWork work;
    // Runs on the loader's thread before the work (tests hold an open there); may be empty.
    std::function<void()> beforeWork;
    Report report;
    // Where the work says how far it has come, in thousandths (-1 while it cannot tell); may
    // be null.
    std::shared_ptr<std::atomic<int>> progress;
  };

  PictureLoader();
  // Cancels the open in progress, waits for it, and frees what is left to free.
  ~PictureLoader();
  PictureLoader(const PictureLoader&) = delete;
  PictureLoader& operator=(const PictureLoader&) = delete;

  // Cancels the open in progress (without waiting) and starts job.
  void Start(Job job);
  // Cancels the open in progress and the one queued; neither reports a picture.
  void Cancel();
  // Frees prepared on the loader's thread.
  void Dispose(std::unique_ptr<PreparedPicture> prepared);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;  // a job or something to free came, or the loader is ending
  Job next_;                         // the queued job; no work when none
  std::vector<std::unique_ptr<PreparedPicture>> trash_;  // to free
  bool ending_ = false;
  std::atomic<bool> cancel_{false};  // the running job is to stop
  std::thread thread_;               // declared last: started once the rest exists
};
