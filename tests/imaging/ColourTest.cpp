#include "imaging/Colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

struct ColourCase {
  int r, g, b;     // 8-bit colour
  int y, cr, cb;   // its planes
  int r2, g2, b2;  // converted back, unclamped
};

TEST(Colour, WorkedPairsBothWays) {
  const ColourCase cases[] = {
      {255, 0, 0, 76, 128, -43, 256, -1, 0},       // red overshoots both ways
      {0, 1, 0, 1, -1, -1, 0, 2, -1},              // small negative differences floor to -1
      {200, 100, 50, 124, 54, -42, 200, 100, 50},  // exact round trip
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {255, 255, 255, 255, 0, 0, 255, 255, 255},
  };
  for (const ColourCase& c : cases) {
    int y, cr, cb, r, g, b;
    RgbToYCbCr(c.r, c.g, c.b, y, cr, cb);
    EXPECT_EQ(y, c.y) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(cr, c.cr) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(cb, c.cb) << c.r << "," << c.g << "," << c.b;
    // Starts from the table's planes, not the ones just computed, so an error in one direction
    // does not show up in the other.
    YCbCrToRgb(c.y, c.cr, c.cb, r, g, b);
    EXPECT_EQ(r, c.r2) << c.y << "," << c.cr << "," << c.cb;
    EXPECT_EQ(g, c.g2) << c.y << "," << c.cr << "," << c.cb;
    EXPECT_EQ(b, c.b2) << c.y << "," << c.cr << "," << c.cb;
  }
}

TEST(Colour, GreysHaveNoColourDifferenceAndComeBackExactly) {
  for (int v = 0; v < 256; ++v) {
    int y, cr, cb, r, g, b;
    RgbToYCbCr(v, v, v, y, cr, cb);
    ASSERT_EQ(y, v);
    ASSERT_EQ(cr, 0);
    ASSERT_EQ(cb, 0);
    YCbCrToRgb(y, cr, cb, r, g, b);
    ASSERT_EQ(r, v);
    ASSERT_EQ(g, v);
    ASSERT_EQ(b, v);
  }
}

// Every 8-bit colour: its planes are the exact roundings of the transform, computed here in
// floating point (each quotient by 1024 is exact there) rather than by the shifts: Y the
// nearest integer to (306 R + 601 G + 117 B) / 1024, halves up; Cr and Cb the floor of their
// products over 1024 plus 511 / 1024. Then back, clamped, within 1 of the colour.
TEST(Colour, EveryColourHasItsExactPlanesAndComesBackWithinOne) {
  const auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  int worst = 0;
  long long wrongY = 0, wrongCr = 0, wrongCb = 0;
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        int y, cr, cb, r2, g2, b2;
        RgbToYCbCr(r, g, b, y, cr, cb);
        const double exactY = std::floor((306.0 * r + 601.0 * g + 117.0 * b) / 1024 + 0.5);
        wrongY += y != exactY;
        wrongCr += cr != std::floor((r - exactY) * 730 / 1024 + 511.0 / 1024);
        wrongCb += cb != std::floor((b - exactY) * 578 / 1024 + 511.0 / 1024);
        ASSERT_GE(y, 0);
        ASSERT_LE(y, 255);
        ASSERT_GE(std::min(cr, cb), -128);
        ASSERT_LE(std::max(cr, cb), 128);
        YCbCrToRgb(y, cr, cb, r2, g2, b2);
        worst = std::max(
            {worst, std::abs(clamp(r2) - r), std::abs(clamp(g2) - g), std::abs(clamp(b2) - b)});
      }
    }
  }
  EXPECT_EQ(wrongY, 0) << "colours whose Y is not the nearest level";
  EXPECT_EQ(wrongCr, 0);
  EXPECT_EQ(wrongCb, 0);
  EXPECT_LE(worst, 1);
}

// Samples far outside the 8-bit range wrap like 32-bit integers instead of being undefined.
TEST(Colour, ExtremeSamplesWrapAsThirtyTwoBitIntegers) {
  // The sum is exact in 64 bits, then cut to its low 32 bits before the shift. For b those bits
  // read as -2328, and -2328 >> 10 gives -3.
  const auto wrapShift = [](long long sum) {
    return static_cast<int>(static_cast<unsigned>(static_cast<unsigned long long>(sum))) >> 10;
  };
  const int big = INT_MAX;
  const int small = INT_MIN;
  int r, g, b;
  YCbCrToRgb(big, small, big, r, g, b);
  EXPECT_EQ(r, wrapShift(1024LL * big + 1436LL * small + 512));
  EXPECT_EQ(g, wrapShift(1024LL * big - 732LL * small - 353LL * big + 512));
  EXPECT_EQ(b, wrapShift(1024LL * big + 1816LL * big + 512));
}

}  // namespace
