#include "imaging/JpegNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "tests/imaging/PlaneFixture.h"

namespace {

struct Sums {
  double columns[8] = {};
  double rows[8] = {};
};

Sums PhaseSums(const Array2D<int>& plane) {
  Sums sums;
  JpegPhaseSums(plane, sums.columns, sums.rows);
  return sums;
}

TEST(PhaseEntropy, EvenSpreadIsThreeBitsAndOnePhaseIsZero) {
  double even[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_NEAR(PhaseEntropy(even), 3.0, 1e-12);
  EXPECT_DOUBLE_EQ(even[3], 0.125);  // divided by the total in place

  double single[8] = {0, 0, 7, 0, 0, 0, 0, 0};
  EXPECT_EQ(PhaseEntropy(single), 0.0);

  double none[8] = {};
  EXPECT_EQ(PhaseEntropy(none), 0.0);
}

TEST(PhaseEntropy, StaircaseSums) {
  double sums[8] = {320, 80, 80, 80, 80, 80, 80, 320};
  EXPECT_NEAR(PhaseEntropy(sums), 2.6645, 5e-5);
}

// Flat 8x8 blocks stepping by 10: detail only at the block edges.
TEST(DetectJpegNoise, StaircaseOfFlatBlocksIsBlockNoise) {
  const Array2D<int> plane = MakePlane(32, 32, [](int x, int y) { return 10 * (x / 8 + y / 8); });
  const Sums sums = PhaseSums(plane);
  const double expected[8] = {320, 80, 80, 80, 80, 80, 80, 320};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(sums.columns[i], expected[i]) << "phase " << i;
    EXPECT_EQ(sums.rows[i], expected[i]) << "phase " << i;
  }
  EXPECT_TRUE(DetectJpegNoise(plane));
}

TEST(DetectJpegNoise, EvenStripesAreNotBlockNoise) {
  const Array2D<int> plane = MakePlane(40, 40, [](int x, int) { return x % 2 == 0 ? 0 : 50; });
  Sums sums = PhaseSums(plane);
  EXPECT_NEAR(PhaseEntropy(sums.columns), 3.0, 1e-12);
  EXPECT_NEAR(PhaseEntropy(sums.rows), 3.0, 1e-12);
  EXPECT_FALSE(DetectJpegNoise(plane));
}

// Lines every 8 samples in one direction only: that direction's spread is uneven, the other
// even. Both spreads must be uneven for block noise, the columns being tested first.
TEST(DetectJpegNoise, NeedsBothDirectionsUneven) {
  const Array2D<int> rowsOnly = MakePlane(40, 40, [](int, int y) { return y % 8 == 0 ? 100 : 0; });
  Sums sums = PhaseSums(rowsOnly);
  EXPECT_GE(PhaseEntropy(sums.columns), kJpegNoiseEntropyThreshold);
  EXPECT_LT(PhaseEntropy(sums.rows), kJpegNoiseEntropyThreshold);
  EXPECT_FALSE(DetectJpegNoise(rowsOnly));

  const Array2D<int> columnsOnly =
      MakePlane(40, 40, [](int x, int) { return x % 8 == 0 ? 100 : 0; });
  EXPECT_FALSE(DetectJpegNoise(columnsOnly));
}

TEST(DetectJpegNoise, PlanesWithoutSamplesCountAsBlockNoise) {
  for (const auto& [width, height] : {std::pair{16, 40}, {40, 16}, {16, 16}, {0, 0}, {1, 100}}) {
    const Array2D<int> plane = MakePlane(width, height, [](int x, int y) { return x * 7 + y; });
    const Sums sums = PhaseSums(plane);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(sums.columns[i], 0.0);
      EXPECT_EQ(sums.rows[i], 0.0);
    }
    EXPECT_TRUE(DetectJpegNoise(plane)) << width << " x " << height;
  }
}

// A checkerboard has the same Laplacian magnitude (200) at every sample, so the sums count the
// samples taken per phase: whole blocks from column 8 on, ending before the last sample.
TEST(DetectJpegNoise, TakesWholeBlocksInsideThePlane) {
  struct Case {
    int size;         // width and height
    double perPhase;  // samples per phase in one direction
  };
  for (const Case c : {Case{17, 1}, Case{20, 1}, Case{24, 1}, Case{25, 2}, Case{33, 3}}) {
    const Array2D<int> plane =
        MakePlane(c.size, c.size, [](int x, int y) { return (x + y) % 2 == 0 ? 0 : 50; });
    const Sums sums = PhaseSums(plane);
    const double rowsTaken = c.perPhase * 8;
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(sums.columns[i], 200 * c.perPhase * rowsTaken) << "size " << c.size;
      EXPECT_EQ(sums.rows[i], 200 * c.perPhase * rowsTaken) << "size " << c.size;
    }
    EXPECT_FALSE(DetectJpegNoise(plane)) << "size " << c.size;
  }
}

}  // namespace

// The spreads summed block by block, blocks overlapping by two samples each way, are the whole
// plane's to the last bit (every sum is a whole number far below 2^53), whatever the block size
// and order.
TEST(JpegPhaseSums, BlocksAddUpToTheWholePlane) {
  uint32_t state = 12345;
  const Array2D<int> plane = MakePlane(75, 131, [&state](int, int) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 8) % 100003 - 50000;
  });
  const Sums whole = PhaseSums(plane);
  for (int32_t inner : {1, 7, 8, 64, 200}) {
    SCOPED_TRACE(inner);
    Sums blocked;
    // Right to left, bottom to top: the order does not matter.
    for (int32_t top = (plane.height - 1) / inner * inner; top >= 0; top -= inner)
      for (int32_t left = (plane.width - 1) / inner * inner; left >= 0; left -= inner) {
        const int32_t x0 = std::max(left - 1, 0), x1 = std::min(left + inner + 1, plane.width);
        const int32_t y0 = std::max(top - 1, 0), y1 = std::min(top + inner + 1, plane.height);
        Array2D<int> block;
        block.SetSize(x1 - x0, y1 - y0);
        block.Blit(plane, -x0, -y0);
        JpegPhaseSumsOfBlock(block, x0, y0, plane.width, plane.height, blocked.columns,
                             blocked.rows);
      }
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(blocked.columns[i], whole.columns[i]) << i;
      EXPECT_EQ(blocked.rows[i], whole.rows[i]) << i;
    }
  }
}
