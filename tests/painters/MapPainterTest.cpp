#include "painters/MapPainter.h"

#include <gtest/gtest.h>

#include "platform/Bitmap.h"

namespace {

TEST(MapPainter, DefaultsDescribeAPlainMap) {
  CMapPainter painter;
  EXPECT_EQ(painter.GetBounds(), (RectD{-1000, -1000, 1000, 1000}));
}

// At one picture unit per pixel, 500 pixels cover 500 units: the power of ten 100, doubled
// to 200 because 500 / 100 >= 5. Lines fall on multiples of 200.
TEST(MapPainter, DrawsAWhiteFieldWithALimeGrid) {
  CMapPainter painter;
  Bitmap target(500, 300);
  const TRect dest = {0, 0, 500, 300};
  ASSERT_EQ(painter.Draw(-150, -50, 350, 250, target.GetCanvas(), dest), Status::Done);
  EXPECT_EQ(target.Pixel(150, 10), kLime);   // x = 0
  EXPECT_EQ(target.Pixel(350, 150), kLime);  // x = 200
  EXPECT_EQ(target.Pixel(149, 150), kWhite);
  EXPECT_EQ(target.Pixel(10, 250), kLime);  // y = 200
  EXPECT_EQ(target.Pixel(100, 100), kWhite);
}

TEST(MapPainter, DegenerateRequestFillsWhiteAndFails) {
  CMapPainter painter;
  Bitmap target(20, 20);
  EXPECT_EQ(painter.Draw(5, 0, 5, 10, target.GetCanvas(), {0, 0, 20, 20}), Status::Failed);
  EXPECT_EQ(target.Pixel(10, 10), kWhite);
  // A request too small for any sensible step still returns promptly.
  EXPECT_EQ(painter.Draw(0, 0, 1e-300, 1e-300, target.GetCanvas(), {0, 0, 20, 20}), Status::Done);
}

}  // namespace
