// The self-ensemble step: eight upscales under the flips and rotations, turned back and
// averaged; and Best's back-projected step, the same sum with its detail raised, pulled back
// towards its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sr/BackProjection.h"
#include "sr/SuperResolution.h"
#include "tests/sr/TreeFixture.h"

namespace {

// The eight transforms written out one by one, independently of sr/Dihedral.h: where sample
// (x, y) of a w x h plane lands.
using Map = std::function<std::pair<int, int>(int x, int y, int w, int h)>;
const Map kMaps[8] = {
    [](int x, int y, int, int) {
      return std::pair{x, y};
    },  // as it is
    [](int x, int y, int w, int) {
      return std::pair{w - 1 - x, y};
    },  // mirrored
    [](int x, int y, int, int h) {
      return std::pair{x, h - 1 - y};
    },  // upside down
    [](int x, int y, int w, int h) {
      return std::pair{w - 1 - x, h - 1 - y};
    },  // half turn
    [](int x, int y, int, int) {
      return std::pair{y, x};
    },  // transposed
    [](int x, int y, int w, int) {
      return std::pair{y, w - 1 - x};
    },  // quarter turn
    [](int x, int y, int, int h) {
      return std::pair{h - 1 - y, x};
    },  // quarter turn back
    [](int x, int y, int w, int h) {
      return std::pair{h - 1 - y, w - 1 - x};
    },  // anti-transposed
};

Array2D<int> Apply(const Map& map, const Array2D<int>& src) {
  // A step along a row becomes a step down a column.
  const bool swaps = map(1, 0, 4, 4).second != map(0, 0, 4, 4).second;
  Array2D<int> out;
  out.SetSize(swaps ? src.height : src.width, swaps ? src.width : src.height);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const auto [u, v] = map(x, y, src.width, src.height);
      out.rows[v][u] = src.rows[y][x];
    }
  return out;
}

Array2D<int> Texture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Array2D<int> t;
  t.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      t.rows[y][x] = ((x / 3 + y / 5) % 2 ? 190 : 40) + static_cast<int>(rng() % 41) - 20 +
                     (x * x + 3 * y) % 17;
  return t;
}

// The straightforward definition: the reference step under each transform, turned back,
// summed (sum, when given, receives the sums), divided by 8 rounding halves upward.
Array2D<int> ReferenceEnsemble(CSuperResolution& sr, const Array2D<int>& src,
                               std::vector<int64_t>* sums = nullptr) {
  std::vector<int64_t> sum;
  Array2D<int> out;
  for (const Map& map : kMaps) {
    Array2D<int> up;
    sr.Upscale2xReference(Apply(map, src), up);
    if (sum.empty()) {
      out.SetSize(2 * src.width, 2 * src.height);
      sum.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    }
    for (int y = 0; y < out.height; ++y)
      for (int x = 0; x < out.width; ++x) {
        const auto [u, v] = map(x, y, out.width, out.height);
        sum[static_cast<std::size_t>(y) * out.width + x] += up.rows[v][u];
      }
  }
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const int64_t s = sum[static_cast<std::size_t>(y) * out.width + x];
      out.rows[y][x] = static_cast<int>(s >= 0 ? (s + 4) / 8 : -((-s + 3) / 8));
    }
  if (sums != nullptr)
    *sums = std::move(sum);
  return out;
}

// a / 2^shift rounded to the nearest, halves upward, written with division (exact in long
// double for the magnitudes of these tests).
int64_t RoundedQuotient(__int128 a, int shift) {
  const long double q = static_cast<long double>(a) / std::ldexp(1.0L, shift);
  return static_cast<int64_t>(std::floor(q + 0.5L));
}

