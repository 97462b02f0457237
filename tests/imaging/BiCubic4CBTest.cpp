#include "imaging/BiCubic4CB.h"

#include "imaging/BitmapPlanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {

void SetBytes(Bitmap& bitmap, int x, int y, std::array<uint8_t, 4> bgrx) {
  uint8_t* p = bitmap.ScanLine(y) + 4 * x;
  for (int i = 0; i < 4; ++i)
    p[i] = bgrx[i];
}

std::vector<int> Channel(const Bitmap& bitmap, int y, int channel, int from, int to) {
  std::vector<int> values;
  for (int x = from; x < to; ++x)
    values.push_back(bitmap.ScanLine(y)[4 * x + channel]);
  return values;
}

// The worked line 0, 0, 100, 100 stretched to 8 samples, in blue; its mirror in green and a
// constant in red. Negative results become 0 in the bitmap, 113 stays.
TEST(CBiCubic4CB, ResamplesEachChannelAndClamps) {
  Bitmap src(4, 1);
  const uint8_t line[4] = {0, 0, 100, 100};
  for (int x = 0; x < 4; ++x)
    SetBytes(src, x, 0, {line[x], line[3 - x], 200, 0x11});
  Bitmap dst;
  CBiCubic4CB resampler;
  resampler.ResizeBitmap(src, {0, 0, 4, 1}, dst, {0, 0, 8, 1});
  ASSERT_EQ(dst.Width(), 8);
  ASSERT_EQ(dst.Height(), 1);
  EXPECT_EQ(Channel(dst, 0, 0, 0, 8), (std::vector<int>{0, 0, 0, 25, 75, 113, 104, 100}));
  EXPECT_EQ(Channel(dst, 0, 1, 0, 8), (std::vector<int>{100, 104, 113, 75, 25, 0, 0, 0}));
  EXPECT_EQ(Channel(dst, 0, 2, 0, 8), std::vector<int>(8, 200));
}

// Vertical pass: the same line down a column, shrunk from 8 to 4 rows.
TEST(CBiCubic4CB, ResamplesColumns) {
  Bitmap src(1, 8);
  for (int y = 0; y < 8; ++y)
    SetBytes(src, 0, y, {static_cast<uint8_t>(10 * y), 0, 0, 0});
  Bitmap dst;
  CBiCubic4CB resampler;
  resampler.ResizeBitmap(src, {0, 0, 1, 8}, dst, {0, 0, 1, 4});
  std::vector<int> column;
  for (int y = 0; y < 4; ++y)
    column.push_back(dst.ScanLine(y)[0]);
  EXPECT_EQ(column, (std::vector<int>{3, 25, 45, 67}));
}

// Values that overshoot 255 are written as 255.
TEST(CBiCubic4CB, ClampsOvershootTo255) {
  Bitmap src(4, 1);
  const uint8_t line[4] = {0, 0, 255, 255};
  for (int x = 0; x < 4; ++x)
    SetBytes(src, x, 0, {line[x], line[x], line[x], 0});
  Bitmap dst;
  CBiCubic4CB resampler;
  resampler.ResizeBitmap(src, {0, 0, 4, 1}, dst, {0, 0, 8, 1});
  EXPECT_EQ(Channel(dst, 0, 0, 5, 6), std::vector<int>{255});  // 288 before clamping
}

// A flat picture stays flat at any pair of sizes, up or down, and the subrectangle read is
// exactly srcRect: the surrounding pixels differ.
TEST(CBiCubic4CB, FlatAreaStaysFlat) {
  Bitmap src(20, 12);
  src.GetCanvas().brush.color = 0xFFFFFF;
  src.GetCanvas().FillRect({0, 0, 20, 12});
  src.GetCanvas().brush.color = 0x10E080;  // red 0x10, green 0xE0, blue 0x80
  src.GetCanvas().FillRect({3, 2, 14, 9});
  CBiCubic4CB resampler;
  for (const auto& [w, h] : {std::pair{13, 3}, {40, 29}, {11, 7}, {1, 1}, {5, 60}}) {
    Bitmap dst;
    resampler.ResizeBitmap(src, {3, 2, 14, 9}, dst, {0, 0, w, h});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(dst.Pixel(x, y), 0x10E080u) << w << " x " << h << " at " << x << ", " << y;
  }
}

