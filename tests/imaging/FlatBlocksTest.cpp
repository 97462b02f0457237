#include "imaging/FlatBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "tests/imaging/PlaneFixture.h"

namespace {

// A photo's stand-in: every sample its own, from a small linear congruential generator.
int Noise(int x, int y) {
  uint32_t s = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
  s = s * 1103515245u + 12345u;
  return static_cast<int>((s >> 16) % 256);
}

// A drawing's stand-in: flat areas of a few colours with a one-pixel dark outline (lines on odd
// coordinates, so that the blocks they cross are not flat).
int Drawing(int x, int y) {
  if (x % 16 == 5 || y % 16 == 11)
    return 20;
  return (x / 16 + y / 16) % 2 == 0 ? 240 : 128;
}

TEST(FlatBlockShare, FlatDrawingIsADrawing) {
  const Array2D<int> flat = MakePlane(40, 30, [](int, int) { return 200; });
  EXPECT_EQ(FlatBlockShare(flat), 1.0);

  const Array2D<int> drawing = MakePlane(64, 64, Drawing);
  const double share = FlatBlockShare(drawing);
  // Each 16-sample stretch has one line crossing one block of 8: 7/8 of the blocks in each
  // direction stay flat.
  EXPECT_DOUBLE_EQ(share, 49.0 / 64.0);
  EXPECT_TRUE(IsDrawingShare(share));
}

TEST(FlatBlockShare, NoisyPhotoIsAPhoto) {
  const Array2D<int> photo = MakePlane(64, 48, Noise);
  const double share = FlatBlockShare(photo);
  EXPECT_LT(share, 0.01);
  EXPECT_FALSE(IsDrawingShare(share));

  // A smooth gradient steps by one every sample: no flat block either.
  const Array2D<int> ramp = MakePlane(64, 48, [](int x, int y) { return x + y; });
  EXPECT_EQ(FlatBlockShare(ramp), 0.0);
}

// A 20x20 plane has 100 blocks; the first n of them, in reading order, are made flat.
Array2D<int> PlaneWithFlatBlocks(int n) {
  return MakePlane(20, 20, [n](int x, int y) {
    const int index = (y / 2) * 10 + x / 2;
    return index < n ? 77 : 2 * Noise(x, y);  // even noise never matches 77
  });
}

TEST(FlatBlockShare, ThresholdEdge) {
  struct Case {
    int flatBlocks;
    bool drawing;
  };
  const Case cases[] = {{0, false}, {39, false}, {40, true}, {41, true}, {100, true}};
  for (const Case& c : cases) {
    const Array2D<int> plane = PlaneWithFlatBlocks(c.flatBlocks);
    FlatBlockCount count;
    CountFlatBlocksOfBlock(plane, 0, 0, count);
    EXPECT_EQ(count.total, 100);
    EXPECT_EQ(count.flat, c.flatBlocks) << c.flatBlocks;
    EXPECT_EQ(IsDrawingShare(FlatBlockShare(plane)), c.drawing) << c.flatBlocks;
  }
}

TEST(FlatBlockShare, OddSidesAndTinyPlanes) {
  // The last odd column and row are left out: 3x2 blocks of a 7x5 plane.
  const Array2D<int> plane = MakePlane(7, 5, [](int x, int y) { return x == 6 || y == 4 ? x * y : 9; });
  FlatBlockCount count;
  CountFlatBlocksOfBlock(plane, 0, 0, count);
  EXPECT_EQ(count.total, 6);
  EXPECT_EQ(count.flat, 6);

  const Array2D<int> line = MakePlane(1, 30, [](int, int) { return 5; });
  EXPECT_EQ(FlatBlockShare(line), 0.0);
}

// Tiles of 8 with a ring of one sample, as the painter reads its source, count every block of
// the plane once.
TEST(FlatBlockShare, TilesWithARingAddUpToThePlane) {
  for (const auto& [width, height] : {std::pair{37, 29}, std::pair{16, 16}, std::pair{9, 3}}) {
    const Array2D<int> plane =
        MakePlane(width, height, [](int x, int y) { return (x / 3 + y / 5) % 2 == 0 ? 1 : Noise(x, y); });
    FlatBlockCount whole;
    CountFlatBlocksOfBlock(plane, 0, 0, whole);
    FlatBlockCount tiled;
    constexpr int kSide = 8;
    for (int top = 0; top < height; top += kSide) {
      for (int left = 0; left < width; left += kSide) {
        const int x0 = std::max(left - 1, 0), x1 = std::min(left + kSide + 1, width);
        const int y0 = std::max(top - 1, 0), y1 = std::min(top + kSide + 1, height);
        Array2D<int> block;
        block.SetSize(x1 - x0, y1 - y0);
        for (int y = y0; y < y1; ++y)
          for (int x = x0; x < x1; ++x)
            block.rows[y - y0][x - x0] = plane.rows[y][x];
        CountFlatBlocksOfBlock(block, x0, y0, tiled);
      }
    }
    EXPECT_EQ(tiled.total, whole.total) << width << "x" << height;
    EXPECT_EQ(tiled.flat, whole.flat) << width << "x" << height;
    EXPECT_EQ(whole.total, int64_t{width / 2} * (height / 2));
  }
}

}  // namespace
