// The sparse tile canvas: placement at any coordinate, the tile budget, failures, emptying.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "canvas/TilePool.h"
#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"
#include "core/WorkerPool.h"
#include "tests/canvas/CanvasFixtures.h"

namespace {

TEST(VirtualMegaCanvas, StartsEmptyWithTheDefaultBudget) {
  VirtualMegaCanvas canvas;
  EXPECT_EQ(canvas.root, nullptr);
  EXPECT_EQ(canvas.budget, 16);
  EXPECT_EQ(canvas.TileCount(), 0);
}

TEST(VirtualMegaCanvas, StoreAndFetchAroundTheOriginUseNegativeTiles) {
  Array2D<int> plane;
  plane.SetSize(10, 10);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      plane.rows[y][x] = 1000 + x + 10 * y;
  VirtualMegaCanvas canvas;
  canvas.Store(plane, -5, -5);

  EXPECT_EQ(canvas.TileCount(), 4);
  for (auto [tx, ty] : {Tile{-1, -1}, Tile{0, -1}, Tile{-1, 0}, Tile{0, 0}})
    EXPECT_NE(canvas.FindTile(tx, ty), nullptr) << tx << ", " << ty;
  EXPECT_EQ(canvas.FindTile(-1, -1)->rows[59][59], 1000);  // plane element (0, 0)
  EXPECT_EQ(canvas.FindTile(0, -1)->rows[59][4], 1009);    // plane element (9, 0)
  EXPECT_EQ(canvas.FindTile(0, 0)->rows[4][4], 1099);      // plane element (9, 9)

  Array2D<int> back = Plane(10, 10, -1);
  EXPECT_EQ(canvas.Fetch(back, -5, -5), Status::Done);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x)
      ASSERT_EQ(back.rows[y][x], plane.rows[y][x]);

  Array2D<int> corner = Plane(64, 64, -1);
  EXPECT_EQ(canvas.Fetch(corner, -64, -64), Status::Done);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const int expected = (x >= 59 && y >= 59) ? plane.rows[y - 59][x - 59] : 0;
      ASSERT_EQ(corner.rows[y][x], expected) << x << ", " << y;
    }
  }
}

TEST(VirtualMegaCanvas, EveryTileCoordinateHasASlotOfItsOwn) {
  // Samples at the ends of the coordinate plane and next to the origin, each a single sample
  // in a tile of its own.
  const std::vector<std::pair<Tile, int>> samples = {{{INT_MIN, INT_MIN}, 1},
                                                     {{INT_MAX, INT_MAX}, 2},
                                                     {{INT_MIN, INT_MAX}, 3},
                                                     {{INT_MAX, INT_MIN}, 4},
                                                     {{0, 0}, 5},
                                                     {{-1, -1}, 6},
                                                     {{1 << 30, -(1 << 30)}, 7}};
  VirtualMegaCanvas canvas;
  for (const auto& [at, value] : samples)
    canvas.Store(Plane(1, 1, value), at.first, at.second);
  EXPECT_EQ(canvas.TileCount(), static_cast<int64_t>(samples.size()));
  for (const auto& [at, value] : samples) {
    Array2D<int> back = Plane(1, 1, -1);
    EXPECT_EQ(canvas.Fetch(back, at.first, at.second), Status::Done);
    EXPECT_EQ(back.rows[0][0], value) << at.first << ", " << at.second;
  }
  EXPECT_EQ(canvas.FindTile(-(1 << 25), -(1 << 25))->rows[0][0], 1);
  EXPECT_EQ(canvas.FindTile((1 << 25) - 1, (1 << 25) - 1)->rows[63][63], 2);
}

TEST(VirtualMegaCanvas, APlaneReachingPastTheLastTileStopsThere) {
  // Callers keep x + width + 63 within 32 bits; a plane that does not still reads what lies on
  // the canvas and never wraps around to the tiles at the far negative end.
  VirtualMegaCanvas canvas;
  canvas.Store(Plane(64, 1, 9), INT_MIN, 0);
  canvas.Store(Plane(10, 1, 7), INT_MAX - 9, 0);
  Array2D<int> plane = Plane(100, 1, -1);
  EXPECT_EQ(canvas.Fetch(plane, INT_MAX - 9, 0), Status::Done);
  for (int32_t x = 0; x < 100; ++x)
    ASSERT_EQ(plane.rows[0][x], x < 10 ? 7 : -1) << x;
  EXPECT_EQ(canvas.TileCount(), 2);
}

