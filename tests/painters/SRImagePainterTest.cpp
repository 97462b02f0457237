#include "painters/SRImagePainter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/WorkerPool.h"
#include "imaging/BitmapPlanes.h"
#include "imaging/FlatBlocks.h"
#include "imaging/JpegNoise.h"
#include "platform/PictureFile.h"
#include "pyramid/NRLayer.h"
#include "pyramid/SRLayer.h"
#include "tests/FailingAllocations.h"
#include "tests/painters/PainterFixtures.h"

namespace {

// Every test has a fresh folder for its pictures and dictionaries.
class SRImagePainterTest : public testing::Test {
 protected:
  std::string Path(const char* name) const { return dir_.filePath(name).toStdString(); }

  // A smooth picture (no 8x8 block structure) written as PNG.
  std::string SmoothPicture(int w, int h, const char* name = "smooth.png") {
    Bitmap picture(w, h);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = picture.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        row[4 * x + 0] = static_cast<uint8_t>(x * 255 / w);
        row[4 * x + 1] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
        row[4 * x + 2] = static_cast<uint8_t>(y * 255 / h);
      }
    }
    SavePicture(picture, Path(name));
    return Path(name);
  }

  // Draws until the painter completes; returns the number of Draw calls.
  static int DrawToCompletion(CMapPainter& painter, const RectD& r, Bitmap& target) {
    const TRect dest = {0, 0, target.Width(), target.Height()};
    for (int calls = 1; calls <= 10000; ++calls) {
      const Status result =
          painter.Draw(r.left, r.top, r.right, r.bottom, target.GetCanvas(), dest);
      if (result == Status::Done)
        return calls;
      EXPECT_EQ(result, Status::Unfinished);
    }
    ADD_FAILURE() << "Draw never completed";
    return -1;
  }

  // The pixels of the whole picture drawn at scale times its size.
  static std::vector<Color> Render(C_SRImagePainter& painter, int32_t w, int32_t h, int scale) {
    Bitmap target(w * scale, h * scale);
    DrawToCompletion(painter, {0, 0, static_cast<double>(w), static_cast<double>(h)}, target);
    std::vector<Color> pixels;
    for (int y = 0; y < target.Height(); ++y)
      for (int x = 0; x < target.Width(); ++x)
        pixels.push_back(target.Pixel(x, y));
    return pixels;
  }

  QTemporaryDir dir_;
};

TEST_F(SRImagePainterTest, MissingOrDamagedDictionaryOfTheSettingsIsReportedOnce) {
  std::vector<std::string> messages;
  PainterSettings settings;
  settings.dictionaryPath = Path("SR.dic");
  settings.messages = [&](const std::string& text) { messages.push_back(text); };
  {
    C_SRImagePainter painter(settings);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "Cannot load the dictionary \"" + Path("SR.dic") + "\": there is no such file.");
    EXPECT_EQ(painter.superResolution.Tree().Root(), nullptr);
  }
  // Damaged, in a text of the settings' own.
  {
    QFile file(dir_.filePath("SR.dic"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(17, '\0'));
  }
  settings.dictionaryFailureText = "%2: no dictionary from %1";
  C_SRImagePainter painter(settings);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1],
            "it ends after 17 of its header's 40 bytes: no dictionary from " + Path("SR.dic"));
  EXPECT_EQ(painter.superResolution.Tree().Root(), nullptr);

  // Built without a dictionary, it has nothing to say.
  settings.dictionaryPath.clear();
  C_SRImagePainter quiet(settings);
  EXPECT_EQ(messages.size(), 2u);
}

// Painters share nothing: two in two threads, with different dictionaries, noise modes and
// caps, draw exactly what each draws alone.
TEST_F(SRImagePainterTest, PaintersWithDifferentSettingsRunSideBySide) {
  const std::string picture = SmoothPicture(48, 40);
  PainterSettings a;
  a.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/Fast.dic";
  PainterSettings b;
  b.tileMemoryCap = 0;
  const auto run = [&](const PainterSettings& settings, NoiseMode mode) {
    C_SRImagePainter painter(settings);
    EXPECT_TRUE(painter.LoadFile(picture).Ok());
    painter.SetNoiseMode(mode);
    painter.ApplyNoiseMode();
    return Render(painter, 48, 40, 4);
  };
  const std::vector<Color> aloneA = run(a, NoiseMode::Strong);
  const std::vector<Color> aloneB = run(b, NoiseMode::None);
  ASSERT_NE(aloneA, aloneB);
  for (int round = 0; round < 3; ++round) {
    std::vector<Color> sideA, sideB;
    std::thread first([&] { sideA = run(a, NoiseMode::Strong); });
    std::thread second([&] { sideB = run(b, NoiseMode::None); });
    first.join();
    second.join();
    EXPECT_EQ(sideA, aloneA);
    EXPECT_EQ(sideB, aloneB);
  }
}

