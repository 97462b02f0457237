/*
 * Checks which source pixel ends up at each target pixel: the source is filled with colours
 * computed from coordinates, so a colour read back tells where it came from. Two tests fill
 * sourceBitmap directly and call RenderLevel or DrawPreview; the loading test goes through a PNG
 * in a temporary folder. Its steps build on each other, as the first load and draw supply the
 * picture that the failed load must keep and the cached level it must drop.
 */
#include "painters/ImagePainter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

#include "platform/PictureFile.h"
#include "tests/painters/PainterFixtures.h"

namespace {

class ImagePainterTest : public testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  // Each test has its own folder, deleted with its contents when the fixture is destroyed.
  QTemporaryDir dir_;
};

TEST_F(ImagePainterTest, NewPainterHasNoBounds) {
  CImagePainter painter;
  EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 0, 0}));
}

TEST_F(ImagePainterTest, RenderLevelStretchesThePicture) {
  CImagePainter painter;
  painter.sourceBitmap.SetSize(100, 50);
  FillCoordinates(painter.sourceBitmap, 0, 0);
  Bitmap level;
  ASSERT_EQ(painter.RenderLevel(2, -128, -128, 384, 256, level), Status::Done);
  // The level spans 384 - (-128) = 512 by 256 - (-128) = 384; a wrong size stops the test before
  // pixels are read.
  ASSERT_EQ(level.Width(), 512);
  ASSERT_EQ(level.Height(), 384);
  // Source rectangle (-32, -32, 96, 64), four target pixels per source pixel; black outside.
  EXPECT_EQ(level.Pixel(128, 128), CoordinateColor(0, 0));
  EXPECT_EQ(level.Pixel(131, 131), CoordinateColor(0, 0));
  EXPECT_EQ(level.Pixel(132, 135), CoordinateColor(1, 1));
  // Level position (511 - 128, 200 - 128) = (383, 72), divided by 4 and rounded down, is (95, 18).
  EXPECT_EQ(level.Pixel(511, 200), CoordinateColor(95, 18));
  EXPECT_EQ(level.Pixel(511, 383), kBlack);  // source row 63, below the picture
  EXPECT_EQ(level.Pixel(128 + 4 * 95, 128 + 4 * 49), CoordinateColor(95, 49));
  EXPECT_EQ(level.Pixel(127, 200), kBlack);
}

TEST_F(ImagePainterTest, PreviewStretchesTheTouchedPixels) {
  CImagePainter painter;
  painter.sourceBitmap.SetSize(40, 40);
  FillCoordinates(painter.sourceBitmap, 0, 0);
  Bitmap target(110, 50);
  // The request touches source pixels 10..20 across and 5..9 down: (10, 5, 21, 10).
  painter.DrawPreview(10.2, 5.7, 20.1, 9.3, target.GetCanvas(), {0, 0, 110, 50});
  EXPECT_EQ(target.Pixel(0, 0), CoordinateColor(10, 5));
  EXPECT_EQ(target.Pixel(109, 49), CoordinateColor(20, 9));
  // 11 x 5 source pixels fill 110 x 50, ten target pixels each way: 10 + 55 / 10 = 15, 5 + 25 / 10
  // = 7.
  EXPECT_EQ(target.Pixel(55, 25), CoordinateColor(15, 7));
}

TEST_F(ImagePainterTest, LoadingReplacesThePictureAndEmptiesTheCache) {
  Bitmap picture(30, 20);
  FillCoordinates(picture, 0, 0);
  SavePicture(picture, Path("p.png"));

  CImagePainter painter;
  EXPECT_TRUE(painter.LoadFile(Path("p.png")).Ok());
  EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 30, 20}));
  Bitmap target(30, 20);
  ASSERT_EQ(painter.Draw(0, 0, 30, 20, target.GetCanvas(), {0, 0, 30, 20}), Status::Done);
  // Level 0 must be cached here, or the check after the failed load would prove nothing.
  EXPECT_EQ(painter.cachedLevel, 0);
  EXPECT_EQ(target.Pixel(29, 19), CoordinateColor(29, 19));

  // A failed load gives the reader's message, keeps the picture and still empties the cache.
  const LoadResult failed = painter.LoadFile(Path("missing.png"));
  EXPECT_EQ(failed.status, Status::Failed);
  EXPECT_NE(failed.message.find("missing.png"), std::string::npos);
  EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 30, 20}));
  EXPECT_EQ(painter.cachedLevel, CLayerCashedPainter::kNothingCached);

  // After a load the preview is the stretched picture alone.
  Bitmap preview(60, 40);
  painter.DrawPreview(0, 0, 30, 20, preview.GetCanvas(), {0, 0, 60, 40});
  // Two target pixels per source pixel: 59 / 2 = 29, 39 / 2 = 19.
  EXPECT_EQ(preview.Pixel(59, 39), CoordinateColor(29, 19));
}

}  // namespace