TEST(VirtualMegaCanvas, FetchStopsAfterTheBudgetAndResumesOnTheNextCall) {
  PositionCanvas canvas;                     // budget 16
  Array2D<int> plane = Plane(640, 128, -1);  // 10 x 2 tiles

  EXPECT_EQ(canvas.Fetch(plane, 0, 0), Status::Unfinished);
  EXPECT_EQ(canvas.computed.size(), 16u);
  EXPECT_EQ(canvas.missCount, 17);
  EXPECT_EQ(canvas.TileCount(), 16);
  EXPECT_EQ(canvas.computed[10], Tile(0, 64));  // row by row
  for (int32_t y = 0; y < 128; ++y) {
    for (int32_t x = 0; x < 640; ++x) {
      const bool copied = y < 64 || x < 6 * 64;
      ASSERT_EQ(plane.rows[y][x], copied ? PositionCanvas::Expected(x, y) : -1) << x << ", " << y;
    }
  }

  EXPECT_EQ(canvas.Fetch(plane, 0, 0), Status::Done);
  EXPECT_EQ(canvas.computed.size(), 20u);
  EXPECT_EQ(canvas.missCount, 4);
  for (int32_t y = 0; y < 128; ++y)
    for (int32_t x = 0; x < 640; ++x)
      ASSERT_EQ(plane.rows[y][x], PositionCanvas::Expected(x, y)) << x << ", " << y;

  // Present tiles cost nothing against the budget.
  canvas.budget = 0;
  EXPECT_EQ(canvas.Fetch(plane, 0, 0), Status::Done);
  EXPECT_EQ(canvas.computed.size(), 20u);
}

TEST(VirtualMegaCanvas, BudgetZeroCopiesThePresentTilesBeforeTheFirstMissingOne) {
  PositionCanvas canvas;
  Array2D<int> first = Plane(64, 64, -1);
  ASSERT_EQ(canvas.Fetch(first, 0, 0), Status::Done);
  canvas.budget = 0;
  Array2D<int> plane = Plane(192, 64, -1);
  EXPECT_EQ(canvas.Fetch(plane, 0, 0), Status::Unfinished);
  EXPECT_EQ(canvas.computed.size(), 1u);
  EXPECT_EQ(canvas.FindTile(1, 0), nullptr);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 192; ++x)
      ASSERT_EQ(plane.rows[y][x], x < 64 ? PositionCanvas::Expected(x, y) : -1);
}

TEST(VirtualMegaCanvas, AFailedComputationIsPassedOnAndItsTileNotKept) {
  PositionCanvas canvas;
  canvas.failAt = 3;
  Array2D<int> plane = Plane(256, 64, -1);
  EXPECT_EQ(canvas.Fetch(plane, 0, 0), static_cast<Status>(5));
  EXPECT_EQ(canvas.computed.size(), 3u);
  EXPECT_NE(canvas.FindTile(0, 0), nullptr);
  EXPECT_NE(canvas.FindTile(1, 0), nullptr);
  EXPECT_EQ(canvas.FindTile(2, 0), nullptr);
  EXPECT_EQ(canvas.TileCount(), 2);
  EXPECT_NE(canvas.root, nullptr);  // grids made on the way down stay
  for (int32_t x = 0; x < 256; ++x)
    ASSERT_EQ(plane.rows[10][x], x < 128 ? PositionCanvas::Expected(x, 10) : -1);

  // The next call computes the failed tile again and carries on.
  EXPECT_EQ(canvas.Fetch(plane, 0, 0), Status::Done);
  EXPECT_EQ(canvas.computed, (std::vector<Tile>{{0, 0}, {64, 0}, {128, 0}, {128, 0}, {192, 0}}));
}

TEST(VirtualMegaCanvas, AnExceptionFromComputeTileLeavesNoTileBehind) {
  struct Throwing : VirtualMegaCanvas {
    Status ComputeTile(Array2D<int>&, int32_t, int32_t) override { throw std::bad_alloc(); }
  } canvas;
  Array2D<int> plane = Plane(64, 64, 0);
  EXPECT_THROW(canvas.Fetch(plane, 0, 0), std::bad_alloc);
  EXPECT_EQ(canvas.TileCount(), 0);
  EXPECT_EQ(canvas.FindTile(0, 0), nullptr);
}