// The plain interpolation shows exactly what a painter without a dictionary shows, at the
// same noise reduction, and switching back shows the super-resolved levels again.
TEST_F(SRImagePainterTest, PlainInterpolationIsTheViewWithoutTheDictionary) {
  // Hard edges in a pseudo-random pattern of 3x3 blocks: plenty for the dictionary to add.
  Bitmap edges(48, 40);
  for (int y = 0; y < 40; ++y) {
    uint8_t* row = edges.ScanLine(y);
    for (int x = 0; x < 48; ++x) {
      const int v = ((x / 3) * 73 + (y / 3) * 151) % 7 < 3 ? 30 : 220;
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uint8_t>(v);
    }
  }
  SavePicture(edges, Path("edges.png"));
  PainterSettings withDictionary;
  withDictionary.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
  const auto rendered = [&](const PainterSettings& settings, bool plain) {
    C_SRImagePainter painter(settings);
    EXPECT_TRUE(painter.LoadFile(Path("edges.png")).Ok());
    painter.SetNoiseMode(NoiseMode::Weak);
    painter.ApplyNoiseMode();
    painter.SetPlainInterpolation(plain);
    return Render(painter, 48, 40, 4);
  };
  const std::vector<Color> superResolved = rendered(withDictionary, false);
  const std::vector<Color> interpolated = rendered(PainterSettings{}, false);
  ASSERT_NE(superResolved, interpolated);
  EXPECT_EQ(rendered(withDictionary, true), interpolated);

  // One painter switched back and forth: each view as its own painter draws it.
  C_SRImagePainter painter(withDictionary);
  ASSERT_TRUE(painter.LoadFile(Path("edges.png")).Ok());
  painter.SetNoiseMode(NoiseMode::Weak);
  painter.ApplyNoiseMode();
  EXPECT_EQ(Render(painter, 48, 40, 4), superResolved);
  painter.SetPlainInterpolation(true);
  EXPECT_EQ(painter.cachedLevel, CLayerCashedPainter::kNothingCached);
  EXPECT_EQ(Render(painter, 48, 40, 4), interpolated);
  EXPECT_GT(painter.PlainLayer(0, 2).TileCount(), 0);
  painter.SetPlainInterpolation(false);
  EXPECT_EQ(Render(painter, 48, 40, 4), superResolved);

  // A new noise mode empties the plain layers as well.
  painter.ApplyNoiseMode();
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(painter.PlainLayer(c, k).TileCount(), 0);
}

TEST_F(SRImagePainterTest, LayersAreWiredIntoThreeChains) {
  C_SRImagePainter painter;
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(painter.sourceCanvases[c]->budget, 16);
    auto* nr = dynamic_cast<NRLayer*>(&painter.Layer(c, 0));
    ASSERT_NE(nr, nullptr);
    EXPECT_EQ(nr->source, painter.sourceCanvases[c].get());
    EXPECT_EQ(nr->params, &painter.tvParams);
    EXPECT_EQ(nr->budget, 10);
    for (int k = 1; k < 7; ++k) {
      auto* sr = dynamic_cast<SRLayer*>(&painter.Layer(c, k));
      ASSERT_NE(sr, nullptr);
      EXPECT_EQ(sr->source, &painter.Layer(c, k - 1));
      EXPECT_EQ(sr->engine, &painter.superResolution);
      EXPECT_EQ(sr->budget, 10);
    }
  }
}

// With the noise reduction off, level 0 would only copy the source, so the first 2x level of
// every chain reads the source canvases themselves, and gives what it gives through level 0:
// the same samples, in Normal and Best quality. With noise reduction it reads level 0 again.
TEST_F(SRImagePainterTest, WithoutNoiseReductionTheFirstLevelReadsTheSource) {
  PainterSettings settings;
  settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/Fast.dic";
  C_SRImagePainter painter(settings);
  painter.LoadFile(SmoothPicture(90, 70));
  ASSERT_EQ(painter.GetNoiseMode(), NoiseMode::None);
  const auto sourceOf = [](VirtualMegaCanvas& layer) {
    return static_cast<SRLayer&>(layer).source;
  };
  const auto fetched = [](VirtualMegaCanvas& layer) {
    Array2D<int> plane;
    plane.SetSize(200, 160);
    Status result = Status::Unfinished;
    for (int i = 0; i < 1000 && result == Status::Unfinished; ++i)
      result = layer.Fetch(plane, -10, -10);
    EXPECT_EQ(result, Status::Done);
    return plane;
  };
  TVParams off = painter.tvParams;
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(sourceOf(painter.Layer(c, 1)), painter.sourceCanvases[c].get());
    EXPECT_EQ(sourceOf(painter.BestLayer(c, 1)), painter.sourceCanvases[c].get());
    EXPECT_EQ(sourceOf(painter.PlainLayer(c, 1)), painter.sourceCanvases[c].get());
    EXPECT_EQ(sourceOf(painter.Layer(c, 2)), &painter.Layer(c, 1));
    for (const Quality quality : {Quality::Normal, Quality::Best}) {
      NRLayer copy(painter.sourceCanvases[c].get(), &off);
      SRLayer throughLevel0(&copy, &painter.superResolution, quality,
                            /*backProjected=*/quality == Quality::Best);
      throughLevel0.leafMaps = c == 0;  // the dictionary's maps serve the luminance only
      const Array2D<int> want = fetched(throughLevel0);
      const Array2D<int> got = fetched(painter.QualityLayer(quality, c, 1));
      for (int32_t y = 0; y < want.height; ++y)
        for (int32_t x = 0; x < want.width; ++x)
          ASSERT_EQ(got.rows[y][x], want.rows[y][x]) << x << ", " << y;
    }
  }
  painter.SetNoiseMode(NoiseMode::Weak);
  painter.ApplyNoiseMode();
  for (int c = 0; c <= C_SRImagePainter::kAlphaChannel; ++c) {
    EXPECT_EQ(sourceOf(painter.Layer(c, 1)), &painter.Layer(c, 0));
    EXPECT_EQ(sourceOf(painter.BestLayer(c, 1)), &painter.Layer(c, 0));
    EXPECT_EQ(sourceOf(painter.PlainLayer(c, 1)), &painter.Layer(c, 0));
  }
}

