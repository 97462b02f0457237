// The SR and NR layers: which source tiles a tile reads, pass-through and filtering, budgets,
// destruction, and a whole pyramid that assembled from tiles matches whole-plane processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "canvas/TilePool.h"
#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"
#include "core/WorkerPool.h"
#include "imaging/DenoiseTV.h"
#include "pyramid/NRLayer.h"
#include "pyramid/SRLayer.h"
#include "sr/SuperResolution.h"
#include "tests/canvas/CanvasFixtures.h"
#include "tests/sr/TreeFixture.h"

namespace {

// A balanced dictionary tree of the given depth with keys of norm about 256 (the norm of
// the normalised residuals searched for) and moderate detail values, from a fixed seed.
std::unique_ptr<CNode> MakeTree(int depth, std::mt19937& rng) {
  auto node = std::make_unique<CNode>();
  double raw[16];
  double norm = 0;
  for (double& r : raw) {
    r = static_cast<double>(rng() % 2001) - 1000.0;
    norm += r * r;
  }
  norm = std::sqrt(std::max(norm, 1.0));
  for (int i = 0; i < 16; ++i) {
    node->key[i] = static_cast<int32_t>(raw[i] / norm * 256.0);
    node->value[i] = (static_cast<int32_t>(rng() % 129) - 64) * PatchWindow[i];
  }
  if (depth > 0) {
    node->left = MakeTree(depth - 1, rng).release();
    node->right = MakeTree(depth - 1, rng).release();
    node->leaf = false;
  }
  return node;
}

void UseSmallTree(CSuperResolution& engine) {
  std::mt19937 rng(20150327);
  engine.SetDictionary(DictionaryHeader(), MakeTree(4, rng));
}

// A small synthetic dictionary for the chains of these tests: a balanced tree of depth 6.
void UseBalancedDictionary(CSuperResolution& engine) {
  DictionaryHeader header;
  header.energyThreshold = 2.0f;
  engine.SetDictionary(header, MakeBalancedTree(6, 4));
}

// A picture-like plane: smooth shading, a hard edge, a thin line and some fine texture.
Array2D<int> Picture(int32_t width, int32_t height) {
  Array2D<int> plane;
  plane.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double shade = 90 + 40 * std::sin(x * 0.35) * std::cos(y * 0.25);
      const int edge = (x + y / 2 > 30) ? 70 : 0;
      const int line = (y == 17) ? -50 : 0;
      const int texture = (x * 7 + y * 13) % 11 - 5;
      plane.rows[y][x] = static_cast<int>(std::lround(shade)) + edge + line + texture;
    }
  }
  return plane;
}

// Samples of `plane`, whose element (0, 0) lies at (px, py), over the rectangle at (x, y);
// zero where the plane does not reach, as on a tile canvas.
Array2D<int> Window(const Array2D<int>& plane, int32_t px, int32_t py, int32_t x, int32_t y,
                    int32_t width, int32_t height) {
  Array2D<int> out = Plane(width, height, 0);
  out.Blit(plane, px - x, py - y);
  return out;
}

// Fetches a level rectangle, repeating the call while the budget runs out.
Array2D<int> FetchAll(VirtualMegaCanvas& layer, int32_t x, int32_t y, int32_t width,
                      int32_t height) {
  Array2D<int> plane = Plane(width, height, 0);
  Status code = Status::Unfinished;
  for (int pass = 0; pass < 1000 && code == Status::Unfinished; ++pass)
    code = layer.Fetch(plane, x, y);
  EXPECT_EQ(code, Status::Done);
  return plane;
}

TEST(Layers, ConstructionSetsTheBudgetAndSizesTheWorkPlanesOnce) {
  VirtualMegaCanvas source;
  CSuperResolution engine;
  TVParams params;
  SRLayer sr(&source, &engine);
  NRLayer nr(&source, &params);
  EXPECT_EQ(sr.budget, 10);
  EXPECT_EQ(nr.budget, 10);
  EXPECT_EQ(sr.input.width, 40);
  EXPECT_EQ(sr.input.height, 40);
  EXPECT_EQ(sr.output.width, 80);
  EXPECT_EQ(sr.output.height, 80);
  EXPECT_EQ(nr.input.width, 74);
  EXPECT_EQ(nr.output.height, 74);

  // Computing tiles finds the work planes at the right size and keeps their blocks.
  const int* srInput = sr.input.data;
  const int* srOutput = sr.output.data;
  const int* nrOutput = nr.output.data;
  SRLayer top(&nr, &engine);
  Array2D<int> plane = Plane(64, 64, 0);
  ASSERT_EQ(top.Fetch(plane, 0, 0), Status::Done);
  ASSERT_EQ(sr.Fetch(plane, 0, 0), Status::Done);
  EXPECT_EQ(sr.input.data, srInput);
  EXPECT_EQ(sr.output.data, srOutput);
  EXPECT_EQ(nr.output.data, nrOutput);
}

