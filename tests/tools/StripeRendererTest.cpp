// The stripe renderer against the viewer's save: one Draw of the whole picture onto a bitmap
// of the output size, repeated until complete. Every scale path is covered: the plain copy
// (powers of two), the copy that stretches rows (output as wide as the level but not as high),
// bicubic enlargement and reduction, and the highest level with its remaining factor; each
// with stripes of one row, of a few, of the default height and of the whole output; the main
// paths again on worker pools of several sizes.
#include "tools/upscale/StripeRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"
#include "tests/painters/PainterFixtures.h"
#include "tests/sr/TreeFixture.h"

namespace {

// A painter like the tool's, with a small synthetic dictionary and the picture loaded.
struct LoadedPainter {
  LoadedPainter(int32_t w, int32_t h, NoiseMode noiseMode) {
    painter.superResolution.SetDictionary(DictionaryHeader(), MakeBalancedTree(8));
    painter.sourceBitmap = TexturedPicture(w, h);
    painter.SetNoiseMode(noiseMode);
    painter.RebuildSource();
  }
  C_SRImagePainter painter;
};

// What the viewer's save writes.
Bitmap SavedByTheViewer(int32_t w, int32_t h, NoiseMode noiseMode, int32_t outW, int32_t outH) {
  LoadedPainter loaded(w, h, noiseMode);
  Bitmap output(outW, outH);
  for (int calls = 0;; ++calls) {
    const Status result = loaded.painter.Draw(0, 0, w, h, output.GetCanvas(), {0, 0, outW, outH});
    if (result == Status::Done)
      break;
    EXPECT_EQ(result, Status::Unfinished);
    if (calls > 100000 || result != Status::Unfinished) {
      ADD_FAILURE() << "Draw never completed";
      break;
    }
  }
  return output;
}

struct Case {
  int32_t w, h;
  double scale;
  NoiseMode noiseMode;
  const char* path;  // what Draw does at this size
};

TEST(StripeRendererTest, StripesGiveThePixelsOfOneDrawOfTheWholePicture) {
  const Case cases[] = {
      {37, 23, 2, NoiseMode::None, "level 1, copy"},
      {37, 23, 4, NoiseMode::None, "level 2, copy"},
      {37, 23, 0.5, NoiseMode::None, "level 0, reduced"},
      {37, 23, 0.3, NoiseMode::None, "level 0, reduced, taps far apart"},
      {37, 23, 1.5, NoiseMode::None, "level 0, enlarged"},
      {37, 23, 3, NoiseMode::Strong, "level 1, enlarged, strong noise reduction"},
      {9, 7, 100, NoiseMode::None, "level 6, enlarged 1.5625"},
      {10, 100, 2.04, NoiseMode::None, "level 1, copy stretching 200 rows to 204"},
      {10, 100, 0.99, NoiseMode::None, "level 0, copy shrinking 100 rows to 99"},
      {70, 3, 2.5, NoiseMode::Weak, "level 1, wide and flat, weak noise reduction"},
  };
  for (const Case& c : cases) {
    const int32_t outW = static_cast<int32_t>(ScaledLength(c.w, c.scale));
    const int32_t outH = static_cast<int32_t>(ScaledLength(c.h, c.scale));
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.scale << " (" << c.path
                                    << "): " << outW << " x " << outH);
    const Bitmap expected = SavedByTheViewer(c.w, c.h, c.noiseMode, outW, outH);

    LoadedPainter loaded(c.w, c.h, c.noiseMode);
    const UpscalePlan plan = PlanUpscale(c.w, c.h, outW, outH, loaded.painter.GetMaxLevel());
    StripeRenderer renderer(loaded.painter, plan);
    const int32_t defaultRows = renderer.StripeRows();
    // Passes wider than the level, then of one tile column.
    for (const int32_t columns : {StripeRenderer::kPassColumns, 64}) {
      renderer.SetPassColumns(columns);
      for (const int32_t rows : {1, 5, defaultRows, outH}) {
        if (columns == 64 && rows != defaultRows)
          continue;
        renderer.SetStripeRows(rows);
        Bitmap output(outW, outH);
        ASSERT_EQ(renderer.Render(output, nullptr), Status::Done);
        EXPECT_EQ(renderer.TilesDone(), renderer.TilesNeeded()) << "stripes of " << rows;
        int differing = 0;
        for (int32_t y = 0; y < outH; ++y)
          for (int32_t x = 0; x < outW; ++x)
            differing += output.Pixel(x, y) != expected.Pixel(x, y);
        EXPECT_EQ(differing, 0) << "pixels differ with stripes of " << rows << " rows, passes of "
                                << columns << " columns";
      }
    }
  }
}

