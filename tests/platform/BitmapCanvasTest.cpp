/*
 * Exercises the in-memory picture and its drawing surface by painting small bitmaps and reading
 * single pixels back. Numbered makes sources whose pixels tell where they came from, Fill resets a
 * picture to one colour, and CountPixels catches paint that landed outside the expected area. Pen,
 * brush, font and the current pen position live in the canvas that belongs to a bitmap, so a
 * setting stays in force for later calls, including the brush that Fill leaves behind. Rectangles
 * are left, top, right, bottom, with the right and bottom edges left out.
 */
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/QtBridge.h"

namespace {

// A bitmap whose pixel (x, y) has the colour x + 16 y, so a copied pixel names its source.
Bitmap Numbered(int width, int height) {
  // Keep sources below 16 columns and 16 rows: then x + 16 y is unique and fits the blue byte, as
  // pixel (2, 1) holding 18.
  Bitmap bitmap(width, height);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x)
      row[x] = 0xFF000000u | static_cast<uint32_t>(x + 16 * y);
  }
  return bitmap;
}

// Replaces the canvas's brush colour and style for good; the pen is untouched.
void Fill(Bitmap& bitmap, Color color) {
  bitmap.GetCanvas().brush.color = color;
  bitmap.GetCanvas().brush.style = BrushStyle::Solid;
  bitmap.GetCanvas().FillRect({0, 0, bitmap.Width(), bitmap.Height()});
}

int CountPixels(const Bitmap& bitmap, Color color) {
  int count = 0;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      count += bitmap.Pixel(x, y) == color;
  return count;
}

TEST(Bitmap, NewBitmapsAreBlackWithBytesInBlueGreenRedOrder) {
  Bitmap empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.Width(), 0);

  Bitmap bitmap(3, 2);
  ASSERT_EQ(bitmap.Width(), 3);
  ASSERT_EQ(bitmap.Height(), 2);
  // Four bytes per pixel: bytes 8 to 11 are pixel 2, the last one of the last row.
  const uint8_t* row = bitmap.ScanLine(1);
  EXPECT_EQ((std::vector<int>{row[8], row[9], row[10], row[11]}),
            (std::vector<int>{0, 0, 0, 0xFF}));
  uint8_t* pixel = bitmap.ScanLine(0) + 4;
  pixel[0] = 0x33;  // blue
  pixel[1] = 0x22;  // green
  pixel[2] = 0x11;  // red
  EXPECT_EQ(bitmap.Pixel(1, 0), 0x112233u);
  EXPECT_EQ(QtImage(bitmap).format(), QImage::Format_RGB32);
  EXPECT_EQ(QtImage(bitmap).pixel(1, 0), 0xFF112233u);
}

TEST(Bitmap, ResizingKeepsTheSharedPartAndBlackensTheRest) {
  Bitmap bitmap = Numbered(4, 3);
  // From 4 x 3 to 6 x 2: columns 4 and 5 are new, row 2 is lost, and (3, 1) is the last pixel
  // kept.
  bitmap.SetSize(6, 2);
  EXPECT_EQ(bitmap.Pixel(3, 1), 3u + 16u);
  EXPECT_EQ(bitmap.Pixel(5, 1), 0u);
  // A negative width counts as 0 while the height is still taken, so row 6 is in range and yields
  // null instead of throwing.
  bitmap.SetSize(-4, 7);
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 7);
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.ScanLine(6), nullptr);
  bitmap.SetSize(2, 2);
  EXPECT_EQ(bitmap.Pixel(1, 1), 0u);
}

TEST(Bitmap, RowsAndPixelsOutsideThrow) {
  Bitmap bitmap(2, 2);
  EXPECT_THROW(bitmap.ScanLine(2), std::out_of_range);
  EXPECT_THROW(bitmap.ScanLine(-1), std::out_of_range);
  EXPECT_THROW(bitmap.Pixel(2, 0), std::out_of_range);
  EXPECT_THROW(bitmap.Pixel(0, -1), std::out_of_range);
}

