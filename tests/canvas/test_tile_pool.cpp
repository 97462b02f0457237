#include "canvas/TilePool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "canvas/VirtualMegaCanvas.h"

namespace {

// A canvas whose tiles show their coordinates and count how often they were computed.
class CountingCanvas : public VirtualMegaCanvas {
 public:
  Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override {
    ++computed;
    for (int j = 0; j < 64; ++j)
      for (int i = 0; i < 64; ++i)
        tile.rows[j][i] = (x + i) * 3 + (y + j) * 1000;
    return Status::Done;
  }
  int computed = 0;
};

constexpr int64_t kTile = VirtualMegaCanvas::kTileBytes;

// Fetches a 64 x 64-tile strip of tiles 0 .. n - 1 at row ty, one pass per call.
Status FetchTiles(VirtualMegaCanvas& canvas, TilePool& pool, int32_t tx0, int n) {
  pool.BeginPass();
  Array2D<int> plane;
  plane.SetSize(64 * n, 64);
  Status code;
  while ((code = canvas.Fetch(plane, 64 * tx0, 0)) == Status::Unfinished) {
  }
  return code;
}

TEST(TilePool, EvictsTheLeastRecentlyUsedTilesOfEarlierPasses) {
  TilePool pool(4 * kTile);
  CountingCanvas canvas;
  canvas.budget = 100;
  canvas.SetPool(&pool);
  ASSERT_EQ(FetchTiles(canvas, pool, 0, 3), Status::Done);  // tiles 0..2
  ASSERT_EQ(FetchTiles(canvas, pool, 0, 1), Status::Done);  // touches tile 0: now the most recent
  ASSERT_EQ(FetchTiles(canvas, pool, 3, 2), Status::Done);  // tiles 3, 4: over the cap by one
  EXPECT_EQ(pool.Tiles(), 4);
  EXPECT_EQ(pool.Bytes(), 4 * kTile);
  EXPECT_EQ(pool.Evicted(), 1);
  EXPECT_EQ(canvas.FindTile(1, 0), nullptr);  // the least recently used
  EXPECT_NE(canvas.FindTile(0, 0), nullptr);
  EXPECT_NE(canvas.FindTile(2, 0), nullptr);
  EXPECT_EQ(canvas.TileCount(), 4);

  // An evicted tile is computed again when asked for, with the same samples.
  Array2D<int> plane;
  plane.SetSize(64, 64);
  pool.BeginPass();
  ASSERT_EQ(canvas.Fetch(plane, 64, 0), Status::Done);
  EXPECT_EQ(canvas.computed, 6);
  EXPECT_EQ(plane.rows[5][7], (64 + 7) * 3 + 5 * 1000);
}

// A pass that alone needs more than the cap keeps all it needs, so it always completes; the
// next pass frees what it no longer needs.
TEST(TilePool, NeverEvictsTheTilesOfThePassInProgress) {
  TilePool pool(0);
  CountingCanvas canvas;
  canvas.budget = 3;
  canvas.SetPool(&pool);
  ASSERT_EQ(FetchTiles(canvas, pool, 0, 8), Status::Done);
  EXPECT_EQ(canvas.TileCount(), 8);
  EXPECT_EQ(canvas.computed, 8);
  ASSERT_EQ(FetchTiles(canvas, pool, 20, 1), Status::Done);
  EXPECT_EQ(canvas.TileCount(), 1);
  EXPECT_EQ(pool.Bytes(), kTile);
}

TEST(TilePool, ClearingAndLeavingGiveTheMemoryBack) {
  TilePool pool, other;
  CountingCanvas a, b;
  a.budget = b.budget = 100;
  a.SetPool(&pool);
  b.SetPool(&pool);
  FetchTiles(a, pool, 0, 5);
  FetchTiles(b, pool, 0, 3);
  EXPECT_EQ(pool.Tiles(), 8);
  a.Clear();
  EXPECT_EQ(pool.Tiles(), 3);
  b.SetPool(&other);
  EXPECT_EQ(pool.Tiles(), 0);
  EXPECT_EQ(pool.Bytes(), 0);
  EXPECT_EQ(other.Tiles(), 3);
  b.SetPool(nullptr);
  EXPECT_EQ(other.Tiles(), 0);
  EXPECT_EQ(b.TileCount(), 3);
}

}  // namespace