// dst is sized to dstRect's right and bottom; only dstRect receives the picture and the fourth
// byte of dst is never written.
TEST(CBiCubic4CB, WritesOnlyTheDestinationRectangle) {
  Bitmap src(2, 2);
  src.GetCanvas().brush.color = 0x336699;
  src.GetCanvas().FillRect({0, 0, 2, 2});
  Bitmap dst(7, 5);
  dst.GetCanvas().brush.color = 0x0000FE;
  dst.GetCanvas().FillRect({0, 0, 7, 5});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      dst.ScanLine(y)[4 * x + 3] = 0x5A;
  // PrepareBitmap's black diagonal: the pixels it draws are left out of the comparison.
  Bitmap diagonal(7, 5);
  diagonal.GetCanvas().FillRect({0, 0, 7, 5});
  PrepareBitmap(diagonal, 7, 5);

  CBiCubic4CB resampler;
  resampler.ResizeBitmap(src, {0, 0, 2, 2}, dst, {2, 1, 7, 5});
  ASSERT_EQ(dst.Width(), 7);
  ASSERT_EQ(dst.Height(), 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool inside = x >= 2 && y >= 1;
      const bool onDiagonal = diagonal.Pixel(x, y) == 0x000000u;
      const Color outside = onDiagonal ? 0x000000u : 0x0000FEu;
      EXPECT_EQ(dst.Pixel(x, y), inside ? 0x336699u : outside) << x << ", " << y;
      if (!onDiagonal) {
        EXPECT_EQ(dst.ScanLine(y)[4 * x + 3], 0x5A) << x << ", " << y;
      }
    }
  }
}

TEST(CBiCubic4CB, EmptySourceRectangleGivesBlack) {
  Bitmap src(4, 4);
  src.GetCanvas().brush.color = 0xFFFFFF;
  src.GetCanvas().FillRect({0, 0, 4, 4});
  Bitmap dst(6, 6);
  dst.GetCanvas().brush.color = 0xFFFFFF;
  dst.GetCanvas().FillRect({0, 0, 6, 6});
  CBiCubic4CB resampler;
  resampler.ResizeBitmap(src, {1, 1, 1, 3}, dst, {0, 0, 6, 6});
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      ASSERT_EQ(dst.Pixel(x, y), 0x000000u);
}

// Out-of-range rectangles are a caller's error, but they read black and write nothing outside
// the bitmaps instead of reaching past them.
TEST(CBiCubic4CB, RectanglesOutsideTheBitmapsStayInside) {
  Bitmap src(4, 4);
  src.GetCanvas().brush.color = 0xFFFFFF;
  src.GetCanvas().FillRect({0, 0, 4, 4});
  Bitmap dst;
  CBiCubic4CB resampler;
  resampler.ResizeBitmap(src, {-2, -2, 2, 2}, dst, {0, 0, 4, 4});
  EXPECT_EQ(dst.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(dst.Pixel(3, 3), 0xFFFFFFu);
  resampler.ResizeBitmap(src, {2, 2, 9, 9}, dst, {-3, -3, 4, 4});
  EXPECT_EQ(dst.Width(), 4);
}

// Resampling band by band, each band from a bitmap that holds only the source rows it reads,
// writes the same pixels as one ResizeBitmap of the whole: up, down, odd ratios, bands of one
// row and of many.
TEST(CBiCubic4CB, BandsEqualTheWholeRectangle) {
  Bitmap src(23, 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x)
      SetBytes(src, x, y,
               {static_cast<uint8_t>((x * 37 + y * 11) % 256), static_cast<uint8_t>(x * y % 256),
                static_cast<uint8_t>((x ^ y) * 9 % 256), 0});
  const TRect srcRect = {2, 1, 21, 16};  // 19 x 15 inside the bitmap
  for (const auto& [w, h] : {std::pair{50, 41}, {7, 5}, {19, 15}, {19, 60}, {33, 2}}) {
    CBiCubic4CB whole;
    Bitmap expected;
    whole.ResizeBitmap(src, srcRect, expected, {0, 0, w, h});
    for (int band : {1, 3, 16, h}) {
      CBiCubic4CB banded;
      banded.Setup(srcRect.Width(), srcRect.Height(), w, h);
      Bitmap dst(w, h);
      for (int first = 0; first < h; first += band) {
        const int last = std::min(first + band, h);
        const Resize1D::Range rows = banded.SourceRows(first, last);
        // A bitmap of just those rows; srcRect moves up so that its rows land on them.
        Bitmap part(src.Width(), rows.last - rows.first);
        part.GetCanvas().CopyRect(
            {0, 0, part.Width(), part.Height()}, src,
            {0, srcRect.Top + rows.first, src.Width(), srcRect.Top + rows.last});
        const TRect partRect = {srcRect.Left, -rows.first, srcRect.Right,
                                srcRect.Height() - rows.first};
        banded.ResizeRows(part, partRect, dst, {0, 0, w, h}, first, last);
      }
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(dst.Pixel(x, y), expected.Pixel(x, y))
              << w << " x " << h << " in bands of " << band << " at " << x << ", " << y;
    }
  }
}

}  // namespace
