// A picture kept in a store, decoded from its file as it is read, draws exactly as the same
// picture held whole, and the viewer's halved pictures of it are the picture's 2 x 2 means.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"
#include "platform/PictureFile.h"
#include "tests/painters/PainterFixtures.h"

namespace {

class LargePictureTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.filePath("large.png").toStdString();
    SavePicture(TexturedPicture(4200, 1100), path_);
  }

  // A painter that keeps pictures of more than 1000 pixels in a store.
  static void Store(C_SRImagePainter& painter, PictureStore::Keeping keeping) {
    painter.largePictures.storeAbove = 1000;
    painter.largePictures.keeping = keeping;
  }

  static Bitmap Level(C_SRImagePainter& painter, int32_t level, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1) {
    Bitmap bitmap;
    Status result = Status::Unfinished;
    for (int i = 0; i < 100000 && result == Status::Unfinished; ++i)
      result = painter.RenderLevel(level, x0, y0, x1, y1, bitmap);
    EXPECT_EQ(result, Status::Done) << level;
    return bitmap;
  }

  static int64_t Differing(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
      return -1;
    int64_t differing = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
      for (int32_t x = 0; x < a.Width(); ++x)
        differing += a.Pixel(x, y) != b.Pixel(x, y);
    return differing;
  }

  QTemporaryDir dir_;
  std::string path_;
};

TEST_F(LargePictureTest, LevelsAreThoseOfThePictureHeldWhole) {
  C_SRImagePainter whole;
  ASSERT_TRUE(whole.LoadFile(path_).Ok());
  ASSERT_EQ(whole.sourceStore, nullptr);
  for (const auto keeping : {PictureStore::Keeping::Spill, PictureStore::Keeping::Drop}) {
    SCOPED_TRACE(keeping == PictureStore::Keeping::Spill ? "spill" : "drop");
    C_SRImagePainter stored;
    Store(stored, keeping);
    const LoadResult loaded = stored.LoadFile(path_);
    ASSERT_TRUE(loaded.Ok());
    EXPECT_TRUE(loaded.warning.empty()) << loaded.warning;
    ASSERT_NE(stored.sourceStore, nullptr);
    EXPECT_TRUE(stored.sourceBitmap.Empty());
    // The store's memory, and the halved pictures', come out of the tiles' budget.
    const int64_t views = stored.sourceViews != nullptr ? stored.sourceViews->Cap() : 0;
    EXPECT_EQ(keeping == PictureStore::Keeping::Spill, views > 0);
    EXPECT_EQ(stored.tilePool.Cap() + stored.sourceStore->Cap() + views, TilePool::kDefaultCap);
    EXPECT_EQ(stored.GetBounds(), whole.GetBounds());
    EXPECT_EQ(stored.GetNoiseMode(), whole.GetNoiseMode());
    // Across the picture's corner, its edges and its middle, at its own size and magnified.
    EXPECT_EQ(Differing(Level(stored, 0, -64, -64, 320, 192), Level(whole, 0, -64, -64, 320, 192)),
              0);
    EXPECT_EQ(Differing(Level(stored, 1, 8000, 1920, 8512, 2304),
                        Level(whole, 1, 8000, 1920, 8512, 2304)),
              0);
    EXPECT_EQ(Differing(Level(stored, 2, 6400, 2048, 6784, 2304),
                        Level(whole, 2, 6400, 2048, 6784, 2304)),
              0);
  }
}