// The stored planes carry a border of 5 replicated samples; farther out the canvas reads 0.
// With noise reduction off, level 0 yields the same samples.
TEST_F(SRImagePainterTest, SourcePlanesAreStoredWithAReplicatedBorder) {
  C_SRImagePainter painter;
  painter.LoadFile(SmoothPicture(100, 100));
  ASSERT_EQ(painter.GetNoiseMode(), NoiseMode::None);
  ASSERT_EQ(painter.tvParams.strength, 0);
  for (int c = 0; c < 3; ++c) {
    Array2D<int> strip, level0;
    strip.SetSize(8, 100);
    level0.SetSize(8, 100);
    ASSERT_EQ(painter.sourceCanvases[c]->Fetch(strip, -7, 0), Status::Done);
    ASSERT_EQ(painter.Layer(c, 0).Fetch(level0, -7, 0), Status::Done);
    for (int y = 0; y < 100; ++y) {
      EXPECT_EQ(strip.rows[y][0], 0) << "x = -7";
      EXPECT_EQ(strip.rows[y][1], 0) << "x = -6";
      for (int x = 2; x < 7; ++x)
        EXPECT_EQ(strip.rows[y][x], strip.rows[y][7]);
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(level0.rows[y][x], strip.rows[y][x]);
    }
  }
}

// The source canvases hold the picture's Y, Cr and Cb planes with a replicated border of
// kBorder samples, zeros beyond, for a picture whose sides end inside tiles; the detector reading
// them a tile at a time answers as DetectJpegNoise of the whole Y plane does, for block noise
// over several tiles and for colourful content without it, and counts the flat 2x2 blocks as
// FlatBlockShare of the plane does (the flat blocks a drawing, the colours a photo). An opening
// mode given beforehand skips the pass; the share is then counted when asked, to the same answer.
TEST_F(SRImagePainterTest, SourceCanvasesHoldThePlanesAndTheDetectorReadsThem) {
  for (const bool blocky : {false, true}) {
    SCOPED_TRACE(blocky ? "blocks" : "colours");
    Bitmap picture(150, 131);
    for (int y = 0; y < 131; ++y) {
      uint8_t* row = picture.ScanLine(y);
      for (int x = 0; x < 150; ++x) {
        const int value = blocky ? 10 * (x / 8 + y / 8) % 256 : (x * 37 + y * y * 11) % 256;
        row[4 * x] = static_cast<uint8_t>(value);
        row[4 * x + 1] = static_cast<uint8_t>(blocky ? value : (x * 5 + 3 * y) % 256);
        row[4 * x + 2] = static_cast<uint8_t>(blocky ? value : (x ^ y) % 256);
      }
    }
    SavePicture(picture, Path("source.png"));
    Array2D<int> planes[3];
    BitmapToPlanes(picture, planes[0], planes[1], planes[2]);

    C_SRImagePainter painter;
    painter.LoadFile(Path("source.png"));
    EXPECT_EQ(painter.SourceHasJpegNoise(), DetectJpegNoise(planes[0]));
    EXPECT_EQ(painter.GetNoiseMode(), blocky ? NoiseMode::Strong : NoiseMode::None);
    EXPECT_EQ(painter.SourceFlatShare(), FlatBlockShare(planes[0]));
    EXPECT_EQ(painter.SourceIsDrawing(), blocky);
    constexpr int32_t k = C_SRImagePainter::kBorder;
    for (int c = 0; c < 3; ++c) {
      Array2D<int> padded, stored;
      PadEdges(padded, planes[c], k, k, k, k);
      stored.SetSize(150 + 2 * k + 4, 131 + 2 * k + 4);
      ASSERT_EQ(painter.sourceCanvases[c]->Fetch(stored, -k - 2, -k - 2), Status::Done);
      for (int32_t y = 0; y < stored.height; ++y)
        for (int32_t x = 0; x < stored.width; ++x) {
          const bool inside = x >= 2 && x < padded.width + 2 && y >= 2 && y < padded.height + 2;
          ASSERT_EQ(stored.rows[y][x], inside ? padded.rows[y - 2][x - 2] : 0)
              << "channel " << c << " at " << x - k - 2 << ", " << y - k - 2;
        }
    }

    C_SRImagePainter told;
    told.SetOpeningNoiseMode(NoiseMode::Weak);
    told.LoadFile(Path("source.png"));
    EXPECT_EQ(told.GetNoiseMode(), NoiseMode::Weak);
    EXPECT_EQ(told.tvParams.strength, 2);
    EXPECT_EQ(told.SourceFlatShare(), FlatBlockShare(planes[0]));
  }
}

TEST_F(SRImagePainterTest, OpeningResolvesTheAutomaticNoiseMode) {
  // A staircase of flat 8x8 blocks shows JPEG block structure; the smooth picture does not.
  Bitmap blocks(64, 64);
  for (int y = 0; y < 64; ++y) {
    uint8_t* row = blocks.ScanLine(y);
    for (int x = 0; x < 64; ++x)
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 10 * (x / 8 + y / 8);
  }
  SavePicture(blocks, Path("blocks.png"));

  C_SRImagePainter painter;
  painter.LoadFile(Path("blocks.png"));
  EXPECT_EQ(painter.GetNoiseMode(), NoiseMode::Strong);
  EXPECT_EQ(painter.tvParams.strength, 8);
  painter.LoadFile(SmoothPicture(64, 64));
  EXPECT_EQ(painter.GetNoiseMode(), NoiseMode::None);
  EXPECT_EQ(painter.tvParams.strength, 0);

  // Choosing weak reduction: strength 2, every layer empty, the source canvases kept.
  Bitmap target(64, 64);
  DrawToCompletion(painter, {0, 0, 64, 64}, target);
  ASSERT_GT(painter.Layer(0, 0).TileCount(), 0);
  painter.SetNoiseMode(NoiseMode::Weak);
  painter.ApplyNoiseMode();
  EXPECT_EQ(painter.tvParams.strength, 2);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 7; ++k)
      EXPECT_EQ(painter.Layer(c, k).TileCount(), 0);
  EXPECT_GT(painter.sourceCanvases[0]->TileCount(), 0);
  EXPECT_EQ(painter.cachedLevel, CLayerCashedPainter::kNothingCached);
}

