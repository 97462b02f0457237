#include "tools/upscale/OrderedWorkers.h"

#include <algorithm>
#include <utility>

OrderedWorkers::OrderedWorkers(WorkerPool* pool, int maxPending, Emit emit)
    : pool_(pool != nullptr && pool->Threads() > 1 ? pool : nullptr),
      maxPending_(maxPending < 1 ? 1 : static_cast<std::size_t>(maxPending)),
      emit_(std::move(emit)) {}

OrderedWorkers::~OrderedWorkers() {
  abandoned_->store(true);
  // Each task's handle waits for it (or runs it here, where it now returns at once).
  slots_.clear();
}

void OrderedWorkers::EmitReady(std::size_t keep) {
  while (!slots_.empty() &&
         (slots_.front()->done.load(std::memory_order_acquire) || slots_.size() > keep)) {
    const std::unique_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    // Waits for the job, or runs it here when no pool thread has taken it; rethrows what it
    // threw, and the caller gives up on the file.
    slot->task.Finish();
    emit_(slot->bytes);
  }
}

void OrderedWorkers::Add(Job job) {
  if (pool_ == nullptr) {
    Bytes bytes = job();
    emit_(bytes);
    return;
  }
  auto slot = std::make_unique<Slot>();
  Slot* const at = slot.get();
  at->task = pool_->Begin([at, job = std::move(job), abandoned = abandoned_] {
    if (abandoned->load())
      return;
    at->bytes = job();
    at->done.store(true, std::memory_order_release);
  });
  slots_.push_back(std::move(slot));
  EmitReady(maxPending_);
}

void OrderedWorkers::Finish() {
  EmitReady(0);
}

int OrderedWorkers::MostPending(int threads, std::size_t jobBytes) {
  const std::size_t fit = kPendingBytes / std::max<std::size_t>(jobBytes, 1);
  return static_cast<int>(
      std::clamp<std::size_t>(fit, 2, 2 * static_cast<std::size_t>(std::max(threads, 1)) + 2));
}