// The halving as its formula reads: 8x8 taps at once, 0 where they leave the plane.
Array2D<int> ReferenceHalving(const Array2D<int>& src) {
  Array2D<int> out;
  out.SetSize(src.width / 2, src.height / 2);
  out.Fill(0);
  for (int i = 2; i <= out.height - 3; ++i)
    for (int j = 2; j <= out.width - 3; ++j) {
      __int128 sum = 0;
      for (int b = 0; b < 8; ++b)
        for (int a = 0; a < 8; ++a)
          sum += __int128{kHalvingWeights[a] * kHalvingWeights[b]} *
                 src.rows[2 * i - 3 + b][2 * j - 3 + a];
      out.rows[i][j] = static_cast<int>(RoundedQuotient(sum, 16));
    }
  return out;
}

// The bicubic doubling as its formula reads: the weight of source sample k for output x,
// 16 taps at once, one rounding keeping `bits` fraction bits.
int32_t BiCubicWeight(int x, int k) {
  // Distance from output x (at x / 2 - 0.25 source samples) to sample k, in quarters.
  const int quarters = std::abs(2 * x - 1 - 4 * k);
  switch (quarters) {
    case 1:
      return kBiCubicW025;
    case 3:
      return kBiCubicW075;
    case 5:
      return kBiCubicW125;
    case 7:
      return kBiCubicW175;
    default:
      return 0;
  }
}
Array2D<int> ReferenceDoubling(const Array2D<int>& src, int bits) {
  Array2D<int> out;
  out.SetSize(2 * src.width, 2 * src.height);
  out.Fill(0);
  for (int y = 4; y <= out.height - 5; ++y)
    for (int x = 4; x <= out.width - 5; ++x) {
      __int128 sum = 0;
      for (int l = y / 2 - 2; l <= y / 2 + 2; ++l)
        for (int k = x / 2 - 2; k <= x / 2 + 2; ++k)
          sum += __int128{int64_t{BiCubicWeight(y, l)} * BiCubicWeight(x, k)} * src.rows[l][k];
      out.rows[y][x] = static_cast<int>(RoundedQuotient(sum, 32 - bits));
    }
  return out;
}

// Best's back-projected step written out: the reference ensemble's sums, the detail raised by
// an eighth in 16ths, then each pass on the whole plane, then the rounding to samples.
Array2D<int> ReferenceBackProjected(CSuperResolution& sr, const Array2D<int>& src) {
  std::vector<int64_t> sums;
  ReferenceEnsemble(sr, src, &sums);
  const Array2D<int> interpolated = ReferenceDoubling(src, 4);
  Array2D<int> result;
  result.SetSize(2 * src.width, 2 * src.height);
  for (int y = 0; y < result.height; ++y)
    for (int x = 0; x < result.width; ++x) {
      const int64_t sum = sums[static_cast<std::size_t>(y) * result.width + x];
      const int64_t ip = interpolated.rows[y][x];
      // 16 x (ip / 16 + 9 / 8 x (sum / 8 - ip / 16)), to the nearest 16th, halves upward.
      result.rows[y][x] = static_cast<int>(ip + RoundedQuotient(9 * (2 * sum - ip), 3));
    }
  for (int pass = 0; pass < kBackProjections; ++pass) {
    const Array2D<int> halved = ReferenceHalving(result);
    Array2D<int> difference;
    difference.SetSize(src.width, src.height);
    difference.Fill(0);
    for (int i = 2; i <= src.height - 3; ++i)
      for (int j = 2; j <= src.width - 3; ++j)
        difference.rows[i][j] = 16 * src.rows[i][j] - halved.rows[i][j];
    const Array2D<int> correction = ReferenceDoubling(difference, 0);
    for (int y = 0; y < result.height; ++y)
      for (int x = 0; x < result.width; ++x)
        result.rows[y][x] += correction.rows[y][x];
  }
  for (int y = 0; y < result.height; ++y)
    for (int x = 0; x < result.width; ++x)
      result.rows[y][x] = static_cast<int>(RoundedQuotient(result.rows[y][x], 4));
  return result;
}

