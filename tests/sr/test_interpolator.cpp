#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sr/BiCubic2x2.h"

namespace {

Array2D<int> PlaneOfRows(int width, int height, const std::vector<int>& row) {
  Array2D<int> p;
  p.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.rows[y][x] = row[x];
  return p;
}

struct RowCase {
  const char* name;
  std::vector<int> sourceRow;
  std::vector<int> expectedColumns4To11;
};

class InterpolatorRows : public testing::TestWithParam<RowCase> {};

// Every computed row of an 8x8 source with identical rows shows the horizontal kernel's phase
// and rounding; the vertical pass of a column-constant plane must give the same values back.
TEST_P(InterpolatorRows, ComputedRowsMatchWorkedValues) {
  const RowCase& c = GetParam();
  Array2D<int> src = PlaneOfRows(8, 8, c.sourceRow);
  Array2D<int> dst;
  BiCubic2x2 interpolator;
  EXPECT_EQ(interpolator.Interpolate2x(src, dst), 0);
  ASSERT_EQ(dst.width, 16);
  ASSERT_EQ(dst.height, 16);
  for (int y = 4; y <= 11; ++y) {
    std::vector<int> got(dst.rows[y] + 4, dst.rows[y] + 12);
    EXPECT_EQ(got, c.expectedColumns4To11) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, InterpolatorRows,
    testing::Values(
        RowCase{"step", {0, 0, 0, 0, 100, 100, 100, 100}, {0, -6, -4, 26, 74, 104, 106, 100}},
        RowCase{"ramp", {10, 20, 30, 40, 50, 60, 70, 80}, {28, 32, 38, 42, 48, 52, 58, 62}}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

// A source whose columns repeat the row case exercises the vertical pass the same way: the
// horizontal pass of a constant row is exact, so each computed column must show the values.
TEST_P(InterpolatorRows, ComputedColumnsMatchWorkedValues) {
  const RowCase& c = GetParam();
  Array2D<int> src;
  src.SetSize(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      src.rows[y][x] = c.sourceRow[y];
  Array2D<int> dst;
  BiCubic2x2 interpolator;
  interpolator.Interpolate2x(src, dst);
  for (int x = 4; x <= 11; ++x) {
    std::vector<int> got;
    for (int y = 4; y <= 11; ++y)
      got.push_back(dst.rows[y][x]);
    EXPECT_EQ(got, c.expectedColumns4To11) << "column " << x;
  }
}

TEST(Interpolator, ConstantSourceStaysConstantOnComputedSamples) {
  Array2D<int> src, dst;
  src.SetSize(40, 40);
  src.Fill(-77);
  BiCubic2x2 interpolator;
  interpolator.Interpolate2x(src, dst);
  ASSERT_EQ(dst.width, 80);
  ASSERT_EQ(dst.height, 80);
  for (int y = 4; y <= 75; ++y)
    for (int x = 4; x <= 75; ++x)
      ASSERT_EQ(dst.rows[y][x], -77);
  // The uncomputed border is left defined (zero), not holding an earlier call's samples.
  for (int i = 0; i < 80; ++i) {
    EXPECT_EQ(dst.rows[0][i], 0);
    EXPECT_EQ(dst.rows[i][79], 0);
  }
}

TEST(Interpolator, TooSmallSourceComputesNothing) {
  Array2D<int> src, dst;
  src.SetSize(4, 4);
  src.Fill(50);
  BiCubic2x2 interpolator;
  interpolator.Interpolate2x(src, dst);
  ASSERT_EQ(dst.width, 8);
  ASSERT_EQ(dst.height, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(dst.rows[y][x], 0);
}

// Products of extreme samples wrap as 32-bit values instead of being undefined; the
// sanitizer build checks there is no signed overflow.
TEST(Interpolator, ExtremeSamplesWrapWithoutUndefinedBehaviour) {
  Array2D<int> src, dst;
  src.SetSize(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      src.rows[y][x] = (x + y) % 2 ? 2147483647 : -2147483647 - 1;
  BiCubic2x2 interpolator;
  interpolator.Interpolate2x(src, dst);
  EXPECT_EQ(dst.width, 16);
}

// Every optimised level against the straightforward reference, over sizes that exercise the
// vector loops' remainders and samples wide enough to wrap the 32-bit sums.
TEST(Interpolator, EveryLevelMatchesTheReference) {
  std::mt19937 rng(5);
  for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
    if (!simd::Supported(level))
      continue;
    SCOPED_TRACE(simd::Name(level));
    for (int w : {1, 4, 5, 6, 13, 17, 40, 41}) {
      for (int h : {3, 5, 9, 40}) {
        for (int range : {256, 1 << 20, 0}) {
          Array2D<int> src, fast, reference;
          src.SetSize(w, h);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              src.rows[y][x] =
                  range ? static_cast<int>(rng() % range) - range / 4 : static_cast<int>(rng());
          BiCubic2x2 a, b;
          a.level = level;
          a.Interpolate2x(src, fast);
          b.Interpolate2xReference(src, reference);
          ASSERT_EQ(fast.width, reference.width);
          ASSERT_EQ(fast.height, reference.height);
          for (int y = 0; y < 2 * h; ++y)
            for (int x = 0; x < 2 * w; ++x)
              ASSERT_EQ(fast.rows[y][x], reference.rows[y][x])
                  << w << "x" << h << " range " << range << " at " << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
