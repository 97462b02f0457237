#include "painters/LayerCashedPainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "tests/painters/PainterFixtures.h"

namespace {

// A layer-cached painter whose levels are coordinate bitmaps: level pixel (x, y) shows
// CoordinateColor(x, y). It records every render and can be told to report pending work.
class RecordingPainter : public CLayerCashedPainter {
 public:
  struct Render {
    int32_t level;
    RectD rect;
  };
  Status RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                     Bitmap& bitmap) override {
    // Logged before the pending check, so a render that ends unfinished counts as well.
    renders.push_back({level, {x0, y0, x1, y1}});
    if (pending)
      return Status::Unfinished;
    // RenderRect yields multiples of 64, so for such rectangles the casts drop no fraction.
    bitmap.SetSize(static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0));
    FillCoordinates(bitmap, static_cast<int32_t>(x0), static_cast<int32_t>(y0));
    return Status::Done;
  }
  std::vector<Render> renders;
  bool pending = false;
};

TEST(LayerCashedPainter, RenderRectangleIsTileAlignedWithMargin) {
  // Edges round to the nearest multiple of 64, then move out by 128: 200.2 / 64 is about 3.1,
  // giving 192 + 128 = 320. Rounding can pull an edge inward by at most 32, which still leaves 96
  // of margin.
  EXPECT_EQ(CLayerCashedPainter::RenderRect(10.3, 20.7, 200.2, 150.9),
            (RectD{-128, -128, 320, 256}));
  // Halves go to the even neighbour: 96 / 64 = 1.5 -> 2, 32 / 64 = 0.5 -> 0.
  EXPECT_EQ(CLayerCashedPainter::RenderRect(96, 32, 160, 224), (RectD{0, -128, 256, 384}));
}

// Level choice and the remaining ratio, seen through the render and the resulting pixels.
TEST(LayerCashedPainter, ChoosesTheLevelByHalvingTheZoom) {
  struct Case {
    double zoom;
    int32_t level;
    bool copied;  // widths equal: plain copy rather than resampling
  };
  // Halving stops once the ratio is below 2 or the level reaches 6: zoom 100 leaves 100 / 64 =
  // 1.5625 at level 6, and 128 leaves a ratio of 2 there. A zoom below 1 stays at level 0 and is
  // shrunk by resampling.
  for (Case c : {Case{2.0, 1, true}, Case{1.99, 0, false}, Case{0.5, 0, false}, Case{1.0, 0, true},
                 Case{100.0, 6, false}, Case{64.0, 6, true}, Case{128.0, 6, false}}) {
    SCOPED_TRACE(c.zoom);
    RecordingPainter painter;
    Bitmap target(200, 100);
    const TRect dest = {0, 0, 200, 100};
    // Dividing the target size by the zoom makes the request cover exactly the area that fills
    // dest at that zoom.
    const double w = 200 / c.zoom, h = 100 / c.zoom;
    ASSERT_EQ(painter.Draw(10, 20, 10 + w, 20 + h, target.GetCanvas(), dest), Status::Done);
    ASSERT_EQ(painter.renders.size(), 1u);
    EXPECT_EQ(painter.renders[0].level, c.level);
    EXPECT_EQ(painter.cachedLevel, c.level);
    if (c.copied) {
      // Dest pixel (i, j) is level pixel (10 f + i, 20 f + j).
      const int32_t f = 1 << c.level;
      for (int32_t j : {0, 57, 99})
        for (int32_t i : {0, 123, 199})
          EXPECT_EQ(target.Pixel(i, j), CoordinateColor(10 * f + i, 20 * f + j)) << i << "," << j;
    }
  }
}

// An unequal width goes through the bicubic resampler: the same pixels as resampling the
// cached part directly.
TEST(LayerCashedPainter, ResamplesWhenWidthsDiffer) {
  RecordingPainter painter;
  Bitmap target(150, 80);
  const TRect dest = {0, 0, 150, 80};
  ASSERT_EQ(painter.Draw(3.25, 4.5, 3.25 + 150 / 1.5, 4.5 + 80 / 1.5, target.GetCanvas(), dest),
            Status::Done);
  // Zoom 1.5 selects level 0, so cached coordinates are picture coordinates and need no scaling.
  const RectD cached = painter.cachedRect;
  // The cache starts at -128 both ways, so left is 131.25, rounded to 131, and top is 132.5, which
  // goes to the even 132. The right edge becomes 231, making the part 100 wide against a dest of
  // 150.
  const TRect source = {static_cast<int32_t>(std::nearbyint(3.25 - cached.left)),
                        static_cast<int32_t>(std::nearbyint(4.5 - cached.top)),
                        static_cast<int32_t>(std::nearbyint(3.25 + 100 - cached.left)),
                        static_cast<int32_t>(std::nearbyint(4.5 + 80 / 1.5 - cached.top))};
  CBiCubic4CB resampler;
  Bitmap expected;
  resampler.ResizeBitmap(painter.cacheBitmap, source, expected, dest);
  for (int32_t j = 0; j < 80; ++j)
    for (int32_t i = 0; i < 150; ++i)
      ASSERT_EQ(target.Pixel(i, j), expected.Pixel(i, j)) << i << "," << j;
}