TEST(Layers, EachTileReadsAFixedSetOfSourceTiles) {
  CSuperResolution engine;
  {
    PositionCanvas parent;
    SRLayer layer(&parent, &engine);
    Array2D<int> tile = Plane(64, 64, 0);
    ASSERT_EQ(layer.Fetch(tile, 0, 0), Status::Done);
    EXPECT_EQ(parent.computed, (std::vector<Tile>{{-64, -64}, {0, -64}, {-64, 0}, {0, 0}}));
    ASSERT_EQ(layer.Fetch(tile, 64, 0), Status::Done);  // parent tiles (0..1, -1..0); two are new
    EXPECT_EQ(parent.computed.size(), 6u);
    EXPECT_EQ(parent.computed[4], Tile(64, -64));
    EXPECT_EQ(parent.computed[5], Tile(64, 0));
    ASSERT_EQ(layer.Fetch(tile, -128, -64),
              Status::Done);  // the 32x32 footprint (-64, -32) and margin
    EXPECT_EQ(parent.computed.size(), 8u);
    EXPECT_EQ(parent.computed[6], Tile(-128, -64));
    EXPECT_EQ(parent.computed[7], Tile(-128, 0));
  }
  {
    TVParams params;  // strength 8: the tile and its margin of 5 span 3 x 3 source tiles
    PositionCanvas source;
    NRLayer layer(&source, &params);
    Array2D<int> tile = Plane(64, 64, 0);
    ASSERT_EQ(layer.Fetch(tile, 64, -64), Status::Done);
    std::vector<Tile> expected;
    for (int32_t ty = -2; ty <= 0; ++ty)
      for (int32_t tx = 0; tx <= 2; ++tx)
        expected.emplace_back(tx * 64, ty * 64);
    EXPECT_EQ(source.computed, expected);
  }
}

TEST(Layers, NoiseReductionOffPassesTheSourceTileThrough) {
  TVParams params;
  params.strength = 0;
  PositionCanvas source;
  NRLayer layer(&source, &params);
  Array2D<int> plane = Plane(64, 128, -1);
  ASSERT_EQ(layer.Fetch(plane, 0, -64), Status::Done);
  EXPECT_EQ(source.computed, (std::vector<Tile>{{0, -64}, {0, 0}}));
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(plane.rows[y][x], PositionCanvas::Expected(x, y - 64));
}

TEST(Layers, NoiseReductionFiltersTheTileWithItsMarginAndKeepsItWhenTheStrengthChanges) {
  // The stored picture with its replicated border of 5, as the painter stores it.
  const Array2D<int> picture = Picture(40, 30);
  Array2D<int> padded;
  PadEdges(padded, picture, 5, 5, 5, 5);
  VirtualMegaCanvas source;
  source.Store(padded, -5, -5);

  TVParams params;
  params.strength = 8;
  NRLayer layer(&source, &params);
  Array2D<int> filtered = Plane(64, 64, 0);
  ASSERT_EQ(layer.Fetch(filtered, 0, 0), Status::Done);

  TVParams direct;
  direct.strength = 8;
  Array2D<int> expected;
  DenoiseTV(direct, Window(padded, -5, -5, -5, -5, 74, 74), expected);
  int differFromSource = 0;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      ASSERT_EQ(filtered.rows[y][x], expected.rows[y + 5][x + 5]) << x << ", " << y;
      if (x < 40 && y < 30)
        differFromSource += filtered.rows[y][x] != picture.rows[y][x];
    }
  }
  EXPECT_GT(differFromSource, 100);  // the filter really ran

  // A new strength alone recomputes nothing; emptying the layer does.
  params.strength = 0;
  Array2D<int> again = Plane(64, 64, 0);
  ASSERT_EQ(layer.Fetch(again, 0, 0), Status::Done);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(again.rows[y][x], filtered.rows[y][x]);
  layer.Clear();
  ASSERT_EQ(layer.Fetch(again, 0, 0), Status::Done);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x)
      ASSERT_EQ(again.rows[y][x], picture.rows[y][x]);
}