TEST(Bitmap, AssignCopiesAndTheCopiesStayIndependent) {
  Bitmap original = Numbered(3, 3);
  Bitmap copy;
  copy.Assign(original);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Pixel(2, 2), 2u + 32u);
  // Byte 8 is the blue of pixel (2, 2); green and red are 0 there, so the whole colour becomes
  // 0x7F. Changing the copy first and the original second shows independence both ways.
  copy.ScanLine(2)[8] = 0x7F;
  Fill(original, 0x123456);
  EXPECT_EQ(copy.Pixel(2, 2), 0x7Fu);
  EXPECT_EQ(original.Pixel(2, 2), 0x123456u);
}

TEST(Bitmap, MovingHandsOverPixelsAndCanvas) {
  Bitmap original = Numbered(3, 2);
  original.GetCanvas().brush.color = 0x00FF00;
  // The brush set above must arrive with the pixels, and the source must end up empty but usable.
  Bitmap moved(std::move(original));
  EXPECT_EQ(moved.Pixel(2, 1), 2u + 16u);
  EXPECT_EQ(moved.GetCanvas().brush.color, 0x00FF00u);
  EXPECT_TRUE(original.Empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  original = std::move(moved);
  EXPECT_EQ(original.Pixel(2, 1), 2u + 16u);
  EXPECT_TRUE(moved.Empty());  // NOLINT(bugprone-use-after-move)
  moved.SetSize(1, 1);         // still usable
  EXPECT_EQ(moved.Pixel(0, 0), 0u);
}

TEST(Canvas, FillRectClipsAndHonoursTheBrushStyle) {
  Bitmap bitmap(5, 4);
  Canvas& canvas = bitmap.GetCanvas();
  canvas.brush.color = 0xABCDEF;
  // Clipped to columns 3..4 and rows 2..3, which is 4 pixels; the next rectangle adds just (0, 0),
  // making the 5 counted below.
  canvas.FillRect({3, 2, 100, 100});
  canvas.FillRect({-50, -50, 1, 1});
  canvas.FillRect({4, 0, 2, 3});  // inverted: nothing
  EXPECT_EQ(bitmap.Pixel(4, 3), 0xABCDEFu);
  EXPECT_EQ(bitmap.Pixel(0, 0), 0xABCDEFu);
  EXPECT_EQ(CountPixels(bitmap, 0xABCDEF), 5);
  // Filling with a colour that has no top byte must still leave the pixel's fourth byte at 0xFF.
  EXPECT_EQ(bitmap.ScanLine(3)[4 * 4 + 3], 0xFF);

  canvas.brush.style = BrushStyle::Clear;
  canvas.brush.color = 0x111111;
  canvas.FillRect({0, 0, 5, 4});
  EXPECT_EQ(CountPixels(bitmap, 0x111111), 0);
}

TEST(Canvas, LineToLeavesOutTheEndPoint) {
  Bitmap bitmap(6, 5);
  Canvas& canvas = bitmap.GetCanvas();
  canvas.pen.color = kLime;
  canvas.MoveTo(1, 1);
  canvas.LineTo(4, 1);  // pixels 1..3 of row 1
  EXPECT_EQ(CountPixels(bitmap, kLime), 3);
  EXPECT_EQ(bitmap.Pixel(3, 1), kLime);
  EXPECT_EQ(bitmap.Pixel(4, 1), kBlack);

  canvas.LineTo(4, 4);  // continues from (4, 1): rows 1..3 of column 4
  // The first line left this pixel black; as the start of the second it is painted, so joined
  // lines have no gap.
  EXPECT_EQ(bitmap.Pixel(4, 1), kLime);
  EXPECT_EQ(bitmap.Pixel(4, 3), kLime);
  EXPECT_EQ(bitmap.Pixel(4, 4), kBlack);

  Fill(bitmap, kBlack);
  canvas.MoveTo(5, 4);
  // Unrounded, y runs 4, 3.2, 2.4, 1.6, 0.8 while x goes from 5 down to 1.
  canvas.LineTo(0, 0);  // 5 steps along x, the minor coordinate rounded
  EXPECT_EQ(CountPixels(bitmap, kLime), 5);
  EXPECT_EQ(bitmap.Pixel(5, 4), kLime);
  EXPECT_EQ(bitmap.Pixel(0, 0), kBlack);
}

TEST(Canvas, LinesFarOutsideAreClippedQuickly) {
  Bitmap bitmap(8, 8);
  Canvas& canvas = bitmap.GetCanvas();
  canvas.pen.color = kWhite;
  // The ends are 4000000000 apart, more than a signed 32-bit int holds, and far too many steps to
  // walk one by one.
  canvas.MoveTo(-2000000000, 2);
  canvas.LineTo(2000000000, 2);
  EXPECT_EQ(CountPixels(bitmap, kWhite), 8);
  canvas.MoveTo(2000000000, 2000000000);
  canvas.LineTo(-2000000000, -2000000000);
  EXPECT_EQ(bitmap.Pixel(5, 5), kWhite);
  // Row 2 and the diagonal have 8 pixels each and share (2, 2): 8 + 8 - 1 = 15.
  EXPECT_EQ(CountPixels(bitmap, kWhite), 15);
}

TEST(Canvas, WidePenDrawsABand) {
  Bitmap bitmap(8, 8);
  Canvas& canvas = bitmap.GetCanvas();
  canvas.pen.color = kWhite;
  canvas.pen.width = 3;
  canvas.MoveTo(2, 4);
  canvas.LineTo(6, 4);
  // Same area as a 3 x 3 square centred on each pixel of the thin line, columns 2..5, hence one
  // extra column at both ends.
  EXPECT_EQ(CountPixels(bitmap, kWhite), 3 * 6);  // columns 1..6, rows 3..5
  EXPECT_EQ(bitmap.Pixel(1, 3), kWhite);
  EXPECT_EQ(bitmap.Pixel(6, 5), kWhite);
}

TEST(Canvas, CopyRectStretchesByNearestNeighbour) {
  const Bitmap source = Numbered(4, 4);
  Bitmap target(8, 8);

  // Twice the size: every source pixel covers 2 x 2.
  target.GetCanvas().CopyRect({0, 0, 8, 8}, source, {0, 0, 4, 4});
  EXPECT_EQ(target.Pixel(0, 0), 0u);
  // Column 3 / 2 = 1 and row 2 / 2 = 1, so this is source pixel (1, 1).
  EXPECT_EQ(target.Pixel(3, 2), 1u + 16u);
  EXPECT_EQ(target.Pixel(7, 7), 3u + 48u);

  // Half the size: the pixel under each destination centre, 1 and 3.
  Fill(target, kWhite);
  // Centre 0.5 times the scale 2 gives source position 1, and centre 1.5 gives 3.
  target.GetCanvas().CopyRect({0, 0, 2, 2}, source, {0, 0, 4, 4});
  EXPECT_EQ(target.Pixel(0, 0), 1u + 16u);
  EXPECT_EQ(target.Pixel(1, 1), 3u + 48u);
  EXPECT_EQ(target.Pixel(2, 2), kWhite);

  // Same size with offsets, through the source's canvas.
  Bitmap canvasSource = Numbered(4, 4);
  target.GetCanvas().CopyRect({5, 6, 7, 8}, canvasSource.GetCanvas(), {2, 1, 4, 3});
  EXPECT_EQ(target.Pixel(5, 6), 2u + 16u);
  EXPECT_EQ(target.Pixel(6, 7), 3u + 32u);
}

TEST(Canvas, CopyRectCopiesOnlyThePartInsideTheSource) {
  const Bitmap source = Numbered(4, 4);
  Bitmap target(8, 8);
  Fill(target, kWhite);
  // Source rectangle (-2, -2)-(6, 6) at the same size: only source pixels 0..3 arrive.
  target.GetCanvas().CopyRect({0, 0, 8, 8}, source, {-2, -2, 6, 6});
  EXPECT_EQ(target.Pixel(1, 1), kWhite);
  // Target (x, y) reads source (x - 2, y - 2), so source (0, 0) lands here and the 4 x 4 source
  // covers 2..5 both ways.
  EXPECT_EQ(target.Pixel(2, 2), 0u);
  EXPECT_EQ(target.Pixel(5, 5), 3u + 48u);
  EXPECT_EQ(target.Pixel(6, 2), kWhite);
  EXPECT_EQ(CountPixels(target, kWhite), 64 - 16);

  // Destination partly outside the target, empty and inverted rectangles: clipped or nothing.
  target.GetCanvas().CopyRect({-4, -4, 4, 4}, source, {0, 0, 4, 4});
  // Clipping must not shift the mapping: the scale is 4 / 8, and (0 + 4 + 0.5) / 2 = 2.25 picks
  // source column and row 2.
  EXPECT_EQ(target.Pixel(0, 0), 2u + 32u);
  target.GetCanvas().CopyRect({0, 0, 0, 8}, source, {0, 0, 4, 4});
  // The destination covers (7, 7), so its white shows that an inverted source paints nothing.
  target.GetCanvas().CopyRect({0, 0, 8, 8}, source, {4, 0, 0, 4});
  EXPECT_EQ(target.Pixel(7, 7), kWhite);
}

// Rectangles spanning the whole 32-bit range are wider than 32 bits can say; the mapping
// still picks the right pixels.
TEST(Canvas, CopyRectWithExtremeRectangles) {
  const Bitmap source = Numbered(4, 4);
  Bitmap target(4, 4);
  target.GetCanvas().CopyRect({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, source,
                              {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX});
  EXPECT_EQ(target.Pixel(3, 2), 3u + 32u);
  // The whole source over a huge destination: its last pixel gets source column 3, row 2.
  target.GetCanvas().CopyRect({-2000000000, 0, 1, 1}, source, {0, 0, 4, 4});
  // Across, the centre lies at nearly 4 x 2000000000.5 / 2000000001, just under 4, so column 3;
  // down, 0.5 x 4 = 2. The product before dividing is about 8000000000, beyond 32 bits.
  EXPECT_EQ(target.Pixel(0, 0), 3u + 32u);
}

TEST(Canvas, CopyRectWithinOneBitmapReadsTheOriginal) {
  Bitmap bitmap = Numbered(6, 1);
  // Source and destination overlap, shifted by one. Copying in place from left to right would
  // smear pixel 0 over the row; the expected result is 0, 0, 1, 2, 3, 4.
  bitmap.GetCanvas().CopyRect({1, 0, 6, 1}, bitmap.GetCanvas(), {0, 0, 5, 1});
  for (int x = 1; x < 6; ++x)
    EXPECT_EQ(bitmap.Pixel(x, 0), static_cast<Color>(x - 1));
}

TEST(Canvas, TextOutDrawsInsideItsBox) {
  Bitmap bitmap(80, 40);
  Canvas& canvas = bitmap.GetCanvas();
  // With a clear brush the box is not painted, so the pixels that differ from black belong to the
  // glyphs.
  canvas.brush.style = BrushStyle::Clear;
  canvas.font.color = kLime;
  canvas.TextOut(10, 10, "12.5");
  int changed = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 80; ++x) {
      if (bitmap.Pixel(x, y) == kBlack)
        continue;
      ++changed;
      EXPECT_GE(x, 10);
      EXPECT_GE(y, 10);
      EXPECT_LT(y, 10 + 2 * canvas.font.height);
      // The mask keeps red and blue; smoothed edges between lime and black may vary in green
      // alone.
      EXPECT_EQ(bitmap.Pixel(x, y) & 0xFF00FFu, 0u);  // shades of the font's green only
    }
  }
  // Without this the checks in the loop would also pass if no text were drawn.
  EXPECT_GT(changed, 10);

  // A solid brush paints the text's box first.
  canvas.brush.style = BrushStyle::Solid;
  canvas.brush.color = kWhite;
  canvas.font.color = kBlack;
  canvas.TextOut(0, 20, "x");
  // The box's top left corner was still black after the first text, which stayed at x >= 10.
  EXPECT_EQ(bitmap.Pixel(0, 20), kWhite);
}

}  // namespace