// The two halves of a load: the work runs on another thread while the painter goes on drawing
// its picture, and adopting its result leaves the painter as LoadFile does, the old picture
// handed back. A cancelled work gives up before the source is built.
TEST_F(SRImagePainterTest, APreparedPictureIsAdoptedAsLoadFileLoadsIt) {
  Bitmap blocks(72, 64);  // JPEG-like 8x8 blocks: the detector's answer goes along
  for (int y = 0; y < 64; ++y) {
    uint8_t* row = blocks.ScanLine(y);
    for (int x = 0; x < 72; ++x)
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uint8_t>(10 * (x / 8 + y / 8));
  }
  const std::string path = Path("blocks.png");
  SavePicture(blocks, path);
  C_SRImagePainter painter;
  ASSERT_TRUE(painter.LoadFile(SmoothPicture(40, 30)).Ok());
  const std::vector<Color> shown = Render(painter, 40, 30, 2);

  const PictureWork work = painter.PrepareFile(path);
  std::unique_ptr<PreparedPicture> prepared;
  std::atomic<int> progress{-2};
  std::thread thread([&] { prepared = work({nullptr, &progress}); });
  EXPECT_EQ(Render(painter, 40, 30, 4).size(), size_t{160 * 120});
  thread.join();
  EXPECT_EQ(Render(painter, 40, 30, 2), shown);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(progress.load(), 1000);

  ASSERT_TRUE(painter.Adopt(*prepared, false).Ok());
  C_SRImagePainter direct;
  ASSERT_TRUE(direct.LoadFile(path).Ok());
  EXPECT_EQ(painter.GetNoiseMode(), NoiseMode::Strong);
  EXPECT_EQ(painter.tvParams.strength, 8);
  EXPECT_EQ(painter.GetBounds(), direct.GetBounds());
  EXPECT_EQ(Render(painter, 72, 64, 2), Render(direct, 72, 64, 2));
  EXPECT_EQ(prepared->picture.Width(), 40);  // the old picture, to be freed elsewhere

  const std::atomic<bool> cancel{true};
  EXPECT_EQ(painter.PrepareFile(SmoothPicture(20, 10, "other.png"))({&cancel}), nullptr);
}

TEST_F(SRImagePainterTest, DictionaryPathsAreRecognisedInAnyCase) {
  C_SRImagePainter painter;
  EXPECT_TRUE(painter.LoadFile(SmoothPicture(40, 30)).Ok());
  painter.SetNoiseMode(NoiseMode::Weak);
  // Missing: the dictionary message naming the file and the reason, and the mode unchanged.
  LoadResult result = painter.LoadFile(Path("Other.DIC"));
  EXPECT_EQ(result.status, Status::Failed);
  EXPECT_EQ(result.message,
            "Cannot load the dictionary \"" + Path("Other.DIC") + "\": there is no such file.");
  EXPECT_EQ(painter.GetNoiseMode(), NoiseMode::Weak);
  EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 40, 30}));

  // A failed picture: its own message naming the file, the previous picture kept, and the
  // automatic mode resolved.
  result = painter.LoadFile(Path("missing.png"));
  EXPECT_EQ(result.status, Status::Failed);
  EXPECT_NE(result.message.find("missing.png"), std::string::npos);
  EXPECT_NE(painter.GetNoiseMode(), NoiseMode::Automatic);
  EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 40, 30}));
}

