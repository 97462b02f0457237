/*
 * Checks the conversion between bitmaps of four bytes per pixel and three int planes (y, cr, cb)
 * in both directions, then drawing planes onto a canvas and preparing a bitmap. Expected pixels
 * are worked out by hand, except where the vector variants are held against the portable one.
 * SetBytes and Bytes work on raw memory, so they also cover the fourth byte, while Pixel compares
 * colours alone. Ramp supplies planes whose grey value tells which element reached a pixel, which
 * the offset, clipping and scaling tests rely on.
 */
#include "imaging/BitmapPlanes.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

namespace {

void SetBytes(Bitmap& bitmap, int x, int y, std::array<uint8_t, 4> bgrx) {
  uint8_t* p = bitmap.ScanLine(y) + 4 * x;
  for (int i = 0; i < 4; ++i)
    p[i] = bgrx[i];
}

std::array<uint8_t, 4> Bytes(const Bitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.ScanLine(y) + 4 * x;
  return {p[0], p[1], p[2], p[3]};
}

// The three planes of one picture, passed on in the order y, cr, cb. BitmapToPlanes sizes them
// itself; before PlanesToBitmap a test has to size and fill all three.
struct Planes {
  Array2D<int> y, cr, cb;
};

TEST(BitmapToPlanes, ReadsBlueGreenRedInMemoryOrder) {
  Bitmap bitmap(3, 2);
  SetBytes(bitmap, 0, 0, {0, 0, 255, 7});     // red
  SetBytes(bitmap, 1, 0, {0, 1, 0, 7});       // (0, 1, 0)
  SetBytes(bitmap, 2, 0, {50, 100, 200, 7});  // (200, 100, 50)
  SetBytes(bitmap, 0, 1, {90, 90, 90, 7});    // grey
  // The planes start without a size, so the widths and heights asserted below can only come from
  // the call.
  Planes p;
  BitmapToPlanes(bitmap, p.y, p.cr, p.cb);
  ASSERT_EQ(p.y.width, 3);
  ASSERT_EQ(p.y.height, 2);
  ASSERT_EQ(p.cb.width, 3);
  EXPECT_EQ((std::array{p.y.rows[0][0], p.cr.rows[0][0], p.cb.rows[0][0]}),
            (std::array{76, 128, -43}));
  EXPECT_EQ((std::array{p.y.rows[0][1], p.cr.rows[0][1], p.cb.rows[0][1]}),
            (std::array{1, -1, -1}));
  EXPECT_EQ((std::array{p.y.rows[0][2], p.cr.rows[0][2], p.cb.rows[0][2]}),
            (std::array{124, 54, -42}));
  EXPECT_EQ((std::array{p.y.rows[1][0], p.cr.rows[1][0], p.cb.rows[1][0]}), (std::array{90, 0, 0}));
  // New bitmaps are black.
  EXPECT_EQ((std::array{p.y.rows[1][2], p.cr.rows[1][2], p.cb.rows[1][2]}), (std::array{0, 0, 0}));
}

TEST(BitmapToPlanes, EmptyBitmapGivesEmptyPlanes) {
  Planes p;
  // The planes start at 4 x 4, so a conversion that returned early and left the old sizes would
  // show in the sum below.
  p.y.SetSize(4, 4);
  p.cr.SetSize(4, 4);
  p.cb.SetSize(4, 4);
  for (const auto& [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
    Bitmap bitmap(w, h);
    BitmapToPlanes(bitmap, p.y, p.cr, p.cb);
    EXPECT_EQ(p.y.width + p.y.height + p.cr.width + p.cr.height + p.cb.width + p.cb.height, 0);
  }
}

TEST(PlanesToBitmap, ClampsAndLeavesTheFourthByte) {
  Planes p;
  p.y.SetSize(3, 1);
  p.cr.SetSize(3, 1);
  p.cb.SetSize(3, 1);
  // The planes of the first three pixels of the reading test, one row per pixel. Going back is not
  // exact: (0, 1, 0) returns as (0, 2, -1) before clamping, and pure red overshoots to 256.
  const int planes[3][3] = {{76, 128, -43}, {1, -1, -1}, {124, 54, -42}};
  for (int x = 0; x < 3; ++x) {
    p.y.rows[0][x] = planes[x][0];
    p.cr.rows[0][x] = planes[x][1];
    p.cb.rows[0][x] = planes[x][2];
  }
  Bitmap bitmap(3, 1);
  // The fourth byte differs per pixel, so one overwritten or moved to a neighbour is noticed.
  for (int x = 0; x < 3; ++x)
    SetBytes(bitmap, x, 0, {9, 9, 9, static_cast<uint8_t>(0x40 + x)});
  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, 0, 0);
  EXPECT_EQ(Bytes(bitmap, 0, 0), (std::array<uint8_t, 4>{0, 0, 255, 0x40}));  // (256, -1, 0)
  EXPECT_EQ(Bytes(bitmap, 1, 0), (std::array<uint8_t, 4>{0, 2, 0, 0x41}));    // (0, 2, -1)
  EXPECT_EQ(Bytes(bitmap, 2, 0), (std::array<uint8_t, 4>{50, 100, 200, 0x42}));
}

// Every instruction-set variant of the conversion gives the portable one's pixels, the
// clamping of out-of-range samples and the kept fourth byte included.
TEST(PlanesToBitmap, EveryLevelConvertsAlike) {
  // The fixed seed gives every run the same samples. Their range reaches well past 0..255 on both
  // sides, so clamping happens often.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-600, 900);
  Planes p;
  for (Array2D<int>* plane : {&p.y, &p.cr, &p.cb}) {
    // 67 is 64 + 3: steps of 8 or 16 pixels leave three at the end of each row for the remainder
    // code.
    plane->SetSize(67, 5);  // not a multiple of any vector width
    for (std::size_t i = 0; i < plane->ElementCount(); ++i)
      plane->data[i] = sample(rng);
  }
  // The limits of int, where the variants have to agree as well.
  p.y.rows[0][0] = std::numeric_limits<int>::max();
  p.cr.rows[1][1] = std::numeric_limits<int>::min();
  // Each level starts from an identical new bitmap and returns all four bytes of every pixel, so a
  // changed fourth byte fails the comparison too.
  const auto convert = [&](simd::Level level) {
    Bitmap bitmap(67, 5);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 67; ++x)
        SetBytes(bitmap, x, y, {1, 2, 3, static_cast<uint8_t>(x + y)});
    PlanesToBitmap(p.y, p.cr, p.cb, bitmap, 0, 0, level);
    std::vector<std::array<uint8_t, 4>> pixels;
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 67; ++x)
        pixels.push_back(Bytes(bitmap, x, y));
    return pixels;
  };
  const auto portable = convert(simd::Level::Portable);
  for (simd::Level level : {simd::Level::Avx2, simd::Level::Avx512}) {
    // A level the processor lacks is skipped, since running its instructions would crash; with
    // neither present, nothing is compared.
    if (!simd::Supported(level))
      continue;
    SCOPED_TRACE(simd::Name(level));
    EXPECT_EQ(convert(level), portable);
  }
}

