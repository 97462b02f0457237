// TileRefiner: computes the tiles of the window's views in the background, on a pool of worker
// threads, so that the window's thread only composes tiles that are ready.
//
// One job at a time: the tiles that a Draw of the painter at one level rectangle reads, of the
// chain that draws show or of a chosen quality's, made by the painter's Prefetch on the pool,
// coarse levels first. Start replaces the job in
// progress (its tiles finished so far stay), so a pan or zoom drops work that is no longer
// wanted. The job's end is reported through its callback, on the refiner's thread.
//
// While a job runs, the painter's tiles are the refiner's: the window may only call the
// painter's members that leave the canvases and layers alone (DrawPreview, GetBounds). Anything
// else first calls Stop, which cancels the job and waits for it; a cancelled job gives up
// within about one tile per thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "canvas/VirtualMegaCanvas.h"
#include "core/Status.h"
#include "core/WorkerPool.h"
#include "painters/LayerCashedPainter.h"
#include "sr/Quality.h"

class C_SRImagePainter;

// What a job makes: the tiles that a Draw at request reads, of the chain of quality `chain`
// whatever draws show, or, without one, of the chain that draws show (the plain interpolation
// included).
struct RefineWork {
  CLayerCashedPainter::LevelRequest request;
  std::optional<Quality> chain;
  bool operator==(const RefineWork&) const = default;
};

class TileRefiner {
 public:
  // The job's end: Done when every tile is there; Unfinished when it was cancelled; another
  // code when a tile failed. error holds what a job threw (for example running out of memory).
  using Report = std::function<void(Status status, std::exception_ptr error)>;

  // threads: the worker threads in all (below 1: one per core).
  explicit TileRefiner(int threads);
  // Cancels the job in progress and ends the threads.
  ~TileRefiner();
  TileRefiner(const TileRefiner&) = delete;
  TileRefiner& operator=(const TileRefiner&) = delete;

  int Threads() const { return pool_.Threads(); }

  // Cancels the job in progress (without waiting) and starts making the tiles of work; report
  // is called when the job ends.
  void Start(C_SRImagePainter& painter, const RefineWork& work, Report report);
  // Cancels the job in progress and waits until it has ended (its report is then made).
  void Stop();
  // Whether a job is queued or running.
  bool Busy();
  // The work of the job queued or running (meaningful while Busy).
  RefineWork Current();
  // How far the running job has come: the tiles it has to make and those made so far (both 0
  // before it has looked at what is missing, and for a job that found everything there).
  struct Progress {
    int64_t made = 0;
    int64_t needed = 0;
  };
  Progress JobProgress() const;

 private:
  struct Job {
    C_SRImagePainter* painter = nullptr;
    RefineWork work;
    Report report;
  };
  void Run();

  WorkerPool pool_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a job was queued, one ended, or the refiner is ending
  Job next_;                         // the queued job; painter null when none
  Job current_;                      // the running job; painter null when none
  bool running_ = false;
  bool ending_ = false;
  std::atomic<bool> cancel_{false};  // the running job is to stop
  TileProgress progress_;            // of the running job; cleared as each job starts
  std::thread thread_;               // declared last: started once the rest exists
};
