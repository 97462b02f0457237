#include "imaging/Resize1D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

std::vector<int32_t> Row(const Resize1D& r, int i) {
  return std::vector<int32_t>(r.weights.rows[i], r.weights.rows[i] + 4);
}

std::vector<int32_t> Resampled(int32_t dstLength, const std::vector<int32_t>& in) {
  Resize1D r;
  r.Setup(static_cast<int32_t>(in.size()), dstLength);
  std::vector<int32_t> out(static_cast<std::size_t>(dstLength), -999);
  r.Resample(in.data(), out.data());
  return out;
}

TEST(CubicWeight, KernelWithAMinusOne) {
  struct Case {
    double t;
    int32_t weight;
  };
  for (const Case c :
       {Case{0.0, 65536}, Case{0.25, 58368}, Case{0.5, 40960}, Case{1.0, 0}, Case{1.25, -9216},
        Case{1.5, -8192}, Case{1.75, -3072}, Case{2.0, 0}, Case{3.5, 0}}) {
    EXPECT_EQ(CubicWeight(c.t), c.weight) << "t = " << c.t;
  }
  // Truncation toward zero on both sides of 0.
  EXPECT_EQ(CubicWeight(1.0 / 3.0), 53399);  // 0.814814... * 65536 = 53399.7
  EXPECT_EQ(CubicWeight(4.0 / 3.0), -9709);  // -0.148148... * 65536 = -9709.04
}

TEST(Resize1D, UpscaleFourToEight) {
  Resize1D r;
  r.Setup(4, 8);
  EXPECT_EQ(r.positions, (std::vector<int32_t>{1, 2, 2, 3, 3, 4, 4, 5}));
  // Two taps outside: the other two are scaled up to sum 65536.
  EXPECT_EQ(Row(r, 0), (std::vector<int32_t>{-12288, 77824, 0, 0}));
  EXPECT_EQ(Row(r, 3), (std::vector<int32_t>{-3072, 19456, 58368, -9216}));
  EXPECT_EQ(r.srcLength, 4);
  EXPECT_EQ(r.dstLength, 8);
}

TEST(Resize1D, DownscaleEightToFour) {
  Resize1D r;
  r.Setup(8, 4);
  EXPECT_EQ(r.positions, (std::vector<int32_t>{2, 4, 6, 8}));
  EXPECT_EQ(Row(r, 1), (std::vector<int32_t>{-8192, 40960, 40960, -8192}));
  EXPECT_EQ(Row(r, 0), (std::vector<int32_t>{-7281, 36408, 36408, 0}));
}

TEST(Resize1D, ResampledLines) {
  struct Case {
    std::vector<int32_t> in;
    int32_t dstLength;
    std::vector<int32_t> out;
  };
  const Case cases[] = {
      {{0, 0, 100, 100}, 8, {0, -4, -13, 25, 75, 113, 104, 100}},  // ringing is kept
      {{0, 10, 20, 30, 40, 50, 60, 70}, 4, {3, 25, 45, 67}},
      {{200}, 4, {200, 200, 200, 200}},
      {{7, -3, 250}, 3, {7, -3, 250}},  // equal lengths copy
      {{9, 9, 9, 9, 9}, 13, std::vector<int32_t>(13, 9)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Resampled(c.dstLength, c.in), c.out) << c.in.size() << " -> " << c.dstLength;
}

TEST(Resize1D, EmptyInputGivesZeros) {
  Resize1D r;
  r.Setup(0, 3);
  std::vector<int32_t> out(3, -1);
  r.Resample(nullptr, out.data());
  EXPECT_EQ(out, (std::vector<int32_t>{0, 0, 0}));
  r.Setup(5, 0);
  EXPECT_TRUE(r.positions.empty());
  EXPECT_EQ(r.weights.height, 0);
}

// The accumulator wraps like a 32-bit integer rather than overflowing into undefined
// behaviour; ordinary samples never get there.
TEST(Resize1D, AccumulatorWrapsAtThirtyTwoBits) {
  Resize1D r;
  r.Setup(2, 2);
  const int32_t in[2] = {INT_MAX, INT_MAX};
  int32_t out[2];
  r.Resample(in, out);
  const auto expected = [&](int i) {
    unsigned long long acc = 0;
    for (int j = 0; j < 4; ++j) {
      const int k = r.positions[i] - j;
      if (k >= 0 && k < 2)
        acc +=
            static_cast<unsigned long long>(static_cast<long long>(in[k]) * r.weights.rows[i][j]);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(acc + 32768)) >> 16;
  };
  EXPECT_EQ(out[0], expected(0));
  EXPECT_EQ(out[1], expected(1));
}

// The input that a run of outputs reads: the taps positions[i] - 3 .. positions[i], cut to
// the input.
TEST(Resize1D, InputRangeOfOutputRuns) {
  Resize1D up;
  up.Setup(4, 8);  // positions 1, 2, 2, 3, 3, 4, 4, 5
  struct Case {
    int32_t outFirst, outLast, first, last;
  };
  for (const Case& c : {Case{0, 1, 0, 2}, Case{3, 5, 0, 4}, Case{7, 8, 2, 4}, Case{0, 8, 0, 4}}) {
    const Resize1D::Range range = up.InputRange(c.outFirst, c.outLast);
    EXPECT_EQ(range.first, c.first) << c.outFirst << ".." << c.outLast;
    EXPECT_EQ(range.last, c.last) << c.outFirst << ".." << c.outLast;
  }
  Resize1D down;
  down.Setup(100, 4);  // positions 14, 39, 64, 89: whole stretches of input are never read
  EXPECT_EQ(down.InputRange(1, 3).first, 36);
  EXPECT_EQ(down.InputRange(1, 3).last, 65);
  const Resize1D::Range none = down.InputRange(2, 2);
  EXPECT_EQ(none.first, none.last);
}

// A line resampled piece by piece, each piece from only the input it reads, equals the line
// resampled whole: up, down, by odd ratios, and with pieces of every length.
TEST(Resize1D, PiecesEqualTheWholeLine) {
  const std::pair<int32_t, int32_t> sizes[] = {{4, 8},   {37, 100}, {100, 37}, {64, 100},
                                               {13, 13}, {250, 3},  {5, 333}};
  for (const auto& [srcLength, dstLength] : sizes) {
    std::vector<int32_t> in(static_cast<std::size_t>(srcLength));
    for (int32_t k = 0; k < srcLength; ++k)
      in[static_cast<std::size_t>(k)] = (k * 7919) % 509 - 200;  // rough, with negatives
    Resize1D r;
    r.Setup(srcLength, dstLength);
    std::vector<int32_t> whole(static_cast<std::size_t>(dstLength));
    r.Resample(in.data(), whole.data());
    for (int32_t piece : {1, 2, 7, 64}) {
      std::vector<int32_t> pieces(static_cast<std::size_t>(dstLength), -999);
      for (int32_t first = 0; first < dstLength; first += piece) {
        const int32_t last = std::min(first + piece, dstLength);
        const Resize1D::Range range = r.InputRange(first, last);
        // Only the samples the range names are handed over.
        const std::vector<int32_t> part(in.begin() + range.first, in.begin() + range.last);
        r.ResampleRange(part.data(), range.first, pieces.data() + first, first, last);
      }
      EXPECT_EQ(pieces, whole) << srcLength << " -> " << dstLength << " in pieces of " << piece;
    }
  }
}

}  // namespace
