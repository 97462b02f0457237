// Tiles computed on several threads: the painter's Prefetch on a pool gives the samples of the
// single-threaded render, whatever the number of threads, the noise reduction, the tile memory
// cap, the transparency, and however often a pass is cancelled half-way. A source built on a
// pool and a level composed on one are those of the single thread too.
#include "painters/SRImagePainter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/WorkerPool.h"
#include "platform/PictureFile.h"
#include "platform/PictureWriter.h"
#include "tests/painters/PainterFixtures.h"

namespace {

class ThreadedTilesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Textured, so that the dictionary and the noise reduction have work on every tile.
    Bitmap picture = TexturedPicture(150, 110);
    SavePicture(picture, Path("textured.png"));
    // The same with a transparent band and soft alpha: a fourth channel. Written from
    // premultiplied colour with the alpha in the fourth bytes.
    for (int32_t y = 0; y < picture.Height(); ++y) {
      uint8_t* row = picture.ScanLine(y);
      for (int32_t x = 0; x < picture.Width(); ++x) {
        const int a = x < 40 ? 0 : std::min(255, (x - 40) * 6);
        for (int k = 0; k < 3; ++k)
          row[4 * x + k] = static_cast<uint8_t>((row[4 * x + k] * a + 127) / 255);
        row[4 * x + 3] = static_cast<uint8_t>(a);
      }
    }
    WritePicture(picture, Path("alpha.png"), PictureFormat::Png, /*premultipliedAlpha=*/true);
  }

  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  // A painter with the picture at path; with a pool, the picture's source is built on it.
  static std::unique_ptr<C_SRImagePainter> Open(const std::string& path, NoiseMode mode,
                                                int64_t cap, WorkerPool* pool = nullptr,
                                                Quality quality = Quality::Normal) {
    PainterSettings settings;
    settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
    settings.tileMemoryCap = cap;
    settings.quality = quality;
    auto painter = std::make_unique<C_SRImagePainter>(settings);
    painter->SetWorkerPool(pool);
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

  // Every pixel of the bitmap, fourth byte included.
  static std::vector<uint32_t> Words(const Bitmap& bitmap) {
    std::vector<uint32_t> words;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y));
      words.insert(words.end(), row, row + bitmap.Width());
    }
    return words;
  }

  QTemporaryDir dir_;
};

struct Case {
  const char* picture;
  NoiseMode mode;
  int64_t cap;
  Quality quality = Quality::Normal;
  int views = 2;  // how many of the two views (Best's tiles cost eight steps each)
};

