#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "sr/SuperResolution.h"
#include "tests/sr/DictionaryFixture.h"
#include "tests/sr/TreeFixture.h"

namespace {

// The 12x12 source and one-leaf dictionary of the worked example below (values in file units).
const int kSource[12][12] = {{121, 66, 189, 242, 33, 6, 240, 132, 119, 98, 240, 243},
                             {203, 77, 118, 77, 199, 7, 32, 81, 21, 154, 15, 137},
                             {242, 198, 218, 202, 227, 68, 187, 49, 18, 69, 253, 111},
                             {132, 223, 154, 215, 197, 179, 208, 118, 172, 14, 143, 83},
                             {167, 53, 108, 136, 145, 63, 32, 246, 247, 45, 176, 34},
                             {210, 77, 10, 150, 218, 212, 60, 22, 23, 193, 169, 142},
                             {120, 18, 158, 3, 39, 55, 16, 101, 208, 149, 134, 79},
                             {21, 173, 160, 184, 70, 193, 192, 235, 197, 52, 138, 220},
                             {121, 154, 223, 132, 155, 173, 5, 212, 161, 10, 192, 68},
                             {30, 170, 238, 180, 180, 142, 250, 11, 31, 10, 189, 128},
                             {233, 152, 163, 90, 186, 94, 160, 189, 135, 153, 193, 53},
                             {13, 67, 158, 113, 137, 122, 167, 95, 222, 49, 52, 164}};
const std::array<float, 16> kDetail = {0.5f, -0.25f, 0.125f, 0.75f, -0.5f, 1.0f, -1.0f, 0.25f,
                                       0.3f, -0.3f,  0.6f,   -0.6f, 0.1f,  0.2f, -0.1f, -0.2f};

Array2D<int> Source() {
  Array2D<int> src;
  src.SetSize(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      src.rows[y][x] = kSource[y][x];
  return src;
}

void LoadOneLeaf(CSuperResolution& sr, const std::array<float, 16>& value,
                 float threshold = 10.0f) {
  DictionaryHeader header;
  header.energyThreshold = threshold;
  NodeRecord leaf;
  leaf.value = value;
  TempFile file(EncodeDictionary(header, {leaf}));
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
}

TEST(Upscale2x, WithoutTreeEqualsTheInterpolation) {
  Array2D<int> src = Source(), expected, dst;
  BiCubic2x2 interpolator;
  interpolator.Interpolate2x(src, expected);
  CSuperResolution sr;
  sr.Upscale2x(src, dst);
  ASSERT_EQ(dst.width, 24);
  ASSERT_EQ(dst.height, 24);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      ASSERT_EQ(dst.rows[y][x], expected.rows[y][x]);
}

// Worked values from a straightforward model of the step (residual, energy, threshold,
// normalisation, one-leaf lookup, windowed accumulation and the final rounding).
TEST(Upscale2x, OneLeafDictionaryAddsWorkedDetail) {
  CSuperResolution sr;
  LoadOneLeaf(sr, kDetail);
  Array2D<int> src = Source(), dst;
  sr.Upscale2x(src, dst);
  const std::vector<int> row8 = {193, 138, 199, 110, 165, 39, 147, 63, 277, 187, 359, 121};
  const std::vector<int> row13 = {-38, 149, -86, 144, -26, 182, -32, 185, 13, 270, 98, 285};
  EXPECT_EQ(std::vector<int>(dst.rows[8] + 6, dst.rows[8] + 18), row8);
  EXPECT_EQ(std::vector<int>(dst.rows[13] + 6, dst.rows[13] + 18), row13);
}

TEST(Upscale2x, ConstantSourceStaysConstantAwayFromTheEdges) {
  CSuperResolution sr;
  LoadOneLeaf(sr, kDetail, 0.0f);
  Array2D<int> src, dst;
  src.SetSize(16, 10);
  src.Fill(90);
  sr.Upscale2x(src, dst);
  for (int y = 6; y < dst.height - 6; ++y)
    for (int x = 6; x < dst.width - 6; ++x)
      ASSERT_EQ(dst.rows[y][x], 90) << x << "," << y;
}

TEST(PatchSteps, EnergyThresholdIsStrict) {
  CSuperResolution sr;
  EXPECT_EQ(sr.EnergyThreshold(), 2560);
  int32_t patch[16] = {10};
  EXPECT_EQ(PatchEnergy(patch), 2560);  // squares add up to 100: skipped
  patch[1] = 1;
  EXPECT_EQ(PatchEnergy(patch), 2573);  // 101: looked up
  int32_t wrapped[16];
  std::fill_n(wrapped, 16, 12000);  // 16 x 1.44e8 wraps negative in 32 bits: energy 0
  EXPECT_EQ(PatchEnergy(wrapped), 0);
}

// The optimised step compares sums of squares with the least one that passes instead of
// energies with the threshold: that sum must be exactly where PatchEnergy starts to pass.
TEST(PatchSteps, LeastPassingSumOfSquaresIsWhereTheEnergyPasses) {
  struct Case {
    int32_t threshold;
    int64_t least;
  };
  for (Case c : {Case{2560, 101}, Case{0, 1}, Case{-5, 1}, Case{256, 2}, Case{11863283, 1LL << 31},
                 Case{std::numeric_limits<int32_t>::max(), 1LL << 31}}) {
    EXPECT_EQ(FastPatchStep::MinPassingSquares(c.threshold), c.least) << c.threshold;
  }
  // PatchEnergy of a patch whose squares add up to s: greedily the largest square that fits,
  // which reaches 0 within a handful of samples for any s below 2^31.
  const auto energy = [](int64_t s) {
    int32_t patch[16] = {};
    for (int32_t& r : patch) {
      r = static_cast<int32_t>(std::sqrt(static_cast<double>(s)));
      while (int64_t{r} * r > s)
        --r;
      s -= int64_t{r} * r;
    }
    EXPECT_EQ(s, 0);
    return PatchEnergy(patch);
  };
  std::mt19937 rng(3);
  for (int n = 0; n < 3000; ++n) {
    const auto threshold = static_cast<int32_t>(rng() % 11863283) - (n % 10 == 0 ? 100 : 0);
    const int64_t least = FastPatchStep::MinPassingSquares(threshold);
    ASSERT_LE(least, std::numeric_limits<int32_t>::max()) << threshold;
    const int32_t e = energy(least), below = energy(least - 1);
    ASSERT_TRUE(e > threshold && e != 0) << threshold;
    ASSERT_FALSE(below > threshold && below != 0) << threshold;
  }
}

TEST(PatchSteps, NormalizeTruncatesTowardZero) {
  int32_t patch[16] = {-3, 3, 0, 100000};
  NormalizePatch(patch, 2573);
  EXPECT_EQ(patch[0], -76);
  EXPECT_EQ(patch[1], 76);
  EXPECT_EQ(patch[3], 2547065);  // 100000 x 65536 needs more than 32 bits
}

TEST(PatchSteps, DetailRoundsHalvesUpward) {
  struct Case {
    int64_t sum, added;
  };
  for (Case c : {Case{524288, 1}, Case{524287, 0}, Case{-524288, 0}, Case{-524289, -1},
                 Case{3 * 1048576 + 524288, 4}}) {
    EXPECT_EQ(DetailToSample(c.sum), c.added) << c.sum;
  }
}

// A large residual times a large dictionary value exceeds 32 bits; accumulated in 32 bits the
// sum would wrap to the opposite sign. Positive detail values must add positive detail.
TEST(Upscale2x, LargeDetailDoesNotWrapToTheOppositeSign) {
  CSuperResolution sr;
  std::array<float, 16> big;
  big.fill(20000.0f);  // 5.12e6 x weight, times an energy of ~3e4 exceeds 2^31
  LoadOneLeaf(sr, big);
  Array2D<int> src, dst, plain;
  src.SetSize(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      src.rows[y][x] = x < 6 ? 0 : 255;
  sr.Upscale2x(src, dst);
  BiCubic2x2 interpolator;
  interpolator.Interpolate2x(src, plain);
  int raised = 0;
  for (int y = 6; y < 18; ++y)
    for (int x = 6; x < 18; ++x) {
      ASSERT_GE(dst.rows[y][x], plain.rows[y][x]) << x << "," << y;
      raised += dst.rows[y][x] > plain.rows[y][x];
    }
  EXPECT_GT(raised, 0);
}

// Tiles like those the layers upscale: smooth gradients, edges, texture and noise, in the
// luminance range and the colour-difference range, plus wrapped extremes.
std::vector<Array2D<int>> TestTiles() {
  std::mt19937 rng(11);
  std::vector<Array2D<int>> tiles;
  for (int kind = 0; kind < 6; ++kind) {
    Array2D<int> t;
    const int w = kind == 5 ? 17 : 40, h = kind == 5 ? 23 : 40;
    t.SetSize(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int v = 0;
        switch (kind) {
          case 0:
            v = 128 + static_cast<int>(60 * std::sin(x * 0.3) * std::cos(y * 0.2));
            break;
          case 1:
            v = (x + y / 3 > 20 ? 200 : 30) + static_cast<int>(rng() % 9) - 4;
            break;
          case 2:
            v = static_cast<int>(rng() % 256);
            break;
          case 3:
            v = static_cast<int>(rng() % 257) - 128;
            break;
          case 4:
            v = static_cast<int>(rng());
            break;
          case 5:
            v = ((x * 7) ^ (y * 13)) % 256;
            break;
        }
        t.rows[y][x] = v;
      }
    tiles.push_back(std::move(t));
  }
  return tiles;
}

void ExpectSameAsReference(CSuperResolution& sr, const char* what) {
  for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
    if (!simd::Supported(level))
      continue;
    sr.level = level;
    int tileIndex = 0;
    for (const Array2D<int>& tile : TestTiles()) {
      Array2D<int> fast, reference;
      sr.Upscale2x(tile, fast);
      sr.Upscale2xReference(tile, reference);
      ASSERT_EQ(fast.width, reference.width);
      for (int y = 0; y < fast.height; ++y)
        for (int x = 0; x < fast.width; ++x)
          ASSERT_EQ(fast.rows[y][x], reference.rows[y][x])
              << what << ", " << simd::Name(level) << ", tile " << tileIndex << " at " << x << ","
              << y;
      ++tileIndex;
    }
  }
}

// The optimised step against the straightforward one, for every instruction-set level this
// processor has, on trees whose keys take the 16-bit path and on trees that need 32 bits.
TEST(Upscale2x, EveryLevelMatchesTheReference) {
  struct TreeCase {
    const char* name;
    int depth;
    double keyNorm;
  };
  for (TreeCase c :
       {TreeCase{"depth 12", 12, 256.0}, TreeCase{"one leaf", 0, 256.0},
        TreeCase{"wide keys", 6, 40000.0}, TreeCase{"keys at the limit", 6, 65000.0}}) {
    CSuperResolution sr;
    DictionaryHeader header;
    header.energyThreshold = 2.0f;
    sr.SetDictionary(header, MakeBalancedTree(c.depth, 3, c.keyNorm));
    ExpectSameAsReference(sr, c.name);
  }
}

// Every dictionary the project ships, and every one of the fuzzing corpus that loads (the
// others are refused and leave no tree).
TEST(Upscale2x, ShippedAndHostileDictionariesMatchTheReference) {
  namespace fs = std::filesystem;
  int checked = 0;
  for (const char* folder :
       {ZV_SOURCE_DIR "/data", ZV_SOURCE_DIR "/tests/fuzz/corpus/dictionary"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".dic")
        continue;
      CSuperResolution sr;
      if (sr.LoadDictionary(entry.path().string()) != Status::Done) {
        EXPECT_NE(folder, std::string(ZV_SOURCE_DIR "/data")) << entry.path();
        EXPECT_EQ(sr.Tree().Root(), nullptr) << entry.path();
        continue;
      }
      ExpectSameAsReference(sr, entry.path().filename().c_str());
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);
}

// Dictionary values near and past the 32-bit limit once weighted (samples of a few million in the
// file: 1e6 is 2.56e8 in memory, and times 9 saturates), with residuals of any size: every level
// adds the same saturated detail as the straightforward step.
TEST(Upscale2x, HugeDictionaryValuesSaturateAlikeAtEveryLevel) {
  CSuperResolution sr;
  DictionaryHeader header;
  header.energyThreshold = 2.0f;
  TempFile file(EncodeDictionary(header, RandomTreeRecords(4, 5, 3e6f)));
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
  int saturated = 0;
  for (int i = 0; i < 16; ++i)
    saturated += std::abs(int64_t{sr.Tree().Root()->value[i]}) >= INT32_MAX;
  EXPECT_GT(saturated, 0);
  ExpectSameAsReference(sr, "values of millions");
}

// The SR layers keep only samples 8 or more from the edges; with that margin the optimised
// step skips the patches that reach no kept sample, and the kept samples must not change.
TEST(Upscale2x, MarginKeepsTheInnerSamplesExact) {
  CSuperResolution sr;
  DictionaryHeader header;
  header.energyThreshold = 3.0f;
  sr.SetDictionary(header, MakeBalancedTree(10, 9));
  for (const Array2D<int>& tile : TestTiles()) {
    Array2D<int> fast, reference;
    sr.Upscale2x(tile, fast, 8);
    sr.Upscale2xReference(tile, reference);
    for (int y = 8; y < fast.height - 8; ++y)
      for (int x = 8; x < fast.width - 8; ++x)
        ASSERT_EQ(fast.rows[y][x], reference.rows[y][x]) << x << "," << y;
  }
}

// One engine through a series of dictionary changes: after each, the optimised step must
// search the tree now in use, never the layout of an earlier one (trees of the same shape
// are allocated alike, so a new root can land where the old one was).
TEST(Upscale2x, EveryChangeOfDictionaryReachesTheOptimisedStep) {
  DictionaryHeader header;
  header.energyThreshold = 2.0f;
  TempFile withTree(EncodeDictionary(header, RandomTreeRecords(7, 5, 0.2f)));
  DictionaryHeader noTree = header;
  noTree.treeAbsent = 1;
  noTree.energyThreshold = 4.0f;
  TempFile headerOnly(EncodeDictionary(noTree, {}));

  CSuperResolution sr;
  sr.SetDictionary(header, MakeBalancedTree(7, 1));
  ExpectSameAsReference(sr, "first tree");
  sr.SetDictionary(header, MakeBalancedTree(7, 2));
  ExpectSameAsReference(sr, "second tree of the same shape");
  ASSERT_EQ(sr.LoadDictionary(withTree.path()), Status::Done);
  ExpectSameAsReference(sr, "tree from a file");
  ASSERT_EQ(sr.LoadDictionary(headerOnly.path()), Status::Done);
  ExpectSameAsReference(sr, "header without a tree");
  sr.ClearDictionary();
  EXPECT_EQ(sr.Tree().Root(), nullptr);
  EXPECT_EQ(sr.EnergyThreshold(), 2560);
  ExpectSameAsReference(sr, "cleared");
  sr.SetDictionary(header, MakeBalancedTree(7, 3));
  ExpectSameAsReference(sr, "tree after clearing");
}

// The reciprocal shortcut of the normalisation against the exact integer division: every
// residual a real patch can have (|r| at most its norm, e / 256, plus one) for every energy up
// to 70000 (norms up to 273), then random operands over the whole range it accepts.
TEST(PatchSteps, ReciprocalNormalisationIsExact) {
  int32_t r[16], q[16], exact[16];
  for (int32_t e = 1; e <= 70000; ++e) {
    const int32_t bound = e / 256 + 1;
    for (int32_t start = -bound; start <= bound; start += 16) {
      for (int i = 0; i < 16; ++i)
        r[i] = std::min(start + i, bound);
      ASSERT_TRUE(FastPatchStep::NormalizeByReciprocal(r, e, q)) << e;
      std::copy_n(r, 16, exact);
      NormalizePatch(exact, e);
      for (int i = 0; i < 16; ++i)
        ASSERT_EQ(q[i], exact[i]) << r[i] << " / " << e;
    }
  }
  std::mt19937 rng(17);
  for (int n = 0; n < 200000; ++n) {
    const int32_t e = 1 + static_cast<int32_t>(rng() % (1 << 24));
    const int32_t bound = std::min<int64_t>(32767, int64_t{e} * 16 - 1);
    for (int i = 0; i < 16; ++i)
      r[i] = static_cast<int32_t>(rng() % (2 * bound + 1)) - bound;
    if (n % 3 == 0)  // quotients that are whole numbers, where the rounding could drop below
      r[0] = static_cast<int32_t>(std::min<int64_t>(bound, e / 65536 * (rng() % 16)));
    ASSERT_TRUE(FastPatchStep::NormalizeByReciprocal(r, e, q)) << e;
    std::copy_n(r, 16, exact);
    NormalizePatch(exact, e);
    for (int i = 0; i < 16; ++i)
      ASSERT_EQ(q[i], exact[i]) << r[i] << " / " << e;
  }
  // Out of the shortcut's range it declines, and the exact division is used instead.
  std::fill_n(r, 16, 0);
  r[3] = 32768;
  EXPECT_FALSE(FastPatchStep::NormalizeByReciprocal(r, 1 << 20, q));
  r[3] = 100;
  EXPECT_FALSE(FastPatchStep::NormalizeByReciprocal(r, (1 << 24) + 1, q));
  EXPECT_FALSE(FastPatchStep::NormalizeByReciprocal(r, 6, q));  // 100 x 65536 / 6 > 2^20
  EXPECT_FALSE(FastPatchStep::NormalizeByReciprocal(r, 0, q));
}

}  // namespace
