#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "sr/EdgeShaping.h"

namespace {

// A plane whose rows are all `row` (transposed: whose columns are).
Array2D<int> PlaneOf(const std::vector<int>& row, int rows, bool transposed = false) {
  Array2D<int> p;
  const int n = static_cast<int>(row.size());
  p.SetSize(transposed ? rows : n, transposed ? n : rows);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      p.rows[y][x] = row[transposed ? y : x];
  return p;
}

struct ShapingCase {
  const char* name;
  EdgeShaping shaping;
  std::vector<int> row;
  std::vector<int> expected;
};

class EdgeShapingRows : public testing::TestWithParam<ShapingCase> {};

// Worked values: out = clamp(s + ((gain x (2s - lo - hi) + 8) >> 4), lo, hi) over the window
// cut to the plane, s kept where hi - lo is below the threshold. The same along columns.
TEST_P(EdgeShapingRows, MatchWorkedValuesAlongRowsAndColumns) {
  const ShapingCase& c = GetParam();
  EdgeShapingWorkspace work;
  for (bool transposed : {false, true}) {
    const Array2D<int> src = PlaneOf(c.row, 3, transposed);
    Array2D<int> dst;
    ShapeEdges(src, dst, c.shaping, work);
    ASSERT_EQ(dst.width, src.width);
    ASSERT_EQ(dst.height, src.height);
    for (int line = 0; line < 3; ++line) {
      std::vector<int> got;
      for (int i = 0; i < static_cast<int>(c.row.size()); ++i)
        got.push_back(transposed ? dst.rows[i][line] : dst.rows[line][i]);
      EXPECT_EQ(got, c.expected) << (transposed ? "column " : "row ") << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, EdgeShapingRows,
    testing::Values(
        // r = 2, gain 1: x = 2 has lo 0, hi 120, so 40 + ((8 x -40 + 8) >> 4) = 40 - 20; x = 4
        // has lo 40, hi 160: 120 + 20; the rest is stopped at lo or hi, the middle kept.
        ShapingCase{"ramp_r2_gain1", {2, 8, 16}, {0, 0, 40, 80, 120, 160, 160},
                    {0, 0, 20, 80, 140, 160, 160}},
        // r = 1: a straight ramp is its own window's midpoint everywhere inside; at the plane's
        // edges the window is cut, and the ends go to lo or hi.
        ShapingCase{"ramp_r1_gain1", {1, 8, 16}, {0, 40, 80, 120, 160},
                    {0, 40, 80, 120, 160}},
        // Gain 1/8 rounds halves upward: 2s - lo - hi = 8 adds (8 + 8) >> 4 = 1, -8 adds 0;
        // x = 1: lo 100, hi 116, 2 x 104 - 216 = -8; x = 2: lo 104, hi 120, 2 x 116 - 224 = 8.
        ShapingCase{"rounding", {1, 1, 0}, {100, 104, 116, 120}, {100, 104, 117, 120}},
        // Below the threshold (hi - lo = 12 < 16) nothing moves, however large the gain.
        ShapingCase{"faint_kept", {3, 64, 16}, {100, 103, 106, 109, 112, 109},
                    {100, 103, 106, 109, 112, 109}},
        // Limit 4/16 of hi - lo, however large the gain: x = 2 sees lo 0, hi 140 and moves
        // (4 x 140 + 8) >> 4 = 35 down; x = 4 sees lo 20, hi 160 and moves 35 up; x = 1 and 5
        // would pass lo and hi (by 25) and stop there.
        ShapingCase{"limited", {3, 64, 0, 4}, {0, 20, 60, 80, 100, 140, 160},
                    {0, 0, 25, 80, 135, 160, 160}},
        // No gain: the plane is copied.
        ShapingCase{"inactive", {2, 0, 0}, {0, 0, 40, 80, 120, 160, 160},
                    {0, 0, 40, 80, 120, 160, 160}}),
    [](const testing::TestParamInfo<ShapingCase>& info) { return std::string(info.param.name); });

// The window is a square: a corner sample sees the diagonal neighbour's extreme.
TEST(EdgeShaping, WindowIsSquare) {
  Array2D<int> src;
  src.SetSize(3, 3);
  src.Fill(50);
  src.rows[2][2] = 250;
  Array2D<int> dst;
  EdgeShapingWorkspace work;
  ShapeEdges(src, dst, {1, 8, 16}, work);
  // Every sample but the bright one sees lo 50, hi 250: 50 + ((8 x -200 + 8) >> 4) = -50,
  // stopped at 50. The bright one stays at hi.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(dst.rows[y][x], (x == 2 && y == 2) ? 250 : 50) << x << "," << y;
  // The middle sample sees lo 0 and hi 200 at opposite corners: 150 + ((4 x 100 + 8) >> 4).
  src.Fill(100);
  src.rows[0][0] = 0;
  src.rows[2][2] = 200;
  src.rows[1][1] = 150;
  ShapeEdges(src, dst, {1, 4, 0}, work);
  EXPECT_EQ(dst.rows[1][1], 175);
}

// Every sample of random planes of several sizes (narrower than the window too) against the
// formula written out sample by sample.
TEST(EdgeShaping, MatchesTheFormulaOnRandomPlanes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-40, 300);
  EdgeShapingWorkspace work;
  for (const EdgeShaping shaping : {EdgeShaping{1, 8, 16}, EdgeShaping{2, 13, 0},
                                    EdgeShaping{3, 64, 40},
                                    EdgeShaping{2, 40, 4, 3}})
    for (const auto& [width, height] : {std::pair{1, 1}, {2, 5}, {7, 3}, {37, 29}}) {
      Array2D<int> src;
      src.SetSize(width, height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          src.rows[y][x] = sample(random);
      Array2D<int> dst;
      ShapeEdges(src, dst, shaping, work);
      const int r = shaping.radius;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          int lo = src.rows[y][x];
          int hi = lo;
          for (int v = std::max(y - r, 0); v <= std::min(y + r, height - 1); ++v)
            for (int u = std::max(x - r, 0); u <= std::min(x + r, width - 1); ++u) {
              lo = std::min(lo, src.rows[v][u]);
              hi = std::max(hi, src.rows[v][u]);
            }
          const int s = src.rows[y][x];
          const int most = shaping.limit > 0 ? (shaping.limit * (hi - lo) + 8) >> 4 : hi - lo;
          const int push = std::clamp((shaping.gain * (2 * s - lo - hi) + 8) >> 4, -most, most);
          const int expected = hi - lo < shaping.threshold ? s : std::clamp(s + push, lo, hi);
          ASSERT_EQ(dst.rows[y][x], expected) << width << "x" << height << " at " << x << "," << y;
        }
    }
}

TEST(EdgeShaping, ParsesAndPrintsItsText) {
  EdgeShaping s;
  ASSERT_TRUE(ParseEdgeShaping("2:12:24", s));
  EXPECT_EQ(s, (EdgeShaping{2, 12, 24}));
  EXPECT_EQ(EdgeShapingText(s), "2:12:24");
  ASSERT_TRUE(ParseEdgeShaping("1:64:0:4", s));
  EXPECT_EQ(s, (EdgeShaping{1, 64, 0, 4}));
  EXPECT_EQ(EdgeShapingText(s), "1:64:0:4");
  for (const char* bad : {"", "2:12", "2:12:24:1:1", "2:12:24:17", "0:8:8", "9:8:8", "2:65:8", "2:-1:8", "a:8:8",
                          "2::8", "2:8:"})
    EXPECT_FALSE(ParseEdgeShaping(bad, s)) << bad;
}

}  // namespace
