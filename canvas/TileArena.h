// TileArena: the memory for the samples of 64x64 tiles, cut from slabs of 2 MiB.
//
// Tiles come and go by the thousand (a picture's source tiles, every level's tiles as an owner
// walks down the picture), and on a virtual machine the page faults of fresh memory cost more
// than computing a tile: about 5 us per 4 KiB page here, four pages a tile. Slabs are mapped
// aligned to 2 MiB and offered to the kernel as huge pages, so one fault serves 128 tiles. A
// block that has never been handed out is known to be zero, which spares its first clearing;
// blocks given back are handed out again before a new slab is mapped.
//
// Not thread-safe: a canvas, or the canvases of one pool, use theirs from one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TileArena {
 public:
  static constexpr std::size_t kBlockSamples = 64 * 64;
  static constexpr std::size_t kBlockBytes = kBlockSamples * sizeof(int);
  static constexpr std::size_t kSlabBytes = std::size_t{2} << 20;
  static constexpr std::size_t kBlocksPerSlab = kSlabBytes / kBlockBytes;

  TileArena() = default;
  // Every block must have been given back.
  ~TileArena();
  TileArena(const TileArena&) = delete;
  TileArena& operator=(const TileArena&) = delete;

  // A block of kBlockSamples samples; zeroed tells whether they are all 0 (a block never handed
  // out before). Throws std::bad_alloc when no memory can be had.
  int* Take(bool& zeroed);
  // Returns a block that Take handed out.
  void Give(int* block);
  // Unmaps every slab. Only when no block is out; the next Take maps afresh.
  void ReleaseAll();

  std::size_t BlocksOut() const { return out_; }
  std::size_t Slabs() const { return slabs_.size(); }

 private:
  std::vector<void*> slabs_;
  std::vector<int*> given_;    // blocks given back, handed out first
  std::size_t untouched_ = 0;  // blocks at the end of the newest slab never handed out
  std::size_t out_ = 0;        // blocks handed out and not given back
};