// Two views one after the other, the second partly over the first's tiles, at levels whose
// chains reach down through every layer.
TEST_F(ThreadedTilesTest, PoolsOfAnySizeGiveTheSingleThreadSamples) {
  const RectD views[] = {{-64, -64, 640, 512}, {320, 192, 1216, 960}};
  const int32_t levels[] = {2, 3};
  const Case cases[] = {{"textured.png", NoiseMode::None, TilePool::kDefaultCap},
                        {"textured.png", NoiseMode::Strong, TilePool::kDefaultCap},
                        {"textured.png", NoiseMode::Weak, 0},  // every pass evicts
                        {"alpha.png", NoiseMode::Strong, TilePool::kDefaultCap},
                        {"alpha.png", NoiseMode::Strong, TilePool::kDefaultCap, Quality::Best, 1}};
  for (const Case& c : cases) {
    std::vector<std::vector<uint32_t>> expected;
    {
      auto serial = Open(Path(c.picture), c.mode, c.cap, nullptr, c.quality);
      for (int v = 0; v < c.views; ++v)
        expected.push_back(RenderSerially(*serial, levels[v], views[v]));
    }
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(c.picture) + ", " + std::to_string(threads) + " threads, cap " +
                   std::to_string(c.cap) + (c.quality == Quality::Best ? ", Best" : ""));
      WorkerPool pool(threads);
      auto painter = Open(Path(c.picture), c.mode, c.cap, nullptr, c.quality);
      for (int v = 0; v < c.views; ++v)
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

// A painter given a pool converts and stores a new picture's source on it: the same source
// canvases, sample for sample, as without one, the alpha's included.
TEST_F(ThreadedTilesTest, SourcesBuiltOnAPoolHoldTheSameSamples) {
  for (const char* picture : {"textured.png", "alpha.png"}) {
    auto serial = Open(Path(picture), NoiseMode::None, TilePool::kDefaultCap);
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(picture) + ", " + std::to_string(threads) + " threads");
      WorkerPool pool(threads);
      auto pooled = Open(Path(picture), NoiseMode::None, TilePool::kDefaultCap, &pool);
      ASSERT_EQ(pooled->HasAlpha(), std::string(picture) == "alpha.png");
      ASSERT_EQ(serial->HasAlpha(), pooled->HasAlpha());
      std::vector<std::pair<const VirtualMegaCanvas*, const VirtualMegaCanvas*>> canvases;
      for (int c = 0; c < C_SRImagePainter::kChannels; ++c)
        canvases.emplace_back(pooled->sourceCanvases[c].get(), serial->sourceCanvases[c].get());
      canvases.emplace_back(pooled->alphaCanvas.get(), serial->alphaCanvas.get());
      for (const auto& [got, want] : canvases) {
        ASSERT_EQ(got->TileCount(), want->TileCount());
        for (int32_t ty = -2; ty < 4; ++ty) {
          for (int32_t tx = -2; tx < 4; ++tx) {
            const auto* a = got->FindTile(tx, ty);
            const auto* b = want->FindTile(tx, ty);
            ASSERT_EQ(a == nullptr, b == nullptr) << tx << ", " << ty;
            for (int32_t j = 0; b != nullptr && j < 64; ++j)
              for (int32_t i = 0; i < 64; ++i)
                ASSERT_EQ(a->rows[j][i], b->rows[j][i]) << tx << ", " << ty;
          }
        }
      }
    }
  }
}

// ComposeLevel draws from the prefetched tiles, on any number of threads, the pixels (the
// fourth bytes too) that RenderLevel draws, into any place of a larger bitmap whose other
// pixels stay; a rectangle off the tile grid included. Without the tiles it says Unfinished.
TEST_F(ThreadedTilesTest, ComposedLevelsHaveTheRenderedPixels) {
  const int32_t level = 2;
  const TRect view = {-70, 30, 530, 333};
  for (const char* picture : {"textured.png", "alpha.png"}) {
    std::vector<uint32_t> expected;
    {
      auto serial = Open(Path(picture), NoiseMode::Strong, TilePool::kDefaultCap);
      Bitmap rendered;
      Status code = Status::Unfinished;
      for (int calls = 0; code == Status::Unfinished && calls < 100000; ++calls)
        code = serial->RenderLevel(level, view.Left, view.Top, view.Right, view.Bottom, rendered);
      ASSERT_EQ(code, Status::Done);
      expected = Words(rendered);
    }
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(std::string(picture) + ", " + std::to_string(threads) + " threads");
      WorkerPool pool(threads);
      auto painter = Open(Path(picture), NoiseMode::Strong, TilePool::kDefaultCap);
      constexpr uint32_t kUntouched = 0xFF123456u;
      Bitmap bitmap(view.Width() + 20, view.Height() + 9);
      bitmap.GetCanvas().brush.color = kUntouched & 0xFFFFFFu;
      bitmap.GetCanvas().FillRect({0, 0, bitmap.Width(), bitmap.Height()});
      EXPECT_EQ(painter->ComposeLevel(level, view.Left, view.Top, view.Right, view.Bottom, bitmap,
                                      13, 5, pool),
                Status::Unfinished);
      ASSERT_EQ(painter->Prefetch(level, view.Left, view.Top, view.Right, view.Bottom, pool),
                Status::Done);
      ASSERT_EQ(painter->ComposeLevel(level, view.Left, view.Top, view.Right, view.Bottom, bitmap,
                                      13, 5, pool),
                Status::Done);
      const std::vector<uint32_t> words = Words(bitmap);
      int differing = 0;
      for (int32_t y = 0; y < bitmap.Height(); ++y) {
        for (int32_t x = 0; x < bitmap.Width(); ++x) {
          const bool inside = x >= 13 && x < 13 + view.Width() && y >= 5 && y < 5 + view.Height();
          const uint32_t want =
              inside ? expected[static_cast<std::size_t>((y - 5) * view.Width() + x - 13)]
                     : kUntouched;
          differing += words[static_cast<std::size_t>(y * bitmap.Width() + x)] != want;
        }
      }
      EXPECT_EQ(differing, 0);
      EXPECT_EQ(painter->ComposeLevel(7, 0, 0, 64, 64, bitmap, 0, 0, pool), Status::Failed);
    }
  }
}

}  // namespace

