// Tiles computed on several threads: the painter's Prefetch on a pool gives the samples of the
// single-threaded render, whatever the number of threads, the noise reduction, the tile memory
// cap, the transparency, and however often a pass is cancelled half-way.
#include "painters/SRImagePainter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/WorkerPool.h"
#include "platform/PictureFile.h"
#include "tests/painters/PainterFixtures.h"

namespace {

class ThreadedTilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Textured, so that the dictionary and the noise reduction have work on every tile.
    Bitmap picture = TexturedPicture(150, 110);
    SavePicture(picture, Path("textured.png"));
    // The same with a transparent band and soft alpha: a fourth channel.
    for (int32_t y = 0; y < picture.Height(); ++y) {
      uint8_t* row = picture.ScanLine(y);
      for (int32_t x = 0; x < picture.Width(); ++x)
        row[4 * x + 3] = static_cast<uint8_t>(x < 40 ? 0 : std::min(255, (x - 40) * 6));
    }
    SavePicture(picture, Path("alpha.png"));
  }

  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  static std::unique_ptr<C_SRImagePainter> Open(const std::string& path, NoiseMode mode,
                                                int64_t cap) {
    PainterSettings settings;
    settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
    settings.tileMemoryCap = cap;
    auto painter = std::make_unique<C_SRImagePainter>(settings);
    EXPECT_TRUE(painter->LoadFile(path).Ok());
    painter->SetKeepAlpha(true);
    painter->SetNoiseMode(mode);
    painter->ApplyNoiseMode();
    return painter;
  }

  static std::vector<uint32_t> Pixels(const Bitmap& bitmap) {
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < bitmap.Height(); ++y)
      for (int32_t x = 0; x < bitmap.Width(); ++x)
        pixels.push_back(bitmap.Pixel(x, y));
    return pixels;
  }

  // RenderLevel repeated until done, every tile computed on the calling thread.
  static std::vector<uint32_t> RenderSerially(C_SRImagePainter& painter, int32_t level,
                                              const RectD& r) {
    Bitmap bitmap;
    for (int calls = 0; calls < 100000; ++calls) {
      const Status code = painter.RenderLevel(level, r.left, r.top, r.right, r.bottom, bitmap);
      if (code == Status::Done)
        return Pixels(bitmap);
      EXPECT_EQ(code, Status::Unfinished);
    }
    ADD_FAILURE() << "RenderLevel never completed";
    return {};
  }

  // Prefetch on the pool, then one RenderLevel, which must find every tile there.
  static std::vector<uint32_t> RenderOnPool(C_SRImagePainter& painter, WorkerPool& pool,
                                            int32_t level, const RectD& r) {
    EXPECT_EQ(painter.Prefetch(level, r.left, r.top, r.right, r.bottom, pool), Status::Done);
    Bitmap bitmap;
    EXPECT_EQ(painter.RenderLevel(level, r.left, r.top, r.right, r.bottom, bitmap), Status::Done);
    return Pixels(bitmap);
  }

  QTemporaryDir dir_;
};

struct Case {
  const char* picture;
  NoiseMode mode;
  int64_t cap;
};

// Two views one after the other, the second partly over the first's tiles, at levels whose
// chains reach down through every layer.
TEST_F(ThreadedTilesTest, PoolsOfAnySizeGiveTheSingleThreadSamples) {
  const RectD views[] = {{-64, -64, 640, 512}, {320, 192, 1216, 960}};
  const int32_t levels[] = {2, 3};
  const Case cases[] = {{"textured.png", NoiseMode::None, TilePool::kDefaultCap},
                        {"textured.png", NoiseMode::Strong, TilePool::kDefaultCap},
                        {"textured.png", NoiseMode::Weak, 0},  // every pass evicts
                        {"alpha.png", NoiseMode::Strong, TilePool::kDefaultCap}};
  for (const Case& c : cases) {
    std::vector<std::vector<uint32_t>> expected;
    {
      auto serial = Open(Path(c.picture), c.mode, c.cap);
      for (int v = 0; v < 2; ++v)
        expected.push_back(RenderSerially(*serial, levels[v], views[v]));
    }
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(c.picture) + ", " + std::to_string(threads) + " threads, cap " +
                   std::to_string(c.cap));
      WorkerPool pool(threads);
      auto painter = Open(Path(c.picture), c.mode, c.cap);
      for (int v = 0; v < 2; ++v)
        EXPECT_TRUE(RenderOnPool(*painter, pool, levels[v], views[v]) == expected[v]);
      if (c.cap == 0) {
        EXPECT_GT(painter->tilePool.Evicted(), 0);
      }
    }
  }
}

// Passes cancelled from another thread at random moments, under eviction: what they finished
// stays, nothing half-made is kept, and the pass run again to the end gives the same samples.
TEST_F(ThreadedTilesTest, CancelledPassesLeaveOnlyWholeTiles) {
  const RectD view = {0, 0, 1200, 880};
  const int32_t level = 3;
  std::vector<uint32_t> expected;
  {
    auto serial = Open(Path("textured.png"), NoiseMode::Strong, TilePool::kDefaultCap);
    expected = RenderSerially(*serial, level, view);
  }
  WorkerPool pool(8);
  auto painter = Open(Path("textured.png"), NoiseMode::Strong, 64 * TilePool::kTileBytes);
  int cancelled = 0;
  for (int round = 0; round < 12; ++round) {
    std::atomic<bool> cancel{false};
    Status code = Status::Done;
    std::thread pass([&] {
      code = painter->Prefetch(level, view.left, view.top, view.right, view.bottom, pool, &cancel);
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round * 700));
    cancel = true;
    pass.join();
    ASSERT_TRUE(code == Status::Done || code == Status::Unfinished) << code;
    cancelled += code == Status::Unfinished ? 1 : 0;
    // A view elsewhere in between, so that the cap evicts the cancelled pass's tiles.
    if (round % 3 == 2)
      RenderOnPool(*painter, pool, level, {-640, -640, 0, 0});
  }
  EXPECT_GT(cancelled, 0);
  EXPECT_GT(painter->tilePool.Evicted(), 0);
  EXPECT_TRUE(RenderOnPool(*painter, pool, level, view) == expected);
}

}  // namespace