TEST(Layers, ASourceOutOfBudgetStopsTheLayerWithoutKeepingTheTile) {
  CSuperResolution engine;
  TVParams params;
  VirtualMegaCanvas source;
  source.budget = 0;
  NRLayer nr(&source, &params);
  SRLayer sr(&nr, &engine);
  Array2D<int> tile = Plane(64, 64, 0);

  for (int32_t strength : {0, 8}) {
    params.strength = strength;
    EXPECT_EQ(nr.Fetch(tile, 0, 0), Status::Unfinished);
    EXPECT_EQ(sr.Fetch(tile, 0, 0), Status::Unfinished);
    EXPECT_EQ(nr.TileCount(), 0);
    EXPECT_EQ(sr.TileCount(), 0);
    EXPECT_EQ(source.TileCount(), 0);
  }

  // Once the source tiles are present the budget of 0 no longer matters: tile (0, 0) with its
  // margin needs source tiles -1 .. 1, tile (1, 1) also tile 2.
  source.Store(Plane(192, 192, 50), -64, -64);
  EXPECT_EQ(nr.Fetch(tile, 0, 0), Status::Done);
  EXPECT_EQ(nr.Fetch(tile, 64, 64), Status::Unfinished);
  EXPECT_EQ(nr.TileCount(), 1);
}

TEST(Layers, AnSRLayerComputesTenTilesPerFetchAndResumes) {
  CSuperResolution engine;
  VirtualMegaCanvas base;  // budget 16; a nested read needs at most 4 new parent tiles
  SRLayer layer(&base, &engine);
  Array2D<int> plane = Plane(256, 256, -1);
  EXPECT_EQ(layer.Fetch(plane, 0, 0), Status::Unfinished);
  EXPECT_EQ(layer.TileCount(), 10);
  EXPECT_EQ(layer.Fetch(plane, 0, 0), Status::Done);
  EXPECT_EQ(layer.TileCount(), 16);
  EXPECT_EQ(base.TileCount(), 16);  // parent samples -4 .. 131: tiles -1 .. 2 both ways
  for (int32_t y = 0; y < 256; ++y)
    for (int32_t x = 0; x < 256; ++x)
      ASSERT_EQ(plane.rows[y][x], 0);
}

TEST(Layers, DestroyingASourceBeforeOrAfterItsLayersIsSafe) {
  CSuperResolution engine;
  UseSmallTree(engine);
  TVParams params;
  for (bool sourceFirst : {true, false}) {
    auto source = std::make_unique<VirtualMegaCanvas>();
    source->Store(Picture(40, 30), 0, 0);
    auto nr = std::make_unique<NRLayer>(source.get(), &params);
    auto sr1 = std::make_unique<SRLayer>(nr.get(), &engine);
    auto sr2 = std::make_unique<SRLayer>(sr1.get(), &engine);
    FetchAll(*sr2, 0, 0, 160, 120);
    ASSERT_GT(nr->TileCount(), 0);
    if (sourceFirst) {  // as the painter does: source canvases, then the layers bottom up
      source.reset();
      nr.reset();
      sr1.reset();
      sr2.reset();
    } else {
      sr2.reset();
      sr1.reset();
      nr.reset();
      source.reset();
    }
  }
}

// Level 0 as the NR layer defines it, computed without canvases: every 64x64 tile of the
// region filtered over its own window of the zero-extended padded picture.
Array2D<int> ReferenceLevel0(const Array2D<int>& padded, int32_t strength, int32_t x0, int32_t y0,
                             int32_t width, int32_t height) {
  Array2D<int> level = Window(padded, -5, -5, x0, y0, width, height);
  if (strength == 0)
    return level;
  TVParams params;
  params.strength = strength;
  Array2D<int> filtered;
  for (int32_t ty = y0 >> 6; ty * 64 < y0 + height; ++ty) {
    for (int32_t tx = x0 >> 6; tx * 64 < x0 + width; ++tx) {
      DenoiseTV(params, Window(padded, -5, -5, tx * 64 - 5, ty * 64 - 5, 74, 74), filtered);
      Array2D<int> tile = Plane(64, 64, 0);
      tile.Blit(filtered, -5, -5);
      level.Blit(tile, tx * 64 - x0, ty * 64 - y0);
    }
  }
  return level;
}