// A dictionary's Best companion (its name with ".best") serves Best's layers above level 1, for
// every channel; level 1 and the Normal chain keep the dictionary itself. The companion goes
// with its dictionary: the next one without a companion leaves nothing of it, nor does one
// whose ".best" cannot be loaded (named in a warning), and a dictionary that cannot be loaded
// changes neither.
TEST_F(SRImagePainterTest, BestUsesTheDictionarysCompanionAboveTheFirstLevel) {
  const std::string data = std::string(ZV_SOURCE_DIR) + "/data/";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"), dir_.filePath("A.dic")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.best"), dir_.filePath("A.best")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"), dir_.filePath("B.dic")));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("B.best"));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"), dir_.filePath("C.dic")));
  {
    QFile cut(dir_.filePath("C.best"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    QFile best(QString::fromStdString(data + "Fast.best"));
    ASSERT_TRUE(best.open(QIODevice::ReadOnly));
    cut.write(best.read(40 + 137 * 5));
  }
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"), dir_.filePath("D.dic")));
  ASSERT_TRUE(QFile::copy(dir_.filePath("C.best"), dir_.filePath("Damaged.dic")));
  EXPECT_EQ(C_SRImagePainter::BestCompanionPath(Path("A.dic")), Path("A.best"));
  CSuperResolution companion;
  ASSERT_EQ(companion.LoadDictionary(Path("A.best")), Status::Done);

  PainterSettings settings;
  settings.dictionaryPath = Path("A.dic");
  C_SRImagePainter painter(settings);
  const auto engines = [&painter](CSuperResolution* above) {
    for (int c = 0; c <= C_SRImagePainter::kAlphaChannel; ++c)
      for (int k = 1; k < 7; ++k) {
        SCOPED_TRACE(testing::Message() << "channel " << c << ", level " << k);
        EXPECT_EQ(static_cast<SRLayer&>(painter.Layer(c, k)).engine, &painter.superResolution);
        EXPECT_EQ(static_cast<SRLayer&>(painter.BestLayer(c, k)).engine,
                  k == 1 ? &painter.superResolution : above);
      }
  };
  ASSERT_TRUE(painter.HasBestCompanion());
  engines(&painter.bestUpperEngine);
  ASSERT_NE(painter.bestUpperEngine.Tree().Root(), nullptr);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(painter.bestUpperEngine.Tree().Root()->key[i], companion.Tree().Root()->key[i]);

  for (const char* failing : {"missing.dic", "Damaged.dic"}) {
    EXPECT_EQ(painter.LoadFile(Path(failing)).status, Status::Failed);
    EXPECT_TRUE(painter.HasBestCompanion());
    engines(&painter.bestUpperEngine);
  }

  struct Case {
    const char* dictionary;
    std::string warning;
  };
  for (const Case& c :
       {Case{"B.dic", "Cannot load the Best companion \"" + Path("B.best") +
                          "\": it is a folder. Best quality uses \"" + Path("B.dic") + "\" alone."},
        Case{"A.dic", ""},
        Case{"C.dic", "Cannot load the Best companion \"" + Path("C.best") +
                          "\": it ends after 5 records, before its tree is complete. Best quality "
                          "uses \"" +
                          Path("C.dic") + "\" alone."},
        Case{"A.dic", ""}, Case{"D.dic", ""}}) {
    SCOPED_TRACE(c.dictionary);
    const LoadResult loaded = painter.LoadFile(Path(c.dictionary));
    EXPECT_TRUE(loaded.Ok());
    EXPECT_EQ(loaded.warning, c.warning);
    const bool companion = std::string(c.dictionary) == "A.dic";
    EXPECT_EQ(painter.HasBestCompanion(), companion);
    EXPECT_EQ(painter.bestUpperEngine.Tree().Root() != nullptr, companion);
    engines(companion ? &painter.bestUpperEngine : &painter.superResolution);
  }
}

// The failure text's "%1" takes the file and "%2" the reason, whichever comes first, and what
// either brings in is not taken for a placeholder.
TEST(DictionaryFailureMessage, FillsTheFileAndTheReason) {
  struct Case {
    const char* text;
    const char* file;
    const char* expected;
  };
  for (const Case& c :
       {Case{kDictionaryFailureText, "a.dic", "Cannot load the dictionary \"a.dic\": why."},
        Case{"%2 (%1)", "a%2.dic", "why (a%2.dic)"}, Case{"%1: %2", "%1.dic", "%1.dic: why"},
        Case{"No dictionary.", "a.dic", "No dictionary."}}) {
    EXPECT_EQ(DictionaryFailureMessage(c.text, c.file, "why"), c.expected) << c.text;
  }
}

// A dictionary's level files (its name with ".level2" ... ".level6") serve Normal quality's
// layers of their levels, for every channel; the other levels, level 1 and Best keep the
// dictionary. The files go with their dictionary, like the companion, and one that is there
// and cannot be used is named in a warning.
TEST_F(SRImagePainterTest, NormalUsesTheDictionarysLevelFilesAtTheirLevels) {
  const std::string data = std::string(ZV_SOURCE_DIR) + "/data/";
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"), dir_.filePath("A.dic")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.best"), dir_.filePath("A.level2")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.best"), dir_.filePath("A.level5")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"), dir_.filePath("B.dic")));
  ASSERT_TRUE(QDir(dir_.path()).mkdir("B.level2"));
  EXPECT_EQ(LevelDictionaryPath(Path("A.dic"), 3), Path("A.level3"));

  PainterSettings settings;
  settings.dictionaryPath = Path("A.dic");
  C_SRImagePainter painter(settings);
  const auto engines = [&painter](std::initializer_list<int> withFiles) {
    for (int k = 1; k < 7; ++k) {
      const bool file = std::find(withFiles.begin(), withFiles.end(), k) != withFiles.end();
      EXPECT_EQ(painter.HasLevelDictionary(k), file) << "level " << k;
      for (int c = 0; c <= C_SRImagePainter::kAlphaChannel; ++c) {
        SCOPED_TRACE(testing::Message() << "channel " << c << ", level " << k);
        EXPECT_EQ(static_cast<SRLayer&>(painter.Layer(c, k)).engine,
                  file ? &painter.levelEngines[k - kFirstLevelFile] : &painter.superResolution);
        const CSuperResolution* best = static_cast<SRLayer&>(painter.BestLayer(c, k)).engine;
        EXPECT_TRUE(best == &painter.superResolution || best == &painter.bestUpperEngine);
      }
    }
  };
  engines({2, 5});
  EXPECT_NE(painter.levelEngines[0].Tree().Root(), nullptr);
  EXPECT_EQ(painter.levelEngines[1].Tree().Root(), nullptr);

  EXPECT_EQ(painter.LoadFile(Path("missing.dic")).status, Status::Failed);
  engines({2, 5});
  // B.level2 is a folder: there, but no dictionary, so a warning names it.
  const LoadResult b = painter.LoadFile(Path("B.dic"));
  EXPECT_TRUE(b.Ok());
  EXPECT_NE(b.warning.find(Path("B.level2")), std::string::npos) << b.warning;
  engines({});
  EXPECT_EQ(painter.levelEngines[0].Tree().Root(), nullptr);
  EXPECT_EQ(painter.levelEngines[3].Tree().Root(), nullptr);
  EXPECT_TRUE(painter.LoadFile(Path("A.dic")).Ok());
  engines({2, 5});
}