// Mean absolute difference between src and the halving of its 2x upscale dst, over the
// samples at least `border` from src's edges.
double HalvingError(const Array2D<int>& src, const Array2D<int>& dst, int border) {
  const Array2D<int> halved = ReferenceHalving(dst);
  double sum = 0;
  int n = 0;
  for (int i = border; i < src.height - border; ++i)
    for (int j = border; j < src.width - border; ++j, ++n)
      sum += std::abs(halved.rows[i][j] - src.rows[i][j]);
  return sum / n;
}

TEST(Ensemble, AverageRoundsHalvesUpward) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},
                                               {3, 0},
                                               {4, 1},
                                               {11, 1},
                                               {12, 2},
                                               {-3, 0},
                                               {-4, 0},
                                               {-5, -1},
                                               {-12, -1},
                                               {-13, -2},
                                               {8 * 255 + 3, 255},
                                               {8 * 255 + 4, 256}};
  for (const auto& [sum, average] : cases)
    EXPECT_EQ(EnsembleAverage(sum), average) << sum;
}

// The dictionaries the definitions are checked with: a deep tree, and a single leaf.
struct TreeCase {
  const char* name;
  int depth;
  float threshold;
};
constexpr TreeCase kTreeCases[] = {{"depth 10", 10, 3.0f}, {"one leaf", 0, 2.0f}};

// Gives sr a balanced tree of the depth, its random keys and values from the seed, and the
// energy threshold.
void UseBalancedTree(CSuperResolution& sr, int depth, float threshold, uint32_t seed = 4) {
  DictionaryHeader header;
  header.energyThreshold = threshold;
  sr.SetDictionary(header, MakeBalancedTree(depth, seed));
}

// Against the straightforward definition, with dictionaries of several shapes, square and
// oblong sources, with and without the SR layers' margin (then only the kept samples count).
TEST(Ensemble, MatchesTheAverageOfTheEightTurnedUpscales) {
  for (const TreeCase& c : kTreeCases) {
    CSuperResolution sr;
    UseBalancedTree(sr, c.depth, c.threshold);
    CSuperResolution::EnsembleWorkspace work;
    for (const auto& [w, h] : {std::pair{40, 40}, std::pair{17, 23}}) {
      const Array2D<int> src = Texture(w, h, static_cast<uint32_t>(w * h));
      const Array2D<int> expected = ReferenceEnsemble(sr, src);
      for (int margin : {0, 8}) {
        Array2D<int> dst;
        sr.Upscale2xEnsemble(src, dst, margin, work);
        ASSERT_EQ(dst.width, 2 * w);
        ASSERT_EQ(dst.height, 2 * h);
        for (int y = margin; y < dst.height - margin; ++y)
          for (int x = margin; x < dst.width - margin; ++x)
            ASSERT_EQ(dst.rows[y][x], expected.rows[y][x])
                << c.name << ", " << w << "x" << h << ", margin " << margin << " at " << x << ","
                << y;
      }
    }
  }
}

// Without a dictionary there is no detail to average: both Best steps are the interpolation,
// once.
TEST(Ensemble, WithoutTreeIsTheSingleStep) {
  CSuperResolution sr;
  CSuperResolution::EnsembleWorkspace work;
  const Array2D<int> src = Texture(30, 22, 3);
  Array2D<int> ensemble, backProjected, single;
  sr.Upscale2xEnsemble(src, ensemble, 0, work);
  sr.Upscale2xBackProjected(src, backProjected, 0, work);
  sr.Upscale2x(src, single);
  ASSERT_EQ(ensemble.width, single.width);
  ASSERT_EQ(backProjected.width, single.width);
  for (int i = 0; i < static_cast<int>(single.ElementCount()); ++i) {
    ASSERT_EQ(ensemble.data[i], single.data[i]) << i;
    ASSERT_EQ(backProjected.data[i], single.data[i]) << i;
  }
}