class Pyramid : public testing::TestWithParam<int32_t> {};

// Level k assembled tile by tile equals level k computed by upscaling whole planes, sample for
// sample, wherever the whole-plane upscale is complete: no seams at tile edges, no shifts.
TEST_P(Pyramid, TilesMatchWholePlaneUpscalingThroughLevelThree) {
  const int32_t strength = GetParam();
  constexpr int32_t kWidth = 48;
  constexpr int32_t kHeight = 40;
  constexpr int32_t kLevels = 3;
  const Array2D<int> picture = Picture(kWidth, kHeight);
  Array2D<int> padded;
  PadEdges(padded, picture, 5, 5, 5, 5);

  CSuperResolution engine;
  UseSmallTree(engine);
  TVParams params;
  params.strength = strength;
  VirtualMegaCanvas source;
  source.Store(padded, -5, -5);
  NRLayer nr(&source, &params);
  std::vector<std::unique_ptr<SRLayer>> sr;
  VirtualMegaCanvas* below = &nr;
  for (int32_t k = 1; k <= kLevels; ++k) {
    sr.push_back(std::make_unique<SRLayer>(below, &engine));
    below = sr.back().get();
  }

  // Whole planes: level 0 from 16 samples beyond the padded picture; each 2x step leaves its
  // outer 8 samples incomplete, so level k is complete on [2 a + 8, 2 b - 8) of level k - 1's
  // [a, b), which still covers the padded picture at level 3.
  int32_t x0 = -16, y0 = -16;
  Array2D<int> whole = ReferenceLevel0(padded, strength, x0, y0, kWidth + 32, kHeight + 32);
  {
    const Array2D<int> tiled = FetchAll(nr, x0, y0, whole.width, whole.height);
    for (int32_t y = 0; y < whole.height; ++y)
      for (int32_t x = 0; x < whole.width; ++x)
        ASSERT_EQ(tiled.rows[y][x], whole.rows[y][x]) << "level 0 at " << x + x0 << ", " << y + y0;
  }

  CSuperResolution bicubicOnly;
  for (int32_t k = 1; k <= kLevels; ++k) {
    Array2D<int> up;
    engine.Upscale2x(whole, up);
    if (k == 1) {
      // The dictionary really adds detail at this level.
      Array2D<int> plain;
      bicubicOnly.Upscale2x(whole, plain);
      int64_t changed = 0;
      for (int32_t y = 8; y < up.height - 8; ++y)
        for (int32_t x = 8; x < up.width - 8; ++x)
          changed += up.rows[y][x] != plain.rows[y][x];
      EXPECT_GT(changed, 500);
    }
    x0 = 2 * x0 + 8;
    y0 = 2 * y0 + 8;
    whole.SetSize(up.width - 16, up.height - 16);
    whole.Fill(0).Blit(up, -8, -8);

    // The padded picture at this level, tile by tile from the layer.
    const int32_t scale = 1 << k;
    const int32_t cx = -5 * scale, cy = -5 * scale;
    const Array2D<int> tiled =
        FetchAll(*sr[k - 1], cx, cy, (kWidth + 10) * scale, (kHeight + 10) * scale);
    ASSERT_GE(cx, x0);
    ASSERT_GE(cy, y0);
    ASSERT_LE(cx + tiled.width, x0 + whole.width);
    ASSERT_LE(cy + tiled.height, y0 + whole.height);
    int64_t mismatches = 0;
    for (int32_t y = 0; y < tiled.height; ++y) {
      for (int32_t x = 0; x < tiled.width; ++x) {
        const int expected = whole.rows[y + cy - y0][x + cx - x0];
        if (tiled.rows[y][x] != expected && mismatches++ == 0) {
          ADD_FAILURE() << "level " << k << " first differs at (" << x + cx << ", " << y + cy
                        << "): " << tiled.rows[y][x] << " from tiles, " << expected << " whole";
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "level " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Layers, Pyramid, testing::Values(0, 8),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? "NoiseReductionOff" : "NoiseReductionOn";
                         });

// A whole pyramid chain under a small cap computes exactly what it computes without one.
TEST(TilePool, CappedPyramidGivesTheSameSamples) {
  CSuperResolution engine;
  UseBalancedDictionary(engine);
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
      while (chain.back()->Fetch(plane, x, 384) == Status::Unfinished) {
      }
      samples.insert(samples.end(), plane.data, plane.data + plane.ElementCount());
    }
    return samples;
  };
  TilePool pool(40 * VirtualMegaCanvas::kTileBytes);
  const std::vector<int> capped = chainSamples(&pool);
  EXPECT_GT(pool.Evicted(), 0);
  EXPECT_EQ(capped, chainSamples(nullptr));
}

// Filling rectangles of a whole chain on a pool of threads computes the tiles that Fetch
// computes one by one, for any number of threads, with the filter on or off and under a cap;
// a Fetch afterwards finds every tile there.
TEST(Concurrent, FilledChainsHoldTheFetchedSamples) {
  CSuperResolution engine;
  UseBalancedDictionary(engine);
  const Array2D<int> picture = Picture(200, 150);
  struct Window {
    int32_t x, y, width, height;
  };
  const Window windows[] = {{-100, -70, 300, 200}, {512, 384, 256, 128}, {0, 0, 1600, 1200}};

  for (int32_t strength : {0, 2}) {
    TVParams params;
    params.strength = strength;
    // Level-3 samples of each window, read by Fetch (pool null) or filled on pool first.
    auto samples = [&](WorkerPool* workers, TilePool* cap) {
      VirtualMegaCanvas source;
      source.Store(picture, 0, 0);
      std::vector<std::unique_ptr<VirtualMegaCanvas>> chain;
      chain.push_back(std::make_unique<NRLayer>(&source, &params));
      for (int k = 1; k <= 3; ++k)
        chain.push_back(std::make_unique<SRLayer>(chain.back().get(), &engine));
      for (auto& layer : chain)
        layer->SetPool(cap);
      std::vector<int> all;
      for (const Window& w : windows) {
        if (cap != nullptr)
          cap->BeginPass();
        if (workers != nullptr) {
          const TileRequest request = {chain.back().get(), w.x, w.y, w.width, w.height};
          EXPECT_EQ(VirtualMegaCanvas::FillConcurrently({&request, 1}, *workers), Status::Done);
        }
        const int64_t tiles = chain.back()->TileCount();
        const Array2D<int> plane = FetchAll(*chain.back(), w.x, w.y, w.width, w.height);
        if (workers != nullptr) {
          EXPECT_EQ(chain.back()->TileCount(), tiles);
        }
        all.insert(all.end(), plane.data, plane.data + plane.ElementCount());
      }
      return all;
    };
    const std::vector<int> expected = samples(nullptr, nullptr);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << "strength " << strength << ", " << threads << " threads");
      WorkerPool workers(threads);
      EXPECT_TRUE(samples(&workers, nullptr) == expected);
      TilePool cap(40 * VirtualMegaCanvas::kTileBytes);
      EXPECT_TRUE(samples(&workers, &cap) == expected);
      EXPECT_GT(cap.Evicted(), 0);
    }
  }
}