// A dictionary's drawings' chain ("A.art", its level files "A.art.level2" ...) serves Normal
// quality for a picture of flat colours, drawn then exactly as by a painter whose own chain those
// files are; a photo-like picture keeps the dictionary's chain, and so does a drawing under a
// dictionary without one. A drawings' file that is there and cannot be used is named in a warning.
TEST_F(SRImagePainterTest, DrawingsUseTheDrawingsChainAndPhotosTheDictionarys) {
  const std::string data = std::string(ZV_SOURCE_DIR) + "/data/";
  const auto copy = [&](const char* from, const char* to) {
    ASSERT_TRUE(QFile::copy(QString::fromStdString(data + from), dir_.filePath(to))) << to;
  };
  copy("Fast.dic", "A.dic");  // A: Fast's chain for photos, SR's for drawings, a level-2 file
  copy("SR.dic", "A.art");
  copy("Fast.best", "A.art.level2");
  copy("SR.dic", "M.dic");  // M: the drawings' files as its own chain
  copy("Fast.best", "M.level2");
  copy("Fast.dic", "P.dic");  // P: A without its drawings' chain
  copy("Fast.dic", "B.dic");  // B: a drawings' chain that is a folder
  ASSERT_TRUE(QDir(dir_.path()).mkdir("B.art"));
  EXPECT_EQ(DrawingsDictionaryPath(Path("A.dic")), Path("A.art"));
  EXPECT_EQ(DrawingsLevelPath(Path("A.dic"), 3), Path("A.art.level3"));

  // Flat discs and bars on a plain ground, with colour, 3 tiles wide.
  Bitmap drawing(150, 70);
  for (int y = 0; y < 70; ++y) {
    uint8_t* row = drawing.ScanLine(y);
    for (int x = 0; x < 150; ++x) {
      const bool disc = (x % 50 - 25) * (x % 50 - 25) + (y - 35) * (y - 35) < 300;
      const bool bar = y % 23 < 3;
      row[4 * x] = static_cast<uint8_t>(disc ? 200 : bar ? 10 : 250);
      row[4 * x + 1] = static_cast<uint8_t>(disc ? 40 : bar ? 10 : 250);
      row[4 * x + 2] = static_cast<uint8_t>(disc ? 60 : bar ? 90 : 240);
    }
  }
  SavePicture(drawing, Path("drawing.png"));
  const std::string photo = SmoothPicture(150, 70);

  const auto painterOf = [this](const char* dictionary) {
    PainterSettings settings;
    settings.dictionaryPath = Path(dictionary);
    settings.quality = Quality::Normal;
    return std::make_unique<C_SRImagePainter>(settings);
  };
  const auto a = painterOf("A.dic");
  const auto m = painterOf("M.dic");
  const auto p = painterOf("P.dic");
  EXPECT_TRUE(a->HasDrawingsChain());
  EXPECT_FALSE(p->HasDrawingsChain());
  EXPECT_FALSE(m->HasDrawingsChain());

  for (const int scale : {2, 8}) {
    SCOPED_TRACE(testing::Message() << "scale " << scale);
    ASSERT_TRUE(a->LoadFile(Path("drawing.png")).Ok());
    ASSERT_TRUE(m->LoadFile(Path("drawing.png")).Ok());
    ASSERT_TRUE(p->LoadFile(Path("drawing.png")).Ok());
    EXPECT_TRUE(a->SourceIsDrawing());
    EXPECT_TRUE(a->UsesDrawingsChain());
    EXPECT_FALSE(p->UsesDrawingsChain());
    const std::vector<Color> drawn = Render(*a, 150, 70, scale);
    EXPECT_EQ(drawn, Render(*m, 150, 70, scale));
    EXPECT_NE(drawn, Render(*p, 150, 70, scale));

    ASSERT_TRUE(a->LoadFile(photo).Ok());
    ASSERT_TRUE(p->LoadFile(photo).Ok());
    EXPECT_FALSE(a->SourceIsDrawing());
    EXPECT_FALSE(a->UsesDrawingsChain());
    EXPECT_EQ(Render(*a, 150, 70, scale), Render(*p, 150, 70, scale));
  }

  // A kind told beforehand outweighs the share, for the pictures from then on, until withdrawn.
  a->SetPictureKind(false);
  ASSERT_TRUE(a->LoadFile(Path("drawing.png")).Ok());
  EXPECT_FALSE(a->UsesDrawingsChain());
  a->SetPictureKind(true);
  ASSERT_TRUE(a->LoadFile(photo).Ok());
  EXPECT_TRUE(a->UsesDrawingsChain());
  ASSERT_TRUE(m->LoadFile(photo).Ok());
  EXPECT_EQ(Render(*a, 150, 70, 2), Render(*m, 150, 70, 2));
  a->SetPictureKind(std::nullopt);
  ASSERT_TRUE(a->LoadFile(photo).Ok());
  EXPECT_FALSE(a->UsesDrawingsChain());

  // Best averages the drawings' chain's steps for a drawing (its first step that of the
  // drawings' dictionary, M's own), and the dictionary's for a photo.
  a->SetQuality(Quality::Best);
  p->SetQuality(Quality::Best);
  m->SetQuality(Quality::Best);
  ASSERT_TRUE(a->LoadFile(Path("drawing.png")).Ok());
  ASSERT_TRUE(p->LoadFile(Path("drawing.png")).Ok());
  ASSERT_TRUE(m->LoadFile(Path("drawing.png")).Ok());
  EXPECT_EQ(Render(*a, 150, 70, 2), Render(*m, 150, 70, 2));
  EXPECT_NE(Render(*a, 150, 70, 4), Render(*p, 150, 70, 4));
  ASSERT_TRUE(a->LoadFile(photo).Ok());
  ASSERT_TRUE(p->LoadFile(photo).Ok());
  EXPECT_EQ(Render(*a, 150, 70, 4), Render(*p, 150, 70, 4));
  ASSERT_TRUE(a->LoadFile(Path("drawing.png")).Ok());
  ASSERT_TRUE(p->LoadFile(Path("drawing.png")).Ok());

  // Loading a dictionary without the chain drops it, with the picture in place.
  a->SetQuality(Quality::Normal);
  const LoadResult b = a->LoadFile(Path("B.dic"));
  EXPECT_TRUE(b.Ok());
  EXPECT_NE(b.warning.find(Path("B.art")), std::string::npos) << b.warning;
  EXPECT_FALSE(a->HasDrawingsChain());
  EXPECT_FALSE(a->UsesDrawingsChain());
  p->SetQuality(Quality::Normal);
  EXPECT_EQ(Render(*a, 150, 70, 4), Render(*p, 150, 70, 4));
  EXPECT_TRUE(a->LoadFile(Path("A.dic")).Ok());
  EXPECT_TRUE(a->UsesDrawingsChain());
}