// The ensemble treats every orientation alike: turning the source turns the result, sample
// for sample, and it differs from the single step where the dictionary adds detail.
TEST(Ensemble, TurningTheSourceTurnsTheResult) {
  CSuperResolution sr;
  UseBalancedTree(sr, 9, 2.0f, 7);
  CSuperResolution::EnsembleWorkspace work;
  const Array2D<int> src = Texture(36, 28, 5);
  Array2D<int> straight, single;
  sr.Upscale2xEnsemble(src, straight, 0, work);
  sr.Upscale2x(src, single);
  int differ = 0;
  for (int i = 0; i < static_cast<int>(straight.ElementCount()); ++i)
    differ += straight.data[i] != single.data[i];
  EXPECT_GT(differ, static_cast<int>(straight.ElementCount() / 4));
  for (int t = 1; t < 8; ++t) {
    Array2D<int> turned;
    sr.Upscale2xEnsemble(Apply(kMaps[t], src), turned, 0, work);
    const Array2D<int> expected = Apply(kMaps[t], straight);
    ASSERT_EQ(turned.width, expected.width);
    for (int y = 0; y < turned.height; ++y)
      for (int x = 0; x < turned.width; ++x)
        ASSERT_EQ(turned.rows[y][x], expected.rows[y][x])
            << "transform " << t << " at " << x << "," << y;
  }
}

// The kernels against their formulas at every instruction-set level the machine has: samples
// of a picture's range and large ones of both signs, square and oblong planes, 0 and 4
// fraction bits, the smallest border and wider ones; and the halving's phase on a ramp, whose
// halving is the value midway between samples 2j and 2j + 1.
TEST(BackProjection, KernelsMatchTheirFormulas) {
  std::mt19937 rng(11);
  Array2D<int64_t> scratch;
  for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
    if (!simd::Supported(level))
      continue;
    SCOPED_TRACE(simd::Name(level));
    for (const auto& [w, h] : {std::pair{24, 24}, std::pair{19, 30}}) {
      for (int range : {256, 1 << 24}) {
        Array2D<int> src;
        src.SetSize(w, h);
        for (int i = 0; i < static_cast<int>(src.ElementCount()); ++i)
          src.data[i] = static_cast<int>(rng() % (2 * range)) - (range == 256 ? 0 : range);
        const std::string name =
            std::to_string(w) + "x" + std::to_string(h) + ", range " + std::to_string(range);
        // With a border, the samples nearer an edge are 0 (an odd doubling border counts
        // as the even one below it).
        for (const auto& [bits, border] : {std::pair{0, 4}, std::pair{4, 4}, std::pair{0, 11}}) {
          Array2D<int> doubled;
          Interpolate2xRoundedOnce(src, doubled, bits, scratch, level, border);
          const Array2D<int> expected = ReferenceDoubling(src, bits);
          ASSERT_EQ(doubled.width, 2 * w);
          ASSERT_EQ(doubled.height, 2 * h);
          const int b = border & ~1;
          for (int y = 0; y < doubled.height; ++y)
            for (int x = 0; x < doubled.width; ++x) {
              const bool inside =
                  std::min({x, y, doubled.width - 1 - x, doubled.height - 1 - y}) >= b;
              ASSERT_EQ(doubled.rows[y][x], inside ? expected.rows[y][x] : 0)
                  << name << ", bits " << bits << ", border " << border << " at " << x << "," << y;
            }
        }
        if (w % 2 == 0 && h % 2 == 0) {
          for (int border : {2, 4}) {
            Array2D<int> halved;
            HalveAntialiased(src, halved, scratch, level, border);
            const Array2D<int> expected = ReferenceHalving(src);
            ASSERT_EQ(halved.width, w / 2);
            for (int y = 0; y < halved.height; ++y)
              for (int x = 0; x < halved.width; ++x) {
                const bool inside =
                    std::min({x, y, halved.width - 1 - x, halved.height - 1 - y}) >= border;
                ASSERT_EQ(halved.rows[y][x], inside ? expected.rows[y][x] : 0)
                    << name << ", border " << border << " at " << x << "," << y;
              }
          }
        }
      }
    }
  }
  Array2D<int> ramp;
  ramp.SetSize(32, 24);
  for (int y = 0; y < ramp.height; ++y)
    for (int x = 0; x < ramp.width; ++x)
      ramp.rows[y][x] = x + 10 * y;
  Array2D<int> halved;
  HalveAntialiased(ramp, halved, scratch);
  for (int i = 2; i <= halved.height - 3; ++i)
    for (int j = 2; j <= halved.width - 3; ++j)
      ASSERT_EQ(halved.rows[i][j], 2 * j + 20 * i + 6) << j << "," << i;  // 5.5 rounds up
  EXPECT_EQ(halved.rows[1][5], 0);  // taps would leave the plane
}

