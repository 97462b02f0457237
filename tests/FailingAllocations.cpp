/*
 * Replaces the global operator new and delete for the whole program, so that a test can make every
 * request of a chosen size or more fail. Constructing a FailLargeAllocations sets the limit, which
 * the allocation helpers check before asking the C heap, and destroying it lifts the limit. The
 * state is global: the limit applies to all threads, and one object at a time should hold it.
 */
#include "tests/FailingAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// No limit: only a request for the largest size_t itself would reach it.
constexpr std::size_t kNoLimit = ~std::size_t{0};
std::atomic<std::size_t> failFrom{kNoLimit};
std::atomic<std::size_t> refused{0};

void* Allocate(std::size_t size) {
  // The limit is inclusive: with 1000, a request for 1000 bytes is refused and one for 999 goes
  // through.
  if (size >= failFrom.load(std::memory_order_relaxed)) {
    refused.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like a failure, so an empty request takes one
  // byte.
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  // A genuine shortage throws too, but is not counted in refused.
  throw std::bad_alloc();
}

// The same for blocks aligned beyond the default (the large blocks of planes).
void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (size >= failFrom.load(std::memory_order_relaxed)) {
    refused.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) == 0)
    return p;
  throw std::bad_alloc();
}

}  // namespace

FailLargeAllocations::FailLargeAllocations(std::size_t bytes) {
  // Zeroed before the limit takes effect, so that no refusal under the new limit is lost.
  refused = 0;
  failFrom = bytes;
}

FailLargeAllocations::~FailLargeAllocations() {
  failFrom = kNoLimit;
}

std::size_t FailLargeAllocations::Refused() {
  // Still readable after the limit is lifted, until the next construction.
  return refused;
}

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    // The throw is turned into null here, since an exception leaving a noexcept function would
    // terminate the program.
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept {
  // Memory from posix_memalign is released by plain free, so the alignment is not needed.
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
