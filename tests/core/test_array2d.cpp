// The integer plane: sizing, copying, clipped placement and edge padding.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/Array2D.h"

namespace {

// A plane whose samples say where they are: x + 10 * y plus an offset.
void FillPositions(Array2D<int>& plane, int32_t width, int32_t height, int offset = 0) {
  plane.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      plane.rows[y][x] = offset + x + 10 * y;
}

std::vector<std::vector<int>> Rows(const Array2D<int>& plane) {
  std::vector<std::vector<int>> out;
  for (int32_t y = 0; y < plane.height; ++y)
    out.emplace_back(plane.rows[y], plane.rows[y] + plane.width);
  return out;
}

TEST(Array2D, StartsEmpty) {
  Array2D<int> plane;
  EXPECT_EQ(plane.data, nullptr);
  EXPECT_EQ(plane.rows, nullptr);
  EXPECT_EQ(plane.width, 0);
  EXPECT_EQ(plane.height, 0);
}

TEST(Array2D, SetSizeToTheCurrentSizeKeepsBlocksAndContents) {
  Array2D<int> plane;
  FillPositions(plane, 7, 5);
  int* const data = plane.data;
  int** const rows = plane.rows;
  plane.SetSize(7, 5);
  EXPECT_EQ(plane.data, data);
  EXPECT_EQ(plane.rows, rows);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 7; ++x)
      ASSERT_EQ(plane.rows[y][x], x + 10 * y);
}

TEST(Array2D, SetSizeToAnotherSizeLaysOutRowsAfresh) {
  Array2D<int> plane;
  FillPositions(plane, 7, 5);
  plane.SetSize(7, 6);  // only the height differs
  ASSERT_EQ(plane.width, 7);
  ASSERT_EQ(plane.height, 6);
  for (int32_t y = 0; y < 6; ++y)
    EXPECT_EQ(plane.rows[y], plane.data + 7 * y);
  plane.SetSize(3, 6);
  for (int32_t y = 0; y < 6; ++y)
    EXPECT_EQ(plane.rows[y], plane.data + 3 * y);
}

// Planes of 2 MiB and more live in large blocks, aligned to 2 MiB: they are laid out, copied,
// moved and resized like any other, and give their blocks back whichever way they go (the
// sanitizers' builds check the frees).
TEST(Array2D, LargePlanesBehaveAsAnyOther) {
  Array2D<int> large;
  FillPositions(large, 1024, 513);  // just over 2 MiB
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data) % kLargeBlockBytes, 0u);
  for (int32_t y = 0; y < large.height; ++y)
    ASSERT_EQ(large.rows[y], large.data + 1024 * y);
  Array2D<int> copy;
  copy.CopyFrom(large);
  EXPECT_EQ(Rows(copy), Rows(large));
  Array2D<int> moved(std::move(large));
  EXPECT_EQ(large.data, nullptr);
  EXPECT_EQ(Rows(moved), Rows(copy));
  large = std::move(moved);  // back into the emptied plane
  EXPECT_EQ(Rows(large), Rows(copy));
  moved.SetSize(3, 3);      // the moved-from plane takes a small block of its own
  copy = std::move(moved);  // a large plane replaced by a small one
  EXPECT_EQ(copy.width, 3);
  large.SetSize(2, 2);  // and resized from large to small
  EXPECT_EQ(large.width, 2);
}

TEST(Array2D, FillReachesEveryElementOfPointerGrids) {
  Array2D<int*> grid;
  grid.SetSize(4, 3);
  int dummy = 0;
  grid.Fill(&dummy).Fill(nullptr);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(grid.rows[y][x], nullptr);
}

TEST(Array2D, CopyFromReusesBlocksOfEqualSizeAndResizesOtherwise) {
  Array2D<int> source;
  FillPositions(source, 6, 4, 100);
  Array2D<int> same;
  same.SetSize(6, 4);
  int* const data = same.data;
  same.CopyFrom(source);
  EXPECT_EQ(same.data, data);
  EXPECT_EQ(Rows(same), Rows(source));

  Array2D<int> other;
  other.SetSize(2, 9);
  other.CopyFrom(source);
  EXPECT_EQ(other.width, 6);
  EXPECT_EQ(other.height, 4);
  EXPECT_EQ(Rows(other), Rows(source));
}