// A tile that fails fails the fill with its code; the tiles of the canvas that did not fail
// stay, and none of the failed ones is kept.
TEST(Concurrent, AFailedTileFailsTheFillAndIsNotKept) {
  struct Failing : VirtualMegaCanvas {
    Status ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                  Workspace*) const override {
      if (x == 128 && y == 64)
        return static_cast<Status>(7);
      tile.Fill(x + y);
      return Status::Done;
    }
  } canvas;
  WorkerPool workers(2);
  const TileRequest request = {&canvas, 0, 0, 256, 128};
  EXPECT_EQ(VirtualMegaCanvas::FillConcurrently({&request, 1}, workers), static_cast<Status>(7));
  EXPECT_EQ(canvas.FindTile(2, 1), nullptr);
  EXPECT_EQ(canvas.TileCount(), 7);
  ASSERT_NE(canvas.FindTile(3, 1), nullptr);
  EXPECT_EQ(canvas.FindTile(3, 1)->rows[5][5], 192 + 64);
}

// The progress of a fill counts every missing tile of every level before computing any, and
// each one computed; a fill that finds everything there counts none.
TEST(Concurrent, ProgressCountsTheMissingTilesOfEveryLevel) {
  CSuperResolution engine;
  UseBalancedDictionary(engine);
  const Array2D<int> picture = Picture(100, 80);
  TVParams params;
  VirtualMegaCanvas source;
  source.Store(picture, 0, 0);
  NRLayer level0(&source, &params);
  SRLayer level1(&level0, &engine);
  SRLayer level2(&level1, &engine);
  // The source's tiles beyond the picture are made too, as zeros.
  const auto tiles = [&] {
    return source.TileCount() + level0.TileCount() + level1.TileCount() + level2.TileCount();
  };
  WorkerPool workers(3);
  const TileRequest request = {&level2, 64, 0, 300, 200};
  for (int fill = 0; fill < 2; ++fill) {
    const int64_t before = tiles();
    TileProgress progress;
    EXPECT_EQ(VirtualMegaCanvas::FillConcurrently({&request, 1}, workers, nullptr, &progress),
              Status::Done);
    EXPECT_EQ(progress.needed.load(), tiles() - before);
    EXPECT_EQ(progress.made.load(), progress.needed.load());
    EXPECT_EQ(progress.needed.load() > 0, fill == 0);
  }
}