TEST(VirtualMegaCanvas, AZeroWidthPlaneVisitsOneColumnOfTilesUnlessAtATileEdge) {
  PositionCanvas canvas;
  Array2D<int> plane = Plane(0, 128, 0);
  EXPECT_EQ(canvas.Fetch(plane, 10, 0), Status::Done);
  EXPECT_EQ(canvas.computed, (std::vector<Tile>{{0, 0}, {0, 64}}));
  EXPECT_EQ(canvas.Fetch(plane, 64, 0), Status::Done);
  EXPECT_EQ(canvas.computed.size(), 2u);
}

TEST(VirtualMegaCanvas, StoreOntoPresentTilesChangesOnlyTheCoveredSamples) {
  PositionCanvas canvas;
  Array2D<int> plane = Plane(128, 128, -1);
  ASSERT_EQ(canvas.Fetch(plane, 0, 0), Status::Done);
  canvas.Store(Plane(3, 3, -7), 62, 62);  // a corner of each of four tiles
  EXPECT_EQ(canvas.computed.size(), 4u);
  ASSERT_EQ(canvas.Fetch(plane, 0, 0), Status::Done);
  for (int32_t y = 0; y < 128; ++y) {
    for (int32_t x = 0; x < 128; ++x) {
      const bool covered = x >= 62 && x < 65 && y >= 62 && y < 65;
      ASSERT_EQ(plane.rows[y][x], covered ? -7 : PositionCanvas::Expected(x, y));
    }
  }
}

TEST(VirtualMegaCanvas, StoreComputesAMissingTileAndKeepsItWhateverTheCode) {
  PositionCanvas canvas;
  canvas.failAt = 1;
  canvas.budget = 0;  // Store has no budget
  canvas.Store(Plane(2, 2, -7), 100, 10);
  EXPECT_EQ(canvas.computed, (std::vector<Tile>{{64, 0}}));
  const auto* tile = canvas.FindTile(1, 0);
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->rows[10][36], -7);
  EXPECT_EQ(tile->rows[0][0], 0);  // the failed computation wrote nothing: the zeros stay
}

// StoreWithBorder writes what Store of the padded plane writes, on the calling thread or a
// pool: planes across tile edges, at negative positions, with and without a border, and a
// border wider than the plane. A tile there before keeps its samples outside the bordered
// plane; a new one is zero there. StoreRowsWithBorder writes the same into several canvases at
// once, each plane's samples asked of its row source.
TEST(VirtualMegaCanvas, StoreWithBorderWritesWhatStoreOfThePaddedPlaneWrites) {
  struct Case {
    int32_t width, height, x, y, border;
  };
  const Case cases[] = {{100, 70, 0, 0, 5},   {3, 1, -70, 61, 5}, {130, 64, 64, -64, 0},
                        {1, 2, 5, 5, 9},      {2, 3, 60, 0, 70},  {64, 64, 0, 0, 64},
                        {200, 3, -100, 30, 1}};
  constexpr int kPlanes = 3;
  for (const Case& c : cases) {
    std::array<Array2D<int>, kPlanes> planes;
    for (int p = 0; p < kPlanes; ++p) {
      planes[p].SetSize(c.width, c.height);
      for (int32_t j = 0; j < c.height; ++j)
        for (int32_t i = 0; i < c.width; ++i)
          planes[p].rows[j][i] = 7 + i + 1000 * j + 1000000 * p;
    }
    for (int threads : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.x << ", "
                                      << c.y << ", border " << c.border << ", threads " << threads);
      WorkerPool pool(threads);
      WorkerPool* workers = threads > 0 ? &pool : nullptr;
      std::array<VirtualMegaCanvas, kPlanes> expected, together;
      VirtualMegaCanvas alone;
      alone.Store(Plane(64, 64, -3), 0, 0);
      for (int p = 0; p < kPlanes; ++p) {
        Array2D<int> padded;
        PadEdges(padded, planes[p], c.border, c.border, c.border, c.border);
        expected[p].Store(Plane(64, 64, -3), 0, 0);
        expected[p].Store(padded, c.x - c.border, c.y - c.border);
        together[p].Store(Plane(64, 64, -3), 0, 0);
      }
      alone.StoreWithBorder(planes[0], c.x, c.y, c.border, workers);
      std::array<VirtualMegaCanvas*, kPlanes> targets = {&together[0], &together[1], &together[2]};
      VirtualMegaCanvas::StoreRowsWithBorder(
          targets, c.width, c.height, c.x, c.y, c.border,
          [&](int32_t row, int32_t column, int32_t count, int* const* out) {
            ASSERT_GE(column, 0);
            ASSERT_LE(column + count, c.width);
            for (int p = 0; p < kPlanes; ++p)
              std::copy_n(planes[p].rows[row] + column, count, out[p]);
          },
          workers);
      const std::pair<const VirtualMegaCanvas*, const VirtualMegaCanvas*> compared[] = {
          {&alone, &expected[0]},
          {&together[0], &expected[0]},
          {&together[1], &expected[1]},
          {&together[2], &expected[2]}};
      for (const auto& [stored, want] : compared) {
        ASSERT_EQ(stored->TileCount(), want->TileCount());
        for (int32_t ty = -4; ty < 4; ++ty) {
          for (int32_t tx = -4; tx < 4; ++tx) {
            const auto* wanted = want->FindTile(tx, ty);
            const auto* got = stored->FindTile(tx, ty);
            ASSERT_EQ(got == nullptr, wanted == nullptr) << tx << ", " << ty;
            if (wanted == nullptr)
              continue;
            for (int32_t j = 0; j < 64; ++j)
              for (int32_t i = 0; i < 64; ++i)
                ASSERT_EQ(got->rows[j][i], wanted->rows[j][i])
                    << tx << ", " << ty << ": " << i << ", " << j;
          }
        }
      }
    }
  }
}

