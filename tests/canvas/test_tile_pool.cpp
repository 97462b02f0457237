#include "canvas/TilePool.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "canvas/NRLayer.h"
#include "canvas/SRLayer.h"
#include "canvas/VirtualMegaCanvas.h"
#include "imaging/DenoiseTV.h"
#include "sr/SuperResolution.h"
#include "tests/sr/TreeFixture.h"

namespace {

// A canvas whose tiles show their coordinates and count how often they were computed.
class CountingCanvas : public VirtualMegaCanvas {
 public:
  int ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override {
    ++computed;
    for (int j = 0; j < 64; ++j)
      for (int i = 0; i < 64; ++i)
        tile.rows[j][i] = (x + i) * 3 + (y + j) * 1000;
    return 0;
  }
  int computed = 0;
};

constexpr int64_t kTile = VirtualMegaCanvas::kTileBytes;

// Fetches a 64 x 64-tile strip of tiles 0 .. n - 1 at row ty, one pass per call.
int FetchTiles(VirtualMegaCanvas& canvas, TilePool& pool, int32_t tx0, int n) {
  pool.BeginPass();
  Array2D<int> plane;
  plane.SetSize(64 * n, 64);
  int code;
  while ((code = canvas.Fetch(plane, 64 * tx0, 0)) == 2) {
  }
  return code;
}

TEST(TilePool, EvictsTheLeastRecentlyUsedTilesOfEarlierPasses) {
  TilePool pool(4 * kTile);
  CountingCanvas canvas;
  canvas.budget = 100;
  canvas.SetPool(&pool);
  ASSERT_EQ(FetchTiles(canvas, pool, 0, 3), 0);  // tiles 0..2
  ASSERT_EQ(FetchTiles(canvas, pool, 0, 1), 0);  // touches tile 0: now the most recent
  ASSERT_EQ(FetchTiles(canvas, pool, 3, 2), 0);  // tiles 3, 4: over the cap by one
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
  ASSERT_EQ(canvas.Fetch(plane, 64, 0), 0);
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
  ASSERT_EQ(FetchTiles(canvas, pool, 0, 8), 0);
  EXPECT_EQ(canvas.TileCount(), 8);
  EXPECT_EQ(canvas.computed, 8);
  ASSERT_EQ(FetchTiles(canvas, pool, 20, 1), 0);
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

// A whole pyramid chain under a small cap computes exactly what it computes without one.
TEST(TilePool, CappedPyramidGivesTheSameSamples) {
  CSuperResolution engine;
  engine.header.energyThreshold = 2.0f;
  engine.tree.treeRoot = MakeBalancedTree(6, 4);
  engine.RebuildSearchIndex();
  TVParams params;
  params.strength = 2;

  auto chainSamples = [&](TilePool* pool) {
    VirtualMegaCanvas source;
    Array2D<int> picture;
    picture.SetSize(200, 150);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x)
        picture.rows[y][x] = (x * 7 + y * 13) % 256;
    source.Store(picture, 0, 0);
    std::vector<std::unique_ptr<VirtualMegaCanvas>> chain;
    chain.push_back(std::make_unique<NRLayer>(&source, &params));
    for (int k = 1; k <= 3; ++k)
      chain.push_back(std::make_unique<SRLayer>(chain.back().get(), &engine));
    for (auto& layer : chain)
      layer->SetPool(pool);
    std::vector<int> samples;
    Array2D<int> plane;
    plane.SetSize(256, 128);
    // Windows across the level-3 plane, each read to completion in a pass of its own.
    for (int32_t x : {0, 512, 1024, 0, 1536}) {
      if (pool != nullptr)
        pool->BeginPass();
      while (chain.back()->Fetch(plane, x, 384) == 2) {
      }
      samples.insert(samples.end(), plane.data, plane.data + plane.ElementCount());
    }
    return samples;
  };
  TilePool pool(40 * kTile);
  const std::vector<int> capped = chainSamples(&pool);
  EXPECT_GT(pool.Evicted(), 0);
  EXPECT_EQ(capped, chainSamples(nullptr));
}

}  // namespace