TEST(StripeRendererTest, PlanFollowsTheLevelChoiceOfDraw) {
  struct PlanCase {
    int32_t w, h, outW, outH, level;
    bool copy;
  };
  const PlanCase cases[] = {
      {100, 50, 200, 100, 1, true},   {100, 50, 199, 100, 0, false},
      {100, 50, 800, 400, 3, true},   {100, 50, 10000, 5000, 6, false},
      {100, 50, 6400, 3200, 6, true}, {100, 50, 50, 25, 0, false},
      {100, 50, 100, 99, 0, true},    {333, 10, 42, 1, 0, false},
  };
  for (const PlanCase& c : cases) {
    const UpscalePlan plan = PlanUpscale(c.w, c.h, c.outW, c.outH, 6);
    EXPECT_EQ(plan.level, c.level) << c.outW;
    EXPECT_EQ(plan.copy, c.copy) << c.outW;
    EXPECT_EQ(plan.levelWidth, c.w << c.level);
    EXPECT_EQ(plan.levelHeight, c.h << c.level);
  }
  // The save's rounding: halves up.
  EXPECT_EQ(ScaledLength(333, 0.125), 42);  // 41.625
  EXPECT_EQ(ScaledLength(3, 0.5), 2);       // 1.5
  EXPECT_EQ(ScaledLength(40, 0.01), 0);     // 0.4
  EXPECT_EQ(ScaledLength(16384, 100), 1638400);
  // Level 1 of a picture 2^30 rows high is taller than 32 bits count.
  EXPECT_THROW(PlanUpscale(1, 1 << 30, 2, 1, 6), std::length_error);
}

// With a worker pool (tiles, bands and stripes made on its threads, the sink beside them) the
// output has the pixels of the single thread on every path and stripe height, for any number
// of threads, and the sink gets every stripe once, in order, one at a time.
TEST(StripeRendererTest, PoolsOfAnySizeGiveTheSingleThreadPixels) {
  const Case cases[] = {
      {37, 23, 4, NoiseMode::None, "level 2, copy: the band is the stripe"},
      {70, 45, 3, NoiseMode::Strong, "level 1, enlarged, strong noise reduction"},
      {37, 23, 0.3, NoiseMode::None, "level 0, reduced"},
      {10, 100, 2.04, NoiseMode::None, "level 1, copy stretching 200 rows to 204"},
  };
  for (const Case& c : cases) {
    const int32_t outW = static_cast<int32_t>(ScaledLength(c.w, c.scale));
    const int32_t outH = static_cast<int32_t>(ScaledLength(c.h, c.scale));
    const UpscalePlan plan = PlanUpscale(c.w, c.h, outW, outH, 6);
    Bitmap expected(outW, outH);
    {
      LoadedPainter loaded(c.w, c.h, c.noiseMode);
      StripeRenderer renderer(loaded.painter, plan);
      ASSERT_EQ(renderer.Render(expected, nullptr), Status::Done);
    }
    for (int threads : {1, 2, 8}) {
      WorkerPool pool(threads);
      LoadedPainter loaded(c.w, c.h, c.noiseMode);
      StripeRenderer renderer(loaded.painter, plan, &pool);
      renderer.SetPassColumns(threads == 2 ? 64 : StripeRenderer::kPassColumns);
      // On 8 threads, stripes too large to be held twice: one bitmap, written in between.
      if (threads == 8)
        renderer.SetStripeMemory(1);
      for (const int32_t rows : {5, renderer.StripeRows(), outH}) {
        SCOPED_TRACE(testing::Message()
                     << c.w << " x " << c.h << " at " << c.scale << " (" << c.path << "), "
                     << threads << " threads, stripes of " << rows);
        renderer.SetStripeRows(rows);
        Bitmap output(outW, outH);
        std::atomic<int> inside{0};
        bool overlapped = false;
        int32_t next = 0;  // the first row of the stripe expected next
        ASSERT_EQ(renderer.Render(
                      [&](const Bitmap& stripe, int32_t first, int32_t count) {
                        overlapped = overlapped || ++inside > 1;
                        EXPECT_EQ(first, next);
                        EXPECT_EQ(stripe.Width(), outW);
                        next = first + count;
                        output.GetCanvas().CopyRect({0, first, outW, first + count}, stripe,
                                                    {0, 0, outW, count});
                        --inside;
                      },
                      nullptr),
                  Status::Done);
        EXPECT_FALSE(overlapped);
        EXPECT_EQ(next, outH);
        EXPECT_EQ(renderer.TilesDone(), renderer.TilesNeeded());
        int differing = 0;
        for (int32_t y = 0; y < outH; ++y)
          for (int32_t x = 0; x < outW; ++x)
            differing += output.Pixel(x, y) != expected.Pixel(x, y);
        EXPECT_EQ(differing, 0);
      }
    }
  }
}