TEST(VirtualMegaCanvas, ClearEmptiesTheCanvasAndTilesAreComputedAgain) {
  PositionCanvas canvas;
  canvas.budget = 40;
  Array2D<int> plane = Plane(200, 300, 0);
  ASSERT_EQ(canvas.Fetch(plane, -100, -150), Status::Done);
  const std::size_t computed = canvas.computed.size();
  EXPECT_EQ(canvas.TileCount(), static_cast<int64_t>(computed));
  canvas.Clear();
  EXPECT_EQ(canvas.root, nullptr);
  EXPECT_EQ(canvas.TileCount(), 0);
  EXPECT_EQ(canvas.budget, 40);
  canvas.Clear();  // emptying an empty canvas is harmless
  ASSERT_EQ(canvas.Fetch(plane, -100, -150), Status::Done);
  EXPECT_EQ(canvas.computed.size(), 2 * computed);
}

// Releasing the rows above a tile row frees exactly those tiles, across the boundaries of
// every grid level and on both sides of the origin; the rest keep their samples, and a freed
// tile is computed again when asked for.
TEST(VirtualMegaCanvas, ReleaseTilesAboveFreesOnlyTheRowsAbove) {
  // One column of single-sample tiles at rows around the origin and around the boundaries of
  // a Street (64 rows), a Town (4096) and a City (2^18), and at both ends of the plane.
  const std::vector<int32_t> rows = {
      -(1 << 25), -(1 << 18) - 1, -(1 << 18),    -4097,   -1,           0, 1, 63, 64,
      4095,       4096,           (1 << 18) - 1, 1 << 18, (1 << 25) - 1};
  for (const int32_t limit : {INT_MIN, -(1 << 25), -4096, 0, 1, 64, 4096, 1 << 18, INT_MAX}) {
    VirtualMegaCanvas canvas;
    for (const int32_t ty : rows) {
      // Two tiles per row, far apart, so that a row spans two Cities.
      canvas.Store(Plane(1, 1, ty), 0, ty * 64);
      canvas.Store(Plane(1, 1, ty), 1 << 30, ty * 64);
    }
    canvas.ReleaseTilesAbove(limit);
    int64_t kept = 0;
    for (const int32_t ty : rows) {
      for (const int32_t tx : {0, 1 << 24}) {
        const auto* tile = canvas.FindTile(tx, ty);
        if (ty < limit) {
          EXPECT_EQ(tile, nullptr) << "row " << ty << " below limit " << limit;
        } else {
          ASSERT_NE(tile, nullptr) << "row " << ty << " limit " << limit;
          EXPECT_EQ(tile->rows[0][0], ty);
          ++kept;
        }
      }
    }
    EXPECT_EQ(canvas.TileCount(), kept) << "limit " << limit;
    if (kept == 0) {
      // Nothing but the empty top grid is left.
      for (VirtualMegaCanvas::City* city :
           std::span(canvas.root->data, canvas.root->ElementCount()))
        ASSERT_EQ(city, nullptr);
    }
  }

  // A band of a real fetch, in a memory pool: rows above the limit leave the canvas and the
  // pool and are computed again, the others not.
  TilePool pool;
  PositionCanvas canvas;
  canvas.SetPool(&pool);
  canvas.budget = 1000;
  Array2D<int> plane = Plane(130, 300, 0);
  ASSERT_EQ(canvas.Fetch(plane, -70, -10), Status::Done);  // tile rows -1 .. 4, columns -2 .. 0
  const std::size_t computed = canvas.computed.size();
  EXPECT_EQ(pool.Tiles(), 6 * 3);
  canvas.ReleaseTilesAbove(2);
  EXPECT_EQ(canvas.TileCount(), 3 * 3);
  EXPECT_EQ(pool.Tiles(), 3 * 3);
  EXPECT_EQ(pool.Bytes(), 3 * 3 * VirtualMegaCanvas::kTileBytes);
  canvas.computed.clear();
  ASSERT_EQ(canvas.Fetch(plane, -70, -10), Status::Done);
  EXPECT_EQ(canvas.computed.size(), computed - 3 * 3);
  for (const Tile& origin : canvas.computed)
    EXPECT_LT(origin.second, 2 * 64);
  for (int32_t y = 0; y < 300; ++y)
    for (int32_t x = 0; x < 130; ++x)
      ASSERT_EQ(plane.rows[y][x], PositionCanvas::Expected(x - 70, y - 10));
}