TEST_F(SRImagePainterTest, RenderLevelChecksTheLevelAndSizesThePlanes) {
  C_SRImagePainter painter;
  painter.LoadFile(SmoothPicture(20, 20));
  Bitmap bitmap;
  EXPECT_EQ(painter.RenderLevel(7, 0, 0, 64, 64, bitmap), Status::Failed);
  EXPECT_EQ(painter.RenderLevel(-1, 0, 0, 64, 64, bitmap), Status::Failed);
  Status result = Status::Unfinished;
  for (int i = 0; i < 1000 && result == Status::Unfinished; ++i)
    result = painter.RenderLevel(6, -128, -128, 256, 192, bitmap);
  ASSERT_EQ(result, Status::Done);
  EXPECT_EQ(painter.workPlanes[0].width, 384);
  EXPECT_EQ(painter.workPlanes[0].height, 320);
  EXPECT_EQ(bitmap.Width(), 384);
  EXPECT_EQ(bitmap.Height(), 320);
}

// A Draw that stops unfinished keeps its tiles: repeating it computes only what is missing and
// ends done; the preview never computes a tile.
TEST_F(SRImagePainterTest, DrawsConvergeAndPreviewsComputeNothing) {
  C_SRImagePainter painter;
  painter.LoadFile(SmoothPicture(120, 90));
  Bitmap target(480, 360);
  const TRect dest = {0, 0, 480, 360};
  painter.DrawPreview(0, 0, 120, 90, target.GetCanvas(), dest);
  EXPECT_EQ(painter.TileCount(), painter.sourceCanvases[0]->TileCount() * 3);

  ASSERT_EQ(painter.Draw(0, 0, 120, 90, target.GetCanvas(), dest), Status::Unfinished);
  int64_t tiles = painter.TileCount();
  int calls = 1;
  Status result = Status::Unfinished;
  while (result == Status::Unfinished && calls < 1000) {
    result = painter.Draw(0, 0, 120, 90, target.GetCanvas(), dest);
    ++calls;
    EXPECT_GT(painter.TileCount(), tiles);  // every pass progresses
    tiles = painter.TileCount();
  }
  ASSERT_EQ(result, Status::Done);
  EXPECT_GT(calls, 2);
  EXPECT_EQ(painter.cachedLevel, 2);
  const int64_t done = painter.TileCount();
  EXPECT_EQ(painter.Draw(0, 0, 120, 90, target.GetCanvas(), dest), Status::Done);
  EXPECT_EQ(painter.TileCount(), done);
}

// Scale 1 with noise reduction off shows the picture itself, up to the colour transform's
// rounding.
TEST_F(SRImagePainterTest, ScaleOneShowsThePicture) {
  C_SRImagePainter painter;
  const std::string path = SmoothPicture(70, 50);
  painter.LoadFile(path);
  const Bitmap original = LoadPicture(path);
  Bitmap target(70, 50);
  DrawToCompletion(painter, {0, 0, 70, 50}, target);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 70; ++x) {
      const Color a = target.Pixel(x, y), b = original.Pixel(x, y);
      for (int shift : {0, 8, 16})
        ASSERT_LE(
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)),
            1)
            << x << "," << y;
    }
}

// Under a memory cap far smaller than one view needs, drawing still completes and shows
// exactly what it shows without a cap.
TEST_F(SRImagePainterTest, TinyTileMemoryCapChangesNothingOnScreen) {
  const std::string path = SmoothPicture(90, 70);
  auto render = [&](int64_t cap) {
    PainterSettings settings;
    settings.tileMemoryCap = cap;
    C_SRImagePainter painter(settings);
    painter.LoadFile(path);
    const std::vector<Color> pixels = Render(painter, 90, 70, 4);
    return std::make_pair(pixels, painter.tilePool.Evicted());
  };
  const auto [capped, evicted] = render(0);
  const auto [uncapped, none] = render(TilePool::kDefaultCap);
  EXPECT_GT(evicted, 0);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(capped, uncapped);
}

