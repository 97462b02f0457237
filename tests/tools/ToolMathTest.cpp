// Resampling phase, metrics and the whole-plane pyramid of the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tools/support/Metrics.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"

namespace {

Array2D<int> Plane(int w, int h, int (*f)(int x, int y)) {
  Array2D<int> p;
  p.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.rows[y][x] = f(x, y);
  return p;
}

TEST(Resample, ConstantStaysConstant) {
  const Array2D<int> flat = Plane(21, 13, [](int, int) { return 77; });
  Array2D<int> out;
  for (int factor : {2, 3, 4}) {
    DownscaleAntialiased(flat, factor, out);
    ASSERT_EQ(out.width, 21 / factor);
    ASSERT_EQ(out.height, 13 / factor);
    for (std::size_t i = 0; i < out.ElementCount(); ++i)
      ASSERT_EQ(out.data[i], 77) << "downscale by " << factor;
    BicubicEnlarge(flat, factor, out);
    ASSERT_EQ(out.width, 21 * factor);
    for (std::size_t i = 0; i < out.ElementCount(); ++i)
      ASSERT_EQ(out.data[i], 77) << "enlarge by " << factor;
  }
}

// A ramp x * 8 tells where each output sample sits: the cubic kernel reproduces straight
// lines, so away from the edges an output equals 8 x its position in source samples.
TEST(Resample, OutputsSitAtTheCentresOfWhatTheyCover) {
  const Array2D<int> ramp = Plane(32, 4, [](int x, int) { return 8 * x; });
  Array2D<int> out;
  DownscaleAntialiased(ramp, 2, out);
  EXPECT_EQ(out.rows[1][5], 84);  // covers source 10 and 11: centre 10.5
  DownscaleAntialiased(ramp, 4, out);
  EXPECT_EQ(out.rows[0][3], 108);  // covers 12 .. 15: centre 13.5
  BicubicEnlarge(ramp, 2, out);
  EXPECT_EQ(out.rows[2][20], 78);  // at source position 20.5 / 2 - 0.5 = 9.75
  EXPECT_EQ(out.rows[2][21], 82);  // 10.25
}

TEST(Resample, ShrinkHalvesAtLeastTheAskedNumberOfTimes) {
  const Array2D<int> big = Plane(100, 40, [](int x, int y) { return x + y; });
  Array2D<int> out;
  EXPECT_EQ(ShrinkToMaxSide(big, 1000, 0, out), 0);
  EXPECT_EQ(out.width, 100);
  EXPECT_EQ(ShrinkToMaxSide(big, 1000, 1, out), 1);
  EXPECT_EQ(out.width, 50);
  EXPECT_EQ(ShrinkToMaxSide(big, 30, 1, out), 2);
  EXPECT_EQ(out.width, 25);
  EXPECT_EQ(out.height, 10);
}

TEST(Metrics, PsnrAndSsimOfKnownDifferences) {
  const Array2D<int> a = Plane(40, 30, [](int x, int y) { return (x * 7 + y * 3) % 200; });
  const Array2D<int> b = Plane(40, 30, [](int x, int y) { return (x * 7 + y * 3) % 200 + 1; });
  EXPECT_TRUE(std::isinf(Psnr(a, a, 0)));
  EXPECT_NEAR(Psnr(a, b, 0), 10.0 * std::log10(255.0 * 255.0), 1e-9);  // MSE 1
  EXPECT_NEAR(Ssim(a, a, 2), 1.0, 1e-12);
  EXPECT_LT(Ssim(a, b, 2), 1.0);
  EXPECT_GT(Ssim(a, b, 2), 0.99);
  // Samples are clamped to 8 bits before comparison, as a bitmap would store them.
  const Array2D<int> over = Plane(40, 30, [](int, int) { return 300; });
  const Array2D<int> white = Plane(40, 30, [](int, int) { return 255; });
  EXPECT_TRUE(std::isinf(Psnr(white, over, 0)));
  // The crop leaves the border out: a difference only there does not count.
  Array2D<int> framed;
  framed.CopyFrom(a);
  framed.rows[0][0] += 50;
  EXPECT_TRUE(std::isinf(Psnr(a, framed, 1)));
}

// A step from 0 to 200 has two edge samples per row, each with a gradient of 100; the same
// step spread over four samples has three at 50 (and two at 25 beside them), so its N
// steepest samples are half as steep. Samples are clamped to 8 bits first.
TEST(Metrics, EdgeStrengthOfASpreadStep) {
  const Array2D<int> step = Plane(24, 12, [](int x, int) { return x < 10 ? 0 : 200; });
  const Array2D<int> ramp =
      Plane(24, 12, [](int x, int) { return std::clamp((x - 8) * 50, 0, 200); });
  const Array2D<int> flat = Plane(24, 12, [](int, int) { return 90; });
  const Array2D<int> overshoot = Plane(24, 12, [](int x, int) { return x < 10 ? -80 : 400; });
  EXPECT_DOUBLE_EQ(EdgeStrength(step, step, 0), 1.0);
  EXPECT_DOUBLE_EQ(EdgeStrength(step, ramp, 1), 0.5);
  EXPECT_DOUBLE_EQ(EdgeStrength(step, flat, 0), 0.0);
  EXPECT_DOUBLE_EQ(EdgeStrength(step, overshoot, 0), 255.0 / 200.0);
  EXPECT_TRUE(std::isnan(EdgeStrength(flat, step, 0)));
  // The crop leaves the step out altogether: no edge sample remains.
  EXPECT_TRUE(std::isnan(EdgeStrength(step, ramp, 12)));
}

TEST(EnginePyramid, WholePlaneKeepsConstantsAndSizes) {
  CSuperResolution engine;  // empty dictionary: interpolation alone
  EnginePyramid pyramid(engine);
  const Array2D<int> flat = Plane(9, 7, [](int, int) { return 140; });
  Array2D<int> out;
  pyramid.Magnify(flat, 4, out);
  ASSERT_EQ(out.width, 36);
  ASSERT_EQ(out.height, 28);
  // The padding repeats the edges, so even the border samples are computed.
  for (std::size_t i = 0; i < out.ElementCount(); ++i)
    ASSERT_EQ(out.data[i], 140);
}

TEST(EnginePyramid, StepMatchesUpscale2xInsideThePlane) {
  const Array2D<int> src = Plane(30, 26, [](int x, int y) { return (x * 37 + y * 11) % 256; });
  CSuperResolution engine;
  EnginePyramid pyramid(engine);
  Array2D<int> whole;
  pyramid.Step(src, whole);
  Array2D<int> direct;
  engine.Upscale2x(src, direct);
  // Away from the edges the padding does not reach the result: the step sees the same samples.
  for (int y = 8; y < 2 * 26 - 8; ++y)
    for (int x = 8; x < 2 * 30 - 8; ++x)
      ASSERT_EQ(whole.rows[y][x], direct.rows[y][x]) << x << "," << y;
}

// A shaping set for a level follows that level's step alone, over the whole plane, and the
// levels above magnify the shaped plane.
TEST(EnginePyramid, ShapingFollowsTheStepOfItsLevelOnly) {
  const Array2D<int> src = Plane(12, 10, [](int x, int y) { return x + y < 11 ? 30 : 220; });
  CSuperResolution engine;
  EnginePyramid pyramid(engine);
  const EdgeShaping shaping{2, 16, 8};
  pyramid.SetShaping(2, shaping);
  Array2D<int> once, twice, shaped, expected, got;
  EnginePyramid plain(engine);
  plain.Step(src, once, 1);
  plain.Step(once, twice, 2);
  EdgeShapingWorkspace work;
  ShapeEdges(twice, shaped, shaping, work);
  plain.Step(shaped, expected, 3);
  pyramid.Magnify(src, 8, got);
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  for (std::size_t i = 0; i < got.ElementCount(); ++i)
    ASSERT_EQ(got.data[i], expected.data[i]) << i;
  // At 2x, below the shaped level, the pyramid is the plain step.
  pyramid.Magnify(src, 2, got);
  for (std::size_t i = 0; i < got.ElementCount(); ++i)
    ASSERT_EQ(got.data[i], once.data[i]) << i;
  // The shaping did something: the 4x plane is not the plain one.
  plain.Magnify(src, 4, expected);
  pyramid.Magnify(src, 4, got);
  EXPECT_FALSE(std::equal(got.data, got.data + got.ElementCount(), expected.data));
}

}  // namespace
