// The self-ensemble step: eight upscales under the flips and rotations, turned back and
// averaged.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sr/SuperResolution.h"
#include "tests/sr/TreeFixture.h"

namespace {

// The eight transforms written out one by one, independently of sr/Dihedral.h: where sample
// (x, y) of a w x h plane lands.
using Map = std::function<std::pair<int, int>(int x, int y, int w, int h)>;
const Map kMaps[8] = {
    [](int x, int y, int, int) { return std::pair{x, y}; },                  // as it is
    [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; },        // mirrored
    [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; },        // upside down
    [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; },  // half turn
    [](int x, int y, int, int) { return std::pair{y, x}; },                  // transposed
    [](int x, int y, int w, int) { return std::pair{y, w - 1 - x}; },        // quarter turn
    [](int x, int y, int, int h) { return std::pair{h - 1 - y, x}; },        // quarter turn back
    [](int x, int y, int w, int h) { return std::pair{h - 1 - y, w - 1 - x}; },  // anti-transposed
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
// summed, divided by 8 rounding halves upward.
Array2D<int> ReferenceEnsemble(CSuperResolution& sr, const Array2D<int>& src) {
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
  return out;
}

TEST(Ensemble, AverageRoundsHalvesUpward) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},   {3, 0},   {4, 1},    {11, 1},
                                               {12, 2},  {-3, 0},  {-4, 0},   {-5, -1},
                                               {-12, -1}, {-13, -2}, {8 * 255 + 3, 255},
                                               {8 * 255 + 4, 256}};
  for (const auto& [sum, average] : cases)
    EXPECT_EQ(EnsembleAverage(sum), average) << sum;
}

// Against the straightforward definition, with dictionaries of several shapes, square and
// oblong sources, with and without the SR layers' margin (then only the kept samples count).
TEST(Ensemble, MatchesTheAverageOfTheEightTurnedUpscales) {
  struct Case {
    const char* name;
    int depth;
    float threshold;
  };
  for (const Case& c : {Case{"depth 10", 10, 3.0f}, Case{"one leaf", 0, 2.0f}}) {
    CSuperResolution sr;
    DictionaryHeader header;
    header.energyThreshold = c.threshold;
    sr.SetDictionary(header, MakeBalancedTree(c.depth, 4));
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

// Without a dictionary there is no detail to average: the step is the interpolation, once.
TEST(Ensemble, WithoutTreeIsTheSingleStep) {
  CSuperResolution sr;
  CSuperResolution::EnsembleWorkspace work;
  const Array2D<int> src = Texture(30, 22, 3);
  Array2D<int> ensemble, single;
  sr.Upscale2xEnsemble(src, ensemble, 0, work);
  sr.Upscale2x(src, single);
  ASSERT_EQ(ensemble.width, single.width);
  for (int i = 0; i < static_cast<int>(single.ElementCount()); ++i)
    ASSERT_EQ(ensemble.data[i], single.data[i]) << i;
}

// The ensemble treats every orientation alike: turning the source turns the result, sample
// for sample, and it differs from the single step where the dictionary adds detail.
TEST(Ensemble, TurningTheSourceTurnsTheResult) {
  CSuperResolution sr;
  DictionaryHeader header;
  header.energyThreshold = 2.0f;
  sr.SetDictionary(header, MakeBalancedTree(9, 7));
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
        ASSERT_EQ(turned.rows[y][x], expected.rows[y][x]) << "transform " << t << " at " << x
                                                         << "," << y;
  }
}

}  // namespace