// A sink that fails stops the render with its error, also when it runs on a pool thread; the
// stripe being rendered meanwhile is finished first, and nothing is left running.
TEST(StripeRendererTest, ASinkThatFailsStopsTheRender) {
  LoadedPainter loaded(20, 120, NoiseMode::None);
  const UpscalePlan plan = PlanUpscale(20, 120, 40, 240, 6);
  for (int threads : {1, 2}) {
    WorkerPool pool(threads);
    StripeRenderer renderer(loaded.painter, plan, &pool);
    renderer.SetStripeRows(16);
    int calls = 0;
    EXPECT_THROW(renderer.Render(
                     [&](const Bitmap&, int32_t, int32_t) {
                       if (++calls == 2)
                         throw std::runtime_error("the disk is full");
                     },
                     nullptr),
                 std::runtime_error);
    EXPECT_EQ(calls, 2) << threads << " threads";
  }
}

// The painter holds about one band of tiles at a time, not all the tiles it has computed.
TEST(StripeRendererTest, TilesAboveTheStripeAreReleased) {
  LoadedPainter loaded(20, 400, NoiseMode::None);  // at 4x: level 2, 2 x 25 tiles per channel
  const UpscalePlan plan = PlanUpscale(20, 400, 80, 1600, 6);
  StripeRenderer renderer(loaded.painter, plan);
  int64_t peak = 0;
  Bitmap output(80, 1600);
  ASSERT_EQ(renderer.Render(output,
                            [&](int64_t, int64_t) {
                              int64_t tiles = 0;
                              for (int c = 0; c < C_SRImagePainter::kChannels; ++c)
                                for (int k = 0; k < C_SRImagePainter::kLevels; ++k)
                                  tiles += loaded.painter.Layer(c, k).TileCount();
                              peak = std::max(peak, tiles);
                            }),
            Status::Done);
  EXPECT_EQ(renderer.TilesNeeded(), 3 * 2 * 25);
  EXPECT_EQ(renderer.TilesDone(), renderer.TilesNeeded());  // nothing computed twice
  // Kept whole, levels 0 to 2 would hold 3 x (2 x 25 + 3 x 26 + 2 x 14) = 468 tiles (the SR
  // layers read a margin around their tiles, hence the extra columns below level 2). A band
  // of about two tile rows needs some 26 per channel.
  EXPECT_LT(peak, 100);
  for (int c = 0; c < C_SRImagePainter::kChannels; ++c)
    for (int k = 0; k < C_SRImagePainter::kLevels; ++k)
      EXPECT_EQ(loaded.painter.Layer(c, k).TileCount(), 0) << c << ", " << k;
}

// A wide and thin picture is drawn pass by pass: what the rest of the band and the bands below
// will not read is released as the passes go, source tiles included, so the tiles held stay
// those of about one pass, and none is computed twice.
TEST(StripeRendererTest, PassesOfAThinPictureHoldOnlyTheirOwnTiles) {
  LoadedPainter loaded(3000, 3, NoiseMode::Weak);  // at 4x: level 2, 188 x 1 tiles per channel
  const UpscalePlan plan = PlanUpscale(3000, 3, 12000, 12, 6);
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "on a pool" : "on the calling thread");
    WorkerPool pool(4);
    StripeRenderer renderer(loaded.painter, plan, threaded ? &pool : nullptr);
    renderer.SetPassColumns(256);
    int64_t peak = 0;
    Bitmap output(12000, 12);
    ASSERT_EQ(renderer.Render(output,
                              [&](int64_t, int64_t) {
                                peak = std::max(peak, loaded.painter.TileCount());
                              }),
              Status::Done);
    EXPECT_EQ(renderer.TilesDone(), renderer.TilesNeeded());  // nothing computed twice
    // Kept whole, the source and levels 0 to 2 hold 3 x 2 x (48 + 48 + 95 + 188) tiles (each
    // read a tile row above the picture for its margin). A pass of 4 tile columns needs a few
    // per level and channel, and a few kept from the pass before.
    EXPECT_LT(peak, 3 * 2 * 24);
    EXPECT_EQ(loaded.painter.TileCount(), 0);
  }
}

}  // namespace