TEST_F(LargePictureTest, BelowHalfItsSizeTheViewerShowsTheHalvedPicture) {
  C_SRImagePainter stored;
  Store(stored, PictureStore::Keeping::Spill);
  ASSERT_TRUE(stored.LoadFile(path_).Ok());
  ASSERT_NE(stored.sourceViews, nullptr);
  // 4200 x 1100 halves to 2100 x 550, still wider than an overview, then to 1050 x 275.
  EXPECT_EQ(stored.GetMinLevel(), -2);
  EXPECT_EQ(stored.sourceViews->overview.Width(), 1050);
  EXPECT_EQ(stored.sourceViews->overview.Height(), 275);
  const Bitmap picture = LoadPicture(path_);
  const auto halved = [&](int32_t halvings, int32_t x, int32_t y) {
    // The means of means, rounded half up at each step, as the halved pictures are made.
    const int32_t side = 1 << halvings;
    std::vector<int> sums;
    Color colour = 0;
    for (int shift : {0, 8, 16}) {
      std::vector<int> values;
      for (int32_t j = 0; j < side; ++j)
        for (int32_t i = 0; i < side; ++i)
          values.push_back(static_cast<int>(
              picture.Pixel(std::min(x * side + i, 4199), std::min(y * side + j, 1099)) >> shift &
              0xFF));
      for (int32_t n = side; n > 1; n /= 2) {
        std::vector<int> next;
        for (int32_t j = 0; j < n; j += 2)
          for (int32_t i = 0; i < n; i += 2)
            next.push_back((values[j * n + i] + values[j * n + i + 1] + values[(j + 1) * n + i] +
                            values[(j + 1) * n + i + 1] + 2) /
                           4);
        values = next;
      }
      colour |= static_cast<Color>(values[0]) << shift;
    }
    return colour;
  };
  for (const int32_t level : {-1, -2}) {
    SCOPED_TRACE(level);
    const int32_t width = 4200 >> -level, height = 1100 >> -level;
    const Bitmap shown = Level(stored, level, width - 40, height - 30, width + 20, height + 10);
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 60; ++x) {
        const int32_t px = width - 40 + x, py = height - 30 + y;
        const Color want = px < width && py < height ? halved(-level, px, py) : 0;
        ASSERT_EQ(shown.Pixel(x, y), want) << px << "," << py;
      }
  }
  // A prefetch reads a halved picture's pixels back into memory, off the window's thread.
  PictureStore& half = *stored.sourceViews->reduced[0];
  half.LetGo();
  ASSERT_EQ(half.Bytes(), 0);
  WorkerPool pool(2);
  EXPECT_EQ(stored.Prefetch(-1, 100, 100, 612, 400, pool), Status::Done);
  EXPECT_GE(half.Bytes(), 8 * 5 * PictureStore::kTileBytes);  // the 8 x 5 tiles under the view
  EXPECT_EQ(stored.Prefetch(-3, 0, 0, 10, 10, pool), Status::Failed);
  // Drawn a tenth of its size, the picture comes from the smallest.
  EXPECT_EQ(stored.PlanLevel(0, 0, 4200, 1100, {0, 0, 420, 110}).level, -2);
  EXPECT_EQ(stored.PlanLevel(0, 0, 4200, 1100, {0, 0, 2100, 550}).level, 0);
}

// Held whole, the lost rows of a truncated file are transparent (and shown blended onto white);
// a store cannot know of them before it reaches them, so they are opaque white from the start.
TEST_F(LargePictureTest, ADamagedFileTellsItsDamageAsWhenHeldWhole) {
  QFile file(QString::fromStdString(path_));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.resize(file.size() * 2 / 3));
  file.close();
  C_SRImagePainter whole;
  const LoadResult wholeLoaded = whole.LoadFile(path_);
  ASSERT_TRUE(wholeLoaded.Ok());
  ASSERT_FALSE(wholeLoaded.warning.empty());
  EXPECT_TRUE(whole.HasAlpha());
  for (const auto keeping : {PictureStore::Keeping::Spill, PictureStore::Keeping::Drop}) {
    C_SRImagePainter stored;
    Store(stored, keeping);
    const LoadResult loaded = stored.LoadFile(path_);
    ASSERT_NE(stored.sourceStore, nullptr);
    EXPECT_EQ(loaded.warning, wholeLoaded.warning);
    EXPECT_FALSE(stored.HasAlpha());
    // The rows before the break are the same; the picture at its own size is the same too.
    EXPECT_EQ(Differing(Level(stored, 1, 0, 1024, 512, 1408), Level(whole, 1, 0, 1024, 512, 1408)),
              0);
    EXPECT_EQ(Differing(Level(stored, 0, 0, 640, 512, 1100), Level(whole, 0, 0, 640, 512, 1100)),
              0);
  }
}

TEST_F(LargePictureTest, APictureTheDiskCannotTakeIsRefusedBeforeItsPixels) {
  // A PNG header that claims 1000000 x 1000000 pixels, and nothing after it.
  QFile file(dir_.filePath("huge.png"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  const unsigned char header[] = {0x89, 'P',  'N',  'G',  '\r', '\n', 0x1a, '\n', 0,    0,
                                  0,    13,   'I',  'H',  'D',  'R',  0,    0x0F, 0x42, 0x40,
                                  0,    0x0F, 0x42, 0x40, 8,    2,    0,    0,    0};
  file.write(reinterpret_cast<const char*>(header), sizeof header);
  file.write("\xd3\x0f\xaf\x2a", 4);         // the header's CRC
  file.write("\0\0\x10\0IDAT\x78\x9c", 10);  // the start of its pixels
  file.close();
  C_SRImagePainter stored;
  stored.largePictures.keeping = PictureStore::Keeping::Spill;
  stored.largePictures.spillFolder = dir_.path().toStdString();
  const LoadResult loaded = stored.LoadFile(dir_.filePath("huge.png").toStdString());
  ASSERT_FALSE(loaded.Ok());
  EXPECT_NE(loaded.message.find("it is 1000000 x 1000000 pixels, which need "), std::string::npos)
      << loaded.message;
  EXPECT_NE(loaded.message.find("in the temporary folder \"" + dir_.path().toStdString() + "\""),
            std::string::npos)
      << loaded.message;
}

}  // namespace
