// Total-variation noise reduction: worked values, the off switch, and exactness of the
// fixed-point iteration against a plain transcription on wide-ranging samples.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/Array2D.h"
#include "imaging/DenoiseTV.h"

namespace {

using Rows = std::vector<std::vector<int>>;

// The first row sets the width, so rows must not be empty and no row may be shorter than the
// first.
Array2D<int> FromRows(const Rows& rows) {
  Array2D<int> plane;
  plane.SetSize(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (int32_t y = 0; y < plane.height; ++y)
    for (int32_t x = 0; x < plane.width; ++x)
      plane.rows[y][x] = rows[y][x];
  return plane;
}

// Vectors let EXPECT_EQ compare and print whole planes. A plane 0 wide and 4 high still gives four
// empty rows, so its height is compared too.
Rows ToRows(const Array2D<int>& plane) {
  Rows rows;
  for (int32_t y = 0; y < plane.height; ++y)
    rows.emplace_back(plane.rows[y], plane.rows[y] + plane.width);
  return rows;
}

struct WorkedCase {
  int32_t strength;
  int32_t iterations;
  Rows expected;
};

class DenoiseTVWorked : public testing::TestWithParam<WorkedCase> {};

// Traced for strength 8 and one iteration: the weight is 64 and the step gives a difference of
// -100, so the dual value is -100 * 64 / 164 = -39. Left of the edge the sample becomes 0 - ((-39
// + 4) >> 3) = 5, right of it 100 - ((39 + 4) >> 3) = 95. The last row has no dual values of its
// own, so it changes only in later iterations, through the row above.
TEST_P(DenoiseTVWorked, StepEdgeComesOutExactly) {
  const WorkedCase& c = GetParam();
  const Array2D<int> src = FromRows({{0, 0, 100, 100}, {0, 0, 100, 100}, {0, 0, 100, 100}});
  TVParams params;
  params.strength = c.strength;
  params.iterations = c.iterations;
  Array2D<int> dst;
  EXPECT_EQ(DenoiseTV(params, src, dst), 0);
  EXPECT_EQ(ToRows(dst), c.expected);
  EXPECT_EQ(params.lastWidth, 4);
  EXPECT_EQ(params.lastHeight, 3);
}

INSTANTIATE_TEST_SUITE_P(
    DenoiseTV, DenoiseTVWorked,
    testing::Values(WorkedCase{8, 1, {{0, 5, 95, 100}, {0, 5, 95, 100}, {0, 0, 100, 100}}},
                    WorkedCase{8, 6, {{2, 6, 94, 98}, {2, 5, 96, 98}, {0, 0, 98, 100}}},
                    WorkedCase{2, 1, {{0, 2, 98, 100}, {0, 2, 98, 100}, {0, 0, 100, 100}}}),
    [](const testing::TestParamInfo<WorkedCase>& info) {
      // Test names must be unique, and strength 8 occurs twice, so the iteration count is part of
      // the name.
      return "Strength" + std::to_string(info.param.strength) + "Iterations" +
             std::to_string(info.param.iterations);
    });

TEST(DenoiseTV, WeightBelowOneCopiesTheSource) {
  const Array2D<int> src = FromRows({{3, -9, 250}, {7, 7, 0}});
  for (int32_t strength : {0, -1, INT_MIN}) {
    TVParams params;
    params.strength = strength;
    Array2D<int> dst;
    // A return of 1 means the samples were only copied; the size is still recorded in the
    // parameters.
    EXPECT_EQ(DenoiseTV(params, src, dst), 1) << strength;
    EXPECT_EQ(ToRows(dst), ToRows(src));
    EXPECT_EQ(params.lastWidth, 3);
  }
}

// Every difference is 0, so the dual values stay 0 and the rounding term alone, 4 >> 3, adds
// nothing.
TEST(DenoiseTV, ConstantPlaneStaysConstant) {
  Array2D<int> src;
  src.SetSize(9, 7);
  src.Fill(-77);
  TVParams params;  // strength 8, 6 iterations
  Array2D<int> dst;
  EXPECT_EQ(DenoiseTV(params, src, dst), 0);
  EXPECT_EQ(ToRows(dst), ToRows(src));
}

TEST(DenoiseTV, FilteringInPlaceMatchesFilteringIntoAnotherPlane) {
  Array2D<int> plane = FromRows({{0, 40, 10, 90}, {20, 0, 100, 60}, {5, 80, 30, 0}});
  TVParams params;
  Array2D<int> expected;
  // Must run first, since the next call overwrites the source. Each iteration subtracts from the
  // original samples, so they must survive while the estimate changes.
  DenoiseTV(params, plane, expected);
  DenoiseTV(params, plane, plane);
  EXPECT_EQ(ToRows(plane), ToRows(expected));
}

TEST(DenoiseTV, PlanesWithoutSamplesOrWithOneRowOrColumnAreHandled) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 4}, std::pair{5, 1}, std::pair{1, 5}}) {
    Array2D<int> src;
    src.SetSize(w, h);
    src.Fill(9);
    TVParams params;
    Array2D<int> dst;
    EXPECT_EQ(DenoiseTV(params, src, dst), 0);
    EXPECT_EQ(ToRows(dst), ToRows(src)) << w << "x" << h;  // no dual value is ever computed
  }
}

