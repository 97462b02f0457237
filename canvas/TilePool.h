// TilePool: a memory cap over the computed tiles of several canvases, with least-recently-used
// eviction.
//
// The layers of one painter share a pool. Every tile they compute joins it; every tile a Fetch
// reads is touched, moving it to the recently-used end and marking it as needed by the pass in
// progress. When the tiles' memory exceeds the cap, the least recently used tiles are evicted
// (freed, their slots emptied), but never a tile of the pass in progress: a pass can always
// finish, even when it alone needs more than the cap. An evicted tile is computed again when
// asked for, from the same inputs, so it comes back identical.
//
// Only canvases whose tiles can be computed again may join a pool: the layers, and the
// painter's source canvases, which convert their tiles from the picture's pixels; canvases
// whose tiles hold stored samples never do.
#pragma once

#include <cstdint>

#include "canvas/TileArena.h"
#include "core/Array2D.h"

class PooledTile;

// What the pool evicts through: the canvas that holds a tile frees it and empties its slot.
class TileOwner {
 public:
  virtual void EvictTile(PooledTile* tile) = 0;

 protected:
  ~TileOwner() = default;
};

// A tile: 64x64 samples, plus what the pool needs to find and evict it.
class PooledTile : public Array2D<int> {
 public:
  TileArena* arena = nullptr;   // where the samples come from (null: the tile's own blocks)
  int* block = nullptr;         // the arena's block that holds them
  int* rowTable[64] = {};       // the row pointers over that block
  TileOwner* owner = nullptr;   // the canvas whose tree holds the tile
  int32_t tx = 0, ty = 0;       // tile coordinates in that canvas
  PooledTile* older = nullptr;  // neighbours in the pool's recency list
  PooledTile* newer = nullptr;
  uint64_t pass = 0;    // last pass that touched the tile
  bool pooled = false;  // whether the tile is in a pool's list
};

class TilePool {
 public:
  static constexpr int64_t kDefaultCap = int64_t{1} << 30;  // 1 GiB
  static constexpr int32_t kTileSize = 64;
  // Memory a 64x64 tile takes in the pool: the tile (its row pointers included) and its
  // samples.
  static constexpr int64_t kTileBytes =
      int64_t{sizeof(PooledTile)} + kTileSize * kTileSize * int64_t{sizeof(int)};

  explicit TilePool(int64_t capBytes = kDefaultCap) : cap_(capBytes) {}
  TilePool(const TilePool&) = delete;
  TilePool& operator=(const TilePool&) = delete;
  // Canvases must leave the pool (be destroyed or cleared) before it goes.
  ~TilePool() = default;

  // Starts a new pass: tiles touched from now on are protected until the next one.
  void BeginPass() { ++pass_; }
  // Sets the cap and evicts down to it as far as the pass in progress allows.
  void SetCap(int64_t capBytes);
  int64_t Cap() const { return cap_; }

  int64_t Bytes() const { return tiles_ * kTileBytes; }  // memory of the tiles in the pool
  int64_t Tiles() const { return tiles_; }               // tiles in the pool
  int64_t Evicted() const { return evicted_; }           // tiles evicted so far
  int64_t PeakBytes() const { return peakBytes_; }

  // For the canvases that hold the tiles. A computed tile joins the pool (which may evict
  // older tiles, never those of the pass in progress); a tile that is read is touched; a tile
  // that its canvas frees leaves.
  void Add(PooledTile* tile);
  void Touch(PooledTile* tile);
  void Remove(PooledTile* tile);

  // The memory for the samples of the pool's tiles, shared by its canvases so that a block one
  // canvas frees serves the next tile of any of them.
  TileArena& Arena() { return arena_; }

 private:
  void Unlink(PooledTile* tile);
  void Append(PooledTile* tile);
  // Evicts least recently used tiles of earlier passes while the pool is over its cap.
  void Trim();

  int64_t cap_;
  uint64_t pass_ = 1;
  int64_t tiles_ = 0;
  int64_t evicted_ = 0;
  int64_t peakBytes_ = 0;
  PooledTile* oldest_ = nullptr;  // least recently used end
  PooledTile* newest_ = nullptr;  // most recently used end
  TileArena arena_;
};