// Against the straightforward definition, with dictionaries of two shapes, square and oblong
// sources, with no margin and with the SR layers' (only the exact samples count), at every
// instruction-set level the machine has. The passes bring the result's halving closer to the
// source than the ensemble's.
TEST(BackProjection, MatchesTheStraightforwardDefinition) {
  for (const TreeCase& c : kTreeCases) {
    CSuperResolution sr;
    UseBalancedTree(sr, c.depth, c.threshold);
    CSuperResolution::EnsembleWorkspace work;
    for (const auto& [w, h] : {std::pair{60, 60}, std::pair{41, 37}}) {
      const Array2D<int> src = Texture(w, h, static_cast<uint32_t>(w * h));
      const Array2D<int> expected = ReferenceBackProjected(sr, src);
      for (int margin : {0, 2 * ((kBackProjectedMargin + 1) / 2)})
        for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
          if (!simd::Supported(level))
            continue;
          sr.level = level;
          Array2D<int> dst;
          sr.Upscale2xBackProjected(src, dst, margin, work);
          ASSERT_EQ(dst.width, 2 * w);
          ASSERT_EQ(dst.height, 2 * h);
          const int exact = std::max(margin, kBackProjectedMargin);
          for (int y = exact; y < dst.height - exact; ++y)
            for (int x = exact; x < dst.width - exact; ++x)
              ASSERT_EQ(dst.rows[y][x], expected.rows[y][x])
                  << c.name << ", " << w << "x" << h << ", margin " << margin << ", "
                  << simd::Name(level) << " at " << x << "," << y;
        }
      sr.level = simd::Best();
      Array2D<int> ensemble;
      sr.Upscale2xEnsemble(src, ensemble, 0, work);
      const int border = (kBackProjectedMargin + 1) / 2 + 2;
      EXPECT_LT(2 * HalvingError(src, expected, border), HalvingError(src, ensemble, border))
          << c.name << ", " << w << "x" << h;
    }
  }
}

// Every stage treats rows and columns alike: turning the source turns the back-projected
// result exactly, for all eight transforms, in the samples it computes in full.
TEST(BackProjection, TurningTheSourceTurnsTheResult) {
  CSuperResolution sr;
  UseBalancedTree(sr, 9, 2.0f, 7);
  CSuperResolution::EnsembleWorkspace work;
  const Array2D<int> src = Texture(64, 46, 5);
  Array2D<int> straight, ensemble;
  sr.Upscale2xBackProjected(src, straight, 0, work);
  sr.Upscale2xEnsemble(src, ensemble, 0, work);
  const int e = kBackProjectedMargin;
  int differ = 0;
  for (int y = e; y < straight.height - e; ++y)
    for (int x = e; x < straight.width - e; ++x)
      differ += straight.rows[y][x] != ensemble.rows[y][x];
  EXPECT_GT(differ, (straight.width - 2 * e) * (straight.height - 2 * e) / 2);
  for (int t = 1; t < 8; ++t) {
    Array2D<int> turned;
    sr.Upscale2xBackProjected(Apply(kMaps[t], src), turned, 0, work);
    const Array2D<int> expected = Apply(kMaps[t], straight);
    ASSERT_EQ(turned.width, expected.width);
    for (int y = e; y < turned.height - e; ++y)
      for (int x = e; x < turned.width - e; ++x)
        ASSERT_EQ(turned.rows[y][x], expected.rows[y][x])
            << "transform " << t << " at " << x << "," << y;
  }
}

}  // namespace