// The iteration as written, every product and quotient in 64 bits, the new estimate wrapped
// to 32 bits.
Array2D<int> PlainTV(const Array2D<int>& f, int64_t lambda, int iterations) {
  const int32_t w = f.width;
  const int32_t h = f.height;
  // The extra column and row shift the indices by one. Index 0 stays zero as the neighbour before
  // the first sample, and index w or h is never written, because the last column and row have no
  // forward difference. The divergence below can then read its neighbours without edge tests.
  std::vector<int64_t> px((w + 1) * (h + 1)), py((w + 1) * (h + 1));
  auto at = [w](std::vector<int64_t>& p, int32_t x, int32_t y) -> int64_t& {
    return p[y * (w + 1) + x];
  };
  Array2D<int> u;
  u.CopyFrom(f);
  for (int it = 0; it < iterations; ++it) {
    for (int32_t y = 0; y < h - 1; ++y) {
      for (int32_t x = 0; x < w - 1; ++x) {
        const int64_t gx = int64_t{u.rows[y][x]} - u.rows[y][x + 1];
        const int64_t gy = int64_t{u.rows[y][x]} - u.rows[y + 1][x];
        const int64_t d = lambda + std::llabs(gx) + std::llabs(gy);
        // The division truncates toward zero. As d is at least lambda + |gx|, a dual value
        // starting at 0 never exceeds lambda in magnitude, and with lambda at most 2^30 the
        // product fits 64 bits. Lambda must be at least 1, or d could be 0.
        at(px, x + 1, y + 1) = ((at(px, x + 1, y + 1) + gx) * lambda) / d;
        at(py, x + 1, y + 1) = ((at(py, x + 1, y + 1) + gy) * lambda) / d;
      }
    }
    // Runs only after the dual values are complete, so the differences above all come from the
    // previous estimate.
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int64_t div =
            at(px, x + 1, y + 1) - at(px, x, y + 1) + at(py, x + 1, y + 1) - at(py, x + 1, y);
        // Subtracts from the source f, not from u. Adding 4 rounds div / 8 to nearest, and the
        // shift floors: -35 >> 3 is -5.
        u.rows[y][x] = static_cast<int32_t>(f.rows[y][x] - ((div + 4) >> 3));
      }
    }
  }
  return u;
}

struct WideCase {
  int32_t strength;
  int64_t sampleLimit;  // samples drawn from -limit .. limit
};

class DenoiseTVWide : public testing::TestWithParam<WideCase> {};

// Picture-range samples, samples whose products leave 32 bits, and the whole int range with a
// weight at its cap: the filter agrees with the plain iteration everywhere (and stays defined,
// which the sanitizer build checks).
TEST_P(DenoiseTVWide, AgreesWithThePlainIteration) {
  const WideCase c = GetParam();
  std::mt19937_64 rng(7);
  Array2D<int> src;
  src.SetSize(23, 17);
  for (int32_t y = 0; y < src.height; ++y)
    for (int32_t x = 0; x < src.width; ++x)
      src.rows[y][x] = static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * c.sampleLimit + 1)) -
                                            c.sampleLimit);
  TVParams params;
  params.strength = c.strength;
  params.iterations = 4;
  Array2D<int> dst;
  EXPECT_EQ(DenoiseTV(params, src, dst), 0);
  EXPECT_EQ(ToRows(dst), ToRows(PlainTV(src, TVWeight(c.strength), 4)));
}

INSTANTIATE_TEST_SUITE_P(DenoiseTV, DenoiseTVWide,
                         testing::Values(WideCase{8, 255}, WideCase{2, 128}, WideCase{8, 1 << 26},
                                         WideCase{1 << 20, 1 << 30}, WideCase{INT_MAX, INT_MAX}),
                         [](const testing::TestParamInfo<WideCase>& info) {
                           return "Case" + std::to_string(info.index);
                         });

TEST(DenoiseTV, WeightIsEightTimesTheStrengthCappedAtTwoToThirty) {
  EXPECT_EQ(TVWeight(2), 16);
  EXPECT_EQ(TVWeight(8), 64);
  EXPECT_EQ(TVWeight(0), 0);
  EXPECT_LT(TVWeight(-1), 1);
  // 2^27 * 8 is exactly the cap, while INT_MAX * 8 would exceed it.
  EXPECT_EQ(TVWeight(1 << 27), int64_t{1} << 30);
  EXPECT_EQ(TVWeight(INT_MAX), int64_t{1} << 30);
}

// The fast form at every instruction-set level this processor has, against the 64-bit
// reference, on planes of the noise layers' size and odd sizes, with the samples and strengths
// the painter uses and the largest ones the fast form accepts.
TEST(DenoiseTV, EveryLevelMatchesTheReference) {
  std::mt19937 rng(23);
  for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
    // A level the processor lacks is skipped, so a pass says nothing about it.
    if (!simd::Supported(level))
      continue;
    for (auto [w, h] : {std::pair{74, 74}, {1, 9}, {9, 1}, {13, 7}, {33, 40}}) {
      for (auto [strength, limit] : {std::pair{8, 255}, {2, 128}, {1, 5}, {8192, (1 << 28) - 1}}) {
        SCOPED_TRACE(std::string(simd::Name(level)) + " " + std::to_string(w) + "x" +
                     std::to_string(h) + " strength " + std::to_string(strength));
        Array2D<int> src;
        src.SetSize(w, h);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x)
            src.rows[y][x] = static_cast<int32_t>(rng() % (2 * int64_t{limit} + 1) - limit);
        TVParams a, b;
        // Separate parameter objects, because DenoiseTV writes the size into them: the checks on a
        // must see what the fast call recorded.
        a.strength = b.strength = strength;
        Array2D<int> fast, reference;
        EXPECT_EQ(DenoiseTV(a, src, fast, level), 0);
        EXPECT_EQ(DenoiseTVReference(b, src, reference), 0);
        EXPECT_EQ(ToRows(fast), ToRows(reference));
        EXPECT_EQ(a.lastWidth, w);
        EXPECT_EQ(a.lastHeight, h);
      }
    }
  }
}

}  // namespace