TEST(Array2D, PlanesWithoutColumnsOrRowsAreValidAndCopyNothing) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Array2D<int> empty;
    empty.SetSize(w, h);
    EXPECT_EQ(empty.width, w);
    EXPECT_EQ(empty.height, h);
    empty.Fill(7);

    Array2D<int> copy;
    FillPositions(copy, 3, 3);
    copy.CopyFrom(empty);
    EXPECT_EQ(copy.width, w);
    EXPECT_EQ(copy.height, h);

    // Blitting an empty plane changes nothing; blitting into one writes nothing.
    Array2D<int> target;
    FillPositions(target, 4, 4);
    target.Blit(empty, 0, 0).Blit(empty, 1, 1);
    Array2D<int> expected;
    FillPositions(expected, 4, 4);
    EXPECT_EQ(Rows(target), Rows(expected));
    empty.Blit(target, 0, 0).Blit(target, -2, -2);
  }
}

// Source 10x10 of x + 10 * y blitted into a 64x64 plane of -1.
struct BlitCase {
  int32_t dx, dy;
  int32_t x0, x1, y0, y1;  // the written part of the plane, exclusive ends
};

class BlitClipping : public testing::TestWithParam<BlitCase> {};

TEST_P(BlitClipping, WritesExactlyTheOverlapFromTheMatchingSourceElements) {
  const BlitCase c = GetParam();
  Array2D<int> source;
  FillPositions(source, 10, 10);
  Array2D<int> plane;
  plane.SetSize(64, 64);
  plane.Fill(-1);
  plane.Blit(source, c.dx, c.dy);
  EXPECT_EQ(plane.width, 64);
  EXPECT_EQ(plane.height, 64);
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
      const int expected = inside ? (x - c.dx) + 10 * (y - c.dy) : -1;
      ASSERT_EQ(plane.rows[y][x], expected) << "at (" << x << ", " << y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Array2D, BlitClipping,
    testing::Values(BlitCase{0, 0, 0, 10, 0, 10},            // top-left corner
                    BlitCase{60, -3, 60, 64, 0, 7},          // cut on the right and at the top
                    BlitCase{-8, -8, 0, 2, 0, 2},            // only source elements 8, 9 remain
                    BlitCase{54, 54, 54, 64, 54, 64},        // bottom-right corner, exactly inside
                    BlitCase{64, 0, 0, 0, 0, 0},             // just off the right edge
                    BlitCase{-10, 5, 0, 0, 0, 0},            // just off the left edge
                    BlitCase{5, 64, 0, 0, 0, 0},             // just off the bottom
                    BlitCase{INT_MAX, INT_MIN, 0, 0, 0, 0},  // offsets whose ends overflow
                    BlitCase{INT_MIN, 3, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<BlitCase>& info) {
      auto name = [](int32_t v) {
        return (v < 0 ? "m" : "") + std::to_string(v < 0 ? -int64_t{v} : v);
      };
      return "At" + name(info.param.dx) + "_" + name(info.param.dy);
    });

TEST(Array2D, BlitOfALargerSourceAtMinusEightFillsThePlaneFromItsCentre) {
  Array2D<int> source;
  source.SetSize(80, 80);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 80; ++x)
      source.rows[y][x] = x + 100 * y;
  Array2D<int> tile;
  tile.SetSize(64, 64);
  tile.Fill(-1);
  tile.Blit(source, -8, -8);
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x)
      ASSERT_EQ(tile.rows[y][x], (x + 8) + 100 * (y + 8));
}

TEST(Array2D, PadEdgesRepeatsEdgeElementsOutward) {
  Array2D<int> source;
  source.SetSize(2, 2);
  source.rows[0][0] = 1;
  source.rows[0][1] = 2;
  source.rows[1][0] = 3;
  source.rows[1][1] = 4;
  Array2D<int> padded;
  PadEdges(padded, source, 1, 1, 1, 1);
  EXPECT_EQ(Rows(padded), (std::vector<std::vector<int>>{
                              {1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}}));
}

TEST(Array2D, PadEdgesWithUnequalMarginsPlacesTheSourceAtLeftTop) {
  Array2D<int> source;
  FillPositions(source, 3, 2);  // rows 0 1 2 / 10 11 12
  Array2D<int> padded;
  PadEdges(padded, source, 2, 0, 1, 3);
  EXPECT_EQ(Rows(padded), (std::vector<std::vector<int>>{{0, 0, 0, 1, 2, 2},
                                                         {10, 10, 10, 11, 12, 12},
                                                         {10, 10, 10, 11, 12, 12},
                                                         {10, 10, 10, 11, 12, 12},
                                                         {10, 10, 10, 11, 12, 12}}));
}

TEST(Array2D, PadEdgesOfAPlaneWithoutRowsStillSizesTheDestination) {
  Array2D<int> source;
  source.SetSize(4, 0);
  Array2D<int> padded;
  PadEdges(padded, source, 5, 5, 5, 5);
  EXPECT_EQ(padded.width, 14);
  EXPECT_EQ(padded.height, 10);
}

}  // namespace
