#include "canvas/TileArena.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// A zeroed slab of kSlabBytes aligned to its size.
void* MapSlab() {
#if defined(__linux__)
  // Map twice the size and keep the aligned half: mmap aligns to pages only.
  const std::size_t size = TileArena::kSlabBytes;
  void* mapped =
      mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + size - 1) & ~(std::uintptr_t{size} - 1);
  if (aligned > start)
    munmap(mapped, aligned - start);
  if (aligned + size < start + 2 * size)
    munmap(reinterpret_cast<void*>(aligned + size), start + 2 * size - (aligned + size));
  void* slab = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  madvise(slab, size, MADV_HUGEPAGE);  // a hint: without huge pages the slab works as well
#endif
  return slab;
#else
  void* slab = std::aligned_alloc(TileArena::kSlabBytes, TileArena::kSlabBytes);
  if (slab == nullptr)
    throw std::bad_alloc();
  std::memset(slab, 0, TileArena::kSlabBytes);
  return slab;
#endif
}

void UnmapSlab(void* slab) {
#if defined(__linux__)
  munmap(slab, TileArena::kSlabBytes);
#else
  std::free(slab);
#endif
}

}  // namespace

TileArena::~TileArena() {
  ReleaseAll();
}

int* TileArena::Take(bool& zeroed) {
  if (!given_.empty()) {
    int* block = given_.back();
    given_.pop_back();
    ++out_;
    zeroed = false;
    return block;
  }
  if (untouched_ == 0) {
    // Room first, so that neither the push_back below nor any later Give can throw.
    slabs_.reserve(slabs_.size() + 1);
    given_.reserve((slabs_.size() + 1) * kBlocksPerSlab);
    slabs_.push_back(MapSlab());
    untouched_ = kBlocksPerSlab;
  }
  int* block = static_cast<int*>(slabs_.back()) + (kBlocksPerSlab - untouched_) * kBlockSamples;
  --untouched_;
  ++out_;
  zeroed = true;
  return block;
}

void TileArena::Give(int* block) {
  given_.push_back(block);
  --out_;
}

void TileArena::ReleaseAll() {
  if (out_ != 0)
    return;
  for (void* slab : slabs_)
    UnmapSlab(slab);
  slabs_.clear();
  given_.clear();
  given_.shrink_to_fit();
  untouched_ = 0;
}