// Grey planes whose value names the plane column (10 x column + row), so every pixel shows
// which element landed on it.
Planes Ramp(int width, int height) {
  Planes p;
  p.y.SetSize(width, height);
  p.cr.SetSize(width, height);
  p.cb.SetSize(width, height);
  // Zero cr and cb make red, green and blue all equal to y. The sizes used here stay at 54 or
  // less, so clamping cannot hide a wrong element.
  p.cr.Fill(0);
  p.cb.Fill(0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      p.y.rows[y][x] = 10 * x + y;
  return p;
}

TEST(PlanesToBitmap, OffsetsPlaceElementZeroAtDxDy) {
  // Element (x, y) lands on pixel (x + dx, y + dy). With dx = -3, pixel (2, 1) shows element (5,
  // 1), and pixel (3, 0) would need column 6, which does not exist.
  const Planes p = Ramp(6, 2);
  Bitmap bitmap(10, 4);
  bitmap.GetCanvas().brush.color = 0x0000FE;  // blue marks untouched pixels
  bitmap.GetCanvas().FillRect({0, 0, 10, 4});

  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, -3, 0);  // plane columns 0..2 skipped
  EXPECT_EQ(bitmap.Pixel(0, 0), 0x1E1E1Eu);        // column 3 -> 30
  EXPECT_EQ(bitmap.Pixel(2, 1), 0x333333u);        // column 5, row 1 -> 51
  EXPECT_EQ(bitmap.Pixel(3, 0), 0x0000FEu);

  // The call before wrote only columns 0..2 of rows 0..1, so the pixels expected to be blue below
  // still hold the marker.
  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, 3, 2);  // columns 0..2 and rows 0..1 untouched
  EXPECT_EQ(bitmap.Pixel(2, 2), 0x0000FEu);
  EXPECT_EQ(bitmap.Pixel(3, 2), 0x000000u);
  EXPECT_EQ(bitmap.Pixel(8, 3), 0x333333u);
  EXPECT_EQ(bitmap.Pixel(9, 3), 0x0000FEu);
  EXPECT_EQ(bitmap.Pixel(5, 1), 0x0000FEu);
}