TEST(LayerCashedPainter, CacheServesRepeatsAndSmallPans) {
  RecordingPainter painter;
  Bitmap target(100, 100);
  const TRect dest = {0, 0, 100, 100};
  // This render covers (-128, -128, 256, 256), the area the later pans are measured against.
  ASSERT_EQ(painter.Draw(0, 0, 100, 100, target.GetCanvas(), dest), Status::Done);
  ASSERT_EQ(painter.Draw(0, 0, 100, 100, target.GetCanvas(), dest), Status::Done);
  EXPECT_EQ(painter.renders.size(), 1u);
  // 96 level pixels in any direction stay inside the 128-pixel margin.
  for (auto [dx, dy] : {std::pair{96, 0}, {-96, 0}, {0, 96}, {0, -96}, {-96, 96}}) {
    ASSERT_EQ(painter.Draw(dx, dy, 100 + dx, 100 + dy, target.GetCanvas(), dest), Status::Done);
    EXPECT_EQ(painter.renders.size(), 1u) << dx << "," << dy;
    // Negative offsets work because CoordinateColor masks its arguments: -96 & 0xFFF is 4000 both
    // here and when the level was filled.
    EXPECT_EQ(target.Pixel(0, 0), CoordinateColor(dx, dy));
  }
  ASSERT_EQ(painter.Draw(157, 0, 257, 100, target.GetCanvas(), dest), Status::Done);  // past 256
  EXPECT_EQ(painter.renders.size(), 2u);
}

// A pan past the 128-pixel margin in any direction, each edge of the cache on its own, is a
// new render, and every pixel on the screen is the new view's: nothing stale from the cache,
// nothing left of the screen before.
TEST(LayerCashedPainter, PansPastTheMarginRenderAgain) {
  for (auto [dx, dy] : {std::pair{160, 0}, {-160, 0}, {0, 160}, {0, -160}}) {
    SCOPED_TRACE(testing::Message() << "pan by " << dx << ", " << dy);
    RecordingPainter painter;
    Bitmap target(100, 100);
    const TRect dest = {0, 0, 100, 100};
    ASSERT_EQ(painter.Draw(0, 0, 100, 100, target.GetCanvas(), dest), Status::Done);
    ASSERT_EQ(painter.cachedRect, (RectD{-128, -128, 256, 256}));
    target.GetCanvas().brush.color = 0x123456;
    target.GetCanvas().FillRect(dest);
    ASSERT_EQ(painter.Draw(dx, dy, 100 + dx, 100 + dy, target.GetCanvas(), dest), Status::Done);
    EXPECT_EQ(painter.renders.size(), 2u);
    int wrong = 0;
    for (int32_t j = 0; j < 100; ++j)
      for (int32_t i = 0; i < 100; ++i)
        wrong += target.Pixel(i, j) != CoordinateColor(dx + i, dy + j);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(LayerCashedPainter, PendingRenderLeavesDestAndCacheAlone) {
  RecordingPainter painter;
  Bitmap target(64, 64);
  const TRect dest = {0, 0, 64, 64};
  ASSERT_EQ(painter.Draw(0, 0, 64, 64, target.GetCanvas(), dest), Status::Done);
  const RectD cachedBefore = painter.cachedRect;

  painter.pending = true;
  Bitmap untouched(64, 64);
  // A colour other than black, so that clearing the target would be noticed as well as drawing on
  // it.
  untouched.GetCanvas().brush.color = 0x123456;
  untouched.GetCanvas().FillRect(dest);
  // 32 units over 64 pixels is zoom 2, which the level-0 cache can't serve, so a render has to be
  // attempted.
  EXPECT_EQ(painter.Draw(0, 0, 32, 32, untouched.GetCanvas(), dest),
            Status::Unfinished);  // level 1
  EXPECT_EQ(untouched.Pixel(10, 10), 0x123456u);
  EXPECT_EQ(painter.cachedLevel, 0);
  EXPECT_EQ(painter.cachedRect, cachedBefore);

  // The preview still stretches the level-0 cache: 32 pixels over 64.
  painter.DrawPreview(0, 0, 32, 32, untouched.GetCanvas(), dest);
  EXPECT_EQ(untouched.Pixel(10, 10), CoordinateColor(5, 5));
  EXPECT_EQ(untouched.Pixel(63, 63), CoordinateColor(31, 31));
}

TEST(LayerCashedPainter, PreviewDrawsNothingWithoutCache) {
  RecordingPainter painter;
  Bitmap target(64, 64);
  const TRect dest = {0, 0, 64, 64};
  ASSERT_EQ(painter.Draw(0, 0, 64, 64, target.GetCanvas(), dest), Status::Done);
  painter.InvalidateCache();
  Bitmap fresh(64, 64);
  painter.DrawPreview(0, 0, 64, 64, fresh.GetCanvas(), dest);
  EXPECT_EQ(fresh.Pixel(20, 20), kBlack);
  EXPECT_EQ(painter.cachedLevel, CLayerCashedPainter::kNothingCached);
}

TEST(LayerCashedPainter, DegenerateRequestsDrawNothing) {
  RecordingPainter painter;
  Bitmap target(8, 8);
  // In turn: zero source width, zero dest width, reversed source and reversed dest height. Each
  // returns Done, so a caller that repeats Draw while it is Unfinished stops at once.
  for (auto [x1, dest] : {std::pair{0.0, TRect{0, 0, 8, 8}},
                          {8.0, TRect{0, 0, 0, 8}},
                          {-3.0, TRect{0, 0, 8, 8}},
                          {8.0, TRect{0, 8, 8, 0}}}) {
    EXPECT_EQ(painter.Draw(0, 0, x1, 8, target.GetCanvas(), dest), Status::Done);
  }
  EXPECT_TRUE(painter.renders.empty());
}

}  // namespace