namespace {

// Samples of the layer's rectangle, fetched until its tiles are all there.
Array2D<int> FetchAll(VirtualMegaCanvas& layer, int32_t x, int32_t y, int32_t w, int32_t h) {
  Array2D<int> plane;
  plane.SetSize(w, h);
  for (int calls = 0; calls < 10000; ++calls) {
    const Status code = layer.Fetch(plane, x, y);
    if (code == Status::Done)
      return plane;
    EXPECT_EQ(code, Status::Unfinished);
  }
  ADD_FAILURE() << "Fetch never completed";
  return plane;
}

// Best quality's tiles fit together: a level-1 rectangle across several tiles is the
// back-projected self-ensemble of level 0 as one plane, sample for sample, for every channel,
// and level 2 is the plain self-ensemble of Best's level 1 as one plane, by the companion of
// the shipped dictionary; neither is Normal's, and a painter's quality can change back and
// forth with both chains kept.
TEST_F(ThreadedTilesTest, BestTilesAreTheStepOfTheWholePlaneBelow) {
  auto painter =
      Open(Path("textured.png"), NoiseMode::Weak, TilePool::kDefaultCap, nullptr, Quality::Best);
  ASSERT_TRUE(painter->HasBestCompanion());
  CSuperResolution::EnsembleWorkspace work;
  for (int c = 0; c < C_SRImagePainter::kChannels; ++c) {
    for (int level : {1, 2}) {
      // Level 1: level-0 samples from (-30, -30) magnified give level 1 from (-60, -60),
      // exact from kBackProjectedMargin in. Level 2: level-1 samples from (-20, -20) give
      // level 2 from (-40, -40), exact from 8 in. Both cover (-32, -32) to (228, 188), which
      // crosses tile edges both ways.
      const int32_t from = level == 1 ? -30 : -20;
      const int32_t exact = level == 1 ? kBackProjectedMargin : 8;
      ASSERT_LE(2 * from + exact, -32);
      const Array2D<int> below =
          FetchAll(painter->BestLayer(c, level - 1), from, from, 130 - 2 * from, 110 - 2 * from);
      Array2D<int> whole;
      // The dictionary's maps serve the luminance's first step only.
      work.step.leafMaps = c == 0 && level == 1;
      if (level == 1)
        painter->superResolution.Upscale2xBackProjected(below, whole, exact, work);
      else
        painter->bestUpperEngine.Upscale2xEnsemble(below, whole, exact, work);
      const Array2D<int> best = FetchAll(painter->BestLayer(c, level), -32, -32, 260, 220);
      const Array2D<int> normal = FetchAll(painter->Layer(c, level), -32, -32, 260, 220);
      const int32_t offset = -32 - 2 * from;
      int64_t differ = 0;
      for (int y = 0; y < best.height; ++y)
        for (int x = 0; x < best.width; ++x) {
          ASSERT_EQ(best.rows[y][x], whole.rows[y + offset][x + offset])
              << "channel " << c << ", level " << level << " at " << x - 32 << "," << y - 32;
          differ += best.rows[y][x] != normal.rows[y][x];
        }
      EXPECT_GT(differ, best.ElementCount() / 20) << "channel " << c << ", level " << level;
    }
  }
  // Draws follow the quality; the tiles of both chains stay.
  const RectD view = {0, 0, 300, 220};
  const std::vector<uint32_t> best = RenderSerially(*painter, 1, view);
  painter->SetQuality(Quality::Normal);
  const std::vector<uint32_t> normal = RenderSerially(*painter, 1, view);
  EXPECT_NE(best, normal);
  const int64_t tiles = painter->TileCount();
  painter->SetQuality(Quality::Best);
  EXPECT_EQ(RenderSerially(*painter, 1, view), best);
  EXPECT_EQ(painter->TileCount(), tiles);  // nothing computed again
}

}  // namespace