// Tile memory is recycled: a tile freed by ReleaseTilesAbove or by eviction gives its block to
// the next new tile, which must still reach ComputeTile cleared; and samples kept in a pool's
// memory must survive the canvas leaving the pool and the pool going.
TEST(TileMemory, RecycledTilesArriveClearedAndLeavingAPoolKeepsTheSamples) {
  // Records whether each tile it computes arrives all zero, then fills only its upper half.
  struct HalfCanvas : VirtualMegaCanvas {
    Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override {
      arrivedClear = arrivedClear && std::all_of(tile.data, tile.data + tile.ElementCount(),
                                                 [](int v) { return v == 0; });
      for (int32_t j = 0; j < 32; ++j)
        for (int32_t i = 0; i < 64; ++i)
          tile.rows[j][i] = PositionCanvas::Expected(x + i, y + j) + 1;
      return Status::Done;
    }
    bool arrivedClear = true;
  };
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "in a pool" : "in no pool");
    auto pool = std::make_unique<TilePool>(6 * VirtualMegaCanvas::kTileBytes);
    HalfCanvas canvas;
    canvas.budget = 1000;
    if (pooled)
      canvas.SetPool(pool.get());
    Array2D<int> plane;
    plane.SetSize(640, 128);
    // Rows of tiles computed, released (or evicted by the small cap) and computed again.
    for (int32_t y = 0; y < 8 * 64; y += 64) {
      if (pooled)
        pool->BeginPass();
      ASSERT_EQ(canvas.Fetch(plane, 0, y), Status::Done);
      canvas.ReleaseTilesAbove((y >> 6) + 1);
    }
    EXPECT_TRUE(canvas.arrivedClear);
    ASSERT_EQ(plane.rows[100][5], 0);  // lower half of a tile: the zeros it arrived with
    ASSERT_EQ(plane.rows[3][5], PositionCanvas::Expected(5, 7 * 64 + 3) + 1);
    // Leave the pool and let it go: the tiles held keep their samples.
    canvas.SetPool(nullptr);
    EXPECT_EQ(pool->Arena().BlocksOut(), 0u);  // every sample moved to the canvas's own memory
    pool.reset();
    Array2D<int> again;
    again.SetSize(640, 64);
    ASSERT_EQ(canvas.Fetch(again, 0, 8 * 64), Status::Done);
    ASSERT_EQ(again.rows[10][600], PositionCanvas::Expected(600, 8 * 64 + 10) + 1);
    ASSERT_EQ(canvas.Fetch(again, 0, 7 * 64), Status::Done);
    EXPECT_EQ(again.rows[10][600], PositionCanvas::Expected(600, 7 * 64 + 10) + 1);
    EXPECT_TRUE(canvas.arrivedClear);
  }
}

}  // namespace
