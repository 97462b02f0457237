#include "core/LargeBlocks.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void* AllocateLarge(std::size_t bytes) {
  const std::size_t size = (bytes + kLargeBlockBytes - 1) / kLargeBlockBytes * kLargeBlockBytes;
  void* block = ::operator new (size, std::align_val_t{kLargeBlockBytes});
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);  // a hint: without huge pages the block works as well
#endif
  return block;
}

void FreeLarge(void* block) noexcept {
  ::operator delete (block, std::align_val_t{kLargeBlockBytes});
}