// Only the tiles both above the row and left of the column go, from the canvas and its pool;
// they are computed again, the same, when asked for.
TEST(VirtualMegaCanvas, ReleaseTilesBeforeFreesOnlyTheCornerAboveAndLeft) {
  TilePool pool;
  PositionCanvas canvas;
  canvas.SetPool(&pool);
  canvas.budget = 1000;
  Array2D<int> plane = Plane(200, 130, 0);
  ASSERT_EQ(canvas.Fetch(plane, -70, -10), Status::Done);  // tile rows -1 .. 1, columns -2 .. 2
  ASSERT_EQ(canvas.TileCount(), 3 * 5);
  canvas.ReleaseTilesBefore(1, 0);  // rows -1 and 0, columns -2 and -1
  EXPECT_EQ(canvas.TileCount(), 3 * 5 - 2 * 2);
  EXPECT_EQ(pool.Tiles(), 3 * 5 - 2 * 2);
  for (int32_t ty = -1; ty <= 1; ++ty)
    for (int32_t tx = -2; tx <= 2; ++tx)
      EXPECT_EQ(canvas.FindTile(tx, ty) == nullptr, ty < 1 && tx < 0) << tx << ", " << ty;
  canvas.computed.clear();
  ASSERT_EQ(canvas.Fetch(plane, -70, -10), Status::Done);
  EXPECT_EQ(canvas.computed.size(), 4u);
  for (int32_t y = 0; y < 130; ++y)
    for (int32_t x = 0; x < 200; ++x)
      ASSERT_EQ(plane.rows[y][x], PositionCanvas::Expected(x - 70, y - 10));

  // Tiles on both sides of the origin and of a City's edge go with the grids they leave empty.
  canvas.Store(Plane(1, 1, 0), (1 << 18) * 64, 0);
  canvas.ReleaseTilesBefore(INT32_MAX, INT32_MAX);
  EXPECT_EQ(canvas.TileCount(), 0);
  EXPECT_EQ(pool.Tiles(), 0);
  for (VirtualMegaCanvas::City* city : std::span(canvas.root->data, canvas.root->ElementCount()))
    ASSERT_EQ(city, nullptr);
}

}  // namespace