// Planes reaching past the bitmap write only the overlap instead of past the rows' ends.
TEST(PlanesToBitmap, StopsAtTheBitmapEdges) {
  const Planes p = Ramp(6, 5);
  Bitmap bitmap(4, 3);
  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, 1, 1);
  EXPECT_EQ(bitmap.Pixel(3, 2), 0x151515u);  // element (2, 1) -> 21
  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, -1, -2);
  EXPECT_EQ(bitmap.Pixel(3, 2), 0x2C2C2Cu);  // element (4, 4) -> 44
  // Neither call overlaps the bitmap, so the 44 written before must remain. At INT32_MAX, adding a
  // row number to the offset would overflow 32 bits, so the clipping has to cope with that.
  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, 1000000, -1000000);
  PlanesToBitmap(p.y, p.cr, p.cb, bitmap, INT32_MIN, INT32_MAX);
  EXPECT_EQ(bitmap.Pixel(3, 2), 0x2C2C2Cu);
}

TEST(DrawPlanes, DrawsThePlaneRectangleOntoTheDestination) {
  const Planes p = Ramp(4, 3);
  Bitmap target(12, 8);
  // The marker is not grey, so no Ramp value can be mistaken for it.
  target.GetCanvas().brush.color = 0x0000FE;
  target.GetCanvas().FillRect({0, 0, 12, 8});
  TRect whole{0, 0, 4, 3};
  // Right and bottom are exclusive: 4 x 3 elements fill columns 5..8 and rows 2..4, and the marker
  // survives at column 9 and row 5.
  DrawPlanes(p.y, p.cr, p.cb, 0, 0, 4, 3, target.GetCanvas(), TRect{5, 2, 9, 5});
  EXPECT_EQ(target.Pixel(5, 2), 0x000000u);
  EXPECT_EQ(target.Pixel(8, 4), 0x202020u);  // element (3, 2) -> 32
  EXPECT_EQ(target.Pixel(9, 4), 0x0000FEu);
  EXPECT_EQ(target.Pixel(5, 5), 0x0000FEu);

  // Twice the size: each element covers 2 x 2 pixels.
  DrawPlanes(p.y, p.cr, p.cb, whole.Left, whole.Top, whole.Right, whole.Bottom, target.GetCanvas(),
             TRect{0, 0, 8, 6});
  // Pixels (2, 0) and (3, 1) both show element (1, 0), value 10, unmixed: enlarging repeats
  // elements and does not blend them.
  EXPECT_EQ(target.Pixel(2, 0), 0x0A0A0Au);
  EXPECT_EQ(target.Pixel(3, 1), 0x0A0A0Au);
  EXPECT_EQ(target.Pixel(7, 5), 0x202020u);
}

TEST(PrepareBitmap, SizesAndDrawsTheDiagonalWithThePen) {
  Bitmap bitmap;
  // The pen is set while the bitmap has no size yet, so its colour has to survive the resizing.
  bitmap.GetCanvas().pen.color = 0xFF0000;
  PrepareBitmap(bitmap, 5, 3);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Height(), 3);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xFF0000u);
  EXPECT_EQ(bitmap.Pixel(4, 0), 0x000000u);
  int red = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      red += bitmap.Pixel(x, y) == 0xFF0000u;
  EXPECT_EQ(red, 5);  // one pixel per column, the end point (5, 3) left out
}

}  // namespace