// A picture whose source cannot be built for want of memory leaves the old picture whole: its
// bounds, its source canvases and every pixel drawn from them, at the first scale and the next.
// The source's tiles share the tile memory cap with the layers: a view that walks along a wide
// picture under a small cap holds its own pass's tiles and few more, source included, and the
// evicted tiles come back with the same samples.
TEST_F(SRImagePainterTest, SourceTilesStayWithinTheTileMemoryCap) {
  PainterSettings settings;
  settings.tileMemoryCap = 24 * TilePool::kTileBytes;
  C_SRImagePainter capped(settings);
  C_SRImagePainter whole;
  for (C_SRImagePainter* painter : {&capped, &whole}) {
    painter->sourceBitmap = TexturedPicture(2000, 40);
    painter->SetNoiseMode(NoiseMode::Weak);
    painter->RebuildSource();
  }
  WorkerPool pool(3);
  Bitmap seen(128, 40);
  Bitmap expected(128, 40);
  int64_t sourcePeak = 0;
  for (int32_t left = 0; left + 128 <= 2000; left += 128) {
    for (C_SRImagePainter* painter : {&capped, &whole}) {
      ASSERT_EQ(painter->Prefetch(0, left, 0, left + 128, 40, pool), Status::Done);
      ASSERT_EQ(painter->ComposeLevel(0, left, 0, left + 128, 40,
                                      painter == &capped ? seen : expected, 0, 0, pool),
                Status::Done);
    }
    // A pass of level 0 over 2 x 1 tiles reads 4 x 2 source tiles per channel.
    EXPECT_LE(capped.tilePool.Bytes(), settings.tileMemoryCap + 3 * 10 * TilePool::kTileBytes);
    sourcePeak = std::max(sourcePeak, capped.sourceCanvases[0]->TileCount());
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 128; ++x)
        ASSERT_EQ(seen.Pixel(x, y), expected.Pixel(x, y)) << left + x << ", " << y;
  }
  EXPECT_GT(capped.tilePool.Evicted(), 0);
  EXPECT_LE(sourcePeak, 12);  // of the 33 x 2 the whole picture and its border take
  EXPECT_GE(whole.sourceCanvases[0]->TileCount(), 32 * 2);
}

TEST_F(SRImagePainterTest, RunningOutOfMemoryLeavesTheOldPictureWhole) {
  C_SRImagePainter painter;
  ASSERT_TRUE(painter.LoadFile(SmoothPicture(96, 80, "old.png")).Ok());
  const std::vector<Color> before = Render(painter, 96, 80, 2);
  constexpr std::size_t kRefusedBytes = 4096;

  // An opaque picture's source needs no large block at all: its canvases hold the pixels and
  // convert a tile when it is asked for.
  {
    FailLargeAllocations guard(kRefusedBytes);
    ASSERT_TRUE(painter.LoadFile(SmoothPicture(600, 500, "large.png")).Ok());
  }
  EXPECT_EQ(painter.sourceCanvases[0]->PictureWidth(), 600);
  ASSERT_TRUE(painter.LoadFile(Path("old.png")).Ok());

  // A picture with transparency keeps its alpha and its straight colour beside the pixels:
  // when those cannot be had, the old source stays, and the old picture draws as before.
  Bitmap replacement(600, 500);
  painter.sourceBitmap = std::move(replacement);
  painter.sourceAlpha.width = 600;
  painter.sourceAlpha.height = 500;
  painter.sourceAlpha.values.assign(600 * 500, 128);
  {
    FailLargeAllocations guard(kRefusedBytes);
    EXPECT_THROW(painter.RebuildSource(), std::bad_alloc);
    EXPECT_GT(FailLargeAllocations::Refused(), 0u);
  }
  EXPECT_EQ(painter.sourceCanvases[0]->PictureWidth(), 96);
  painter.RebuildSource();
  EXPECT_EQ(painter.sourceCanvases[0]->PictureWidth(), 600);
  EXPECT_EQ(painter.Layer(0, 0).TileCount(), 0);
  ASSERT_TRUE(painter.LoadFile(Path("old.png")).Ok());
  EXPECT_EQ(Render(painter, 96, 80, 2), before);
}

}  // namespace

// A dictionary's maps (its name with ".maps") go with it: the painter's engine takes them with
// the dictionary, the next dictionary without maps leaves nothing of them, and maps that are
// there but cannot be used (damaged, or made for another dictionary) are named in a warning
// while the dictionary works without them.
TEST_F(SRImagePainterTest, TheDictionarysMapsGoWithIt) {
  const std::string data = std::string(ZV_SOURCE_DIR) + "/data/";
  for (const char* name : {"A", "B", "C", "D"})
    ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.dic"),
                            dir_.filePath(QString(name) + ".dic")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.maps"), dir_.filePath("A.maps")));
  ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "SR.maps"), dir_.filePath("C.maps")));
  {
    QFile cut(dir_.filePath("D.maps"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    QFile maps(QString::fromStdString(data + "Fast.maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    cut.write(maps.read(1000));
  }
  // A's drawings' chain has its maps too (NAME.art.maps), B's has none.
  for (const char* name : {"A", "B"})
    ASSERT_TRUE(QFile::copy(QString::fromStdString(data + "Fast.art"),
                            dir_.filePath(QString(name) + ".art")));
  ASSERT_TRUE(
      QFile::copy(QString::fromStdString(data + "Fast.art.maps"), dir_.filePath("A.art.maps")));
  PainterSettings settings;
  settings.dictionaryPath = Path("A.dic");
  C_SRImagePainter painter(settings);
  EXPECT_TRUE(painter.superResolution.HasLeafMaps());
  EXPECT_TRUE(painter.drawingsEngine.HasLeafMaps());
  struct Case {
    const char* dictionary;
    bool maps;
    std::string warning;
  };
  for (const Case& c :
       {Case{"B.dic", false, ""},
        Case{"C.dic", false,
             "Cannot load the maps \"" + Path("C.maps") +
                 "\": it was made for another dictionary. \"" + Path("C.dic") +
                 "\" is used without them."},
        Case{"A.dic", true, ""},
        Case{"D.dic", false,
             "Cannot load the maps \"" + Path("D.maps") +
                 "\": its size does not match its header. \"" + Path("D.dic") +
                 "\" is used without them."}}) {
    SCOPED_TRACE(c.dictionary);
    const LoadResult loaded = painter.LoadFile(Path(c.dictionary));
    EXPECT_TRUE(loaded.Ok());
    EXPECT_EQ(loaded.warning, c.warning);
    EXPECT_EQ(painter.superResolution.HasLeafMaps(), c.maps);
    EXPECT_EQ(painter.drawingsEngine.HasLeafMaps(), std::string(c.dictionary) == "A.dic");
  }
}
