// The quality benchmark's magnification through the viewer's painter and its side-by-side
// picture; the built tool itself for the dictionaries it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/WorkerPool.h"
#include "platform/Message.h"
#include "platform/PictureFile.h"
#include "sr/LeafMaps.h"
#include "sr/SuperResolution.h"
#include "tools/quality/EdgeBenchmark.h"
#include "tools/quality/SideBySide.h"
#include "tools/support/PainterMagnifier.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"

extern char** environ;

namespace {

// Soft gradients, discs and thin lines, drawn at 4x and downscaled: edges the dictionary acts
// on, antialiased.
Array2D<int> Shapes(int width, int height) {
  Array2D<int> big;
  big.SetSize(4 * width, 4 * height);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x) {
      const double u = x / 4.0;
      const double v = y / 4.0;
      double value = 70 + 2.0 * u + 1.5 * v;
      for (int k = 0; k < 4; ++k) {
        const double cx = 6 + 9.5 * k;
        const double cy = 8 + 7.0 * ((k * 3) % 4);
        if ((u - cx) * (u - cx) + (v - cy) * (v - cy) < (3.0 + k) * (3.0 + k))
          value = k % 2 ? 230 : 15;
      }
      if (std::fabs(0.6 * u - v + 6.3) < 0.6 || std::fabs(u + 0.3 * v - 31.0) < 0.4)
        value = 250;
      big.rows[y][x] = static_cast<int>(value);
    }
  Array2D<int> picture;
  DownscaleAntialiased(big, 4, picture);
  return picture;
}

// The painter's tiles and the whole-plane emulation see the same samples away from the
// picture's edges, so there they agree to the last bit, with and without a dictionary; only
// near the edges, where the painter reads its replicated border and the emulation its
// padding, may they differ: by less than the benchmark's border crop of 8.
TEST(PainterMagnifier, InteriorMatchesTheWholePlanePyramid) {
  const Array2D<int> picture = Shapes(44, 36);
  constexpr int kCrop = 8;
  std::vector<Array2D<int>> fourTimes;  // per dictionary
  for (const std::string& dictionary : {std::string(), std::string(ZV_SOURCE_DIR "/data/SR.dic")}) {
    CSuperResolution engine;
    if (!dictionary.empty()) {
      ASSERT_EQ(engine.LoadDictionary(dictionary), Status::Done);
      // The painter takes the dictionary's maps beside it.
      ASSERT_EQ(engine.LoadLeafMaps(LeafMapsPath(dictionary)), Status::Done);
    }
    EnginePyramid pyramid(engine);
    PainterMagnifier painter(dictionary);
    for (int factor : {2, 4}) {
      Array2D<int> expected;
      Array2D<int> drawn;
      pyramid.Magnify(picture, factor, expected);
      painter.Magnify(picture, factor, drawn);
      ASSERT_EQ(drawn.width, 44 * factor);
      ASSERT_EQ(drawn.height, 36 * factor);
      for (int y = kCrop; y < drawn.height - kCrop; ++y)
        for (int x = kCrop; x < drawn.width - kCrop; ++x)
          ASSERT_EQ(drawn.rows[y][x], std::clamp(expected.rows[y][x], 0, 255))
              << "at " << x << "," << y << ", " << factor << "x, dictionary '" << dictionary << "'";
      if (factor == 4)
        fourTimes.push_back(std::move(drawn));
    }
  }
  // The dictionary reached the painter: it adds detail that interpolation alone lacks.
  int64_t changed = 0;
  for (std::size_t i = 0; i < fourTimes[0].ElementCount(); ++i)
    changed += fourTimes[0].data[i] != fourTimes[1].data[i];
  EXPECT_GT(changed, static_cast<int64_t>(fourTimes[0].ElementCount() / 10));
}

// The magnifier's painter complains of no default dictionary: the dictionary asked for is
// what counts, and one that cannot be opened is an error naming it.
TEST(PainterMagnifier, SaysNothingOfTheDefaultDictionaryAndNamesAMissingOne) {
  std::vector<std::string> shown;
  const MessageFunction previous =
      SetMessageFunction([&shown](const std::string& text) { shown.push_back(text); });
  { PainterMagnifier empty(""); }
  try {
    PainterMagnifier missing("/nonexistent-folder/Fine.dic");
    ADD_FAILURE() << "a missing dictionary was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/Fine.dic"), std::string::npos)
        << e.what();
  }
  SetMessageFunction(previous);
  EXPECT_TRUE(shown.empty()) << shown.front();
}

// The built tool, run with the arguments; its exit status and what it wrote to stderr.
std::pair<int, std::string> RunQualityTool(const std::vector<std::string>& args) {
  namespace fs = std::filesystem;
  const std::string errPath =
      (fs::temp_directory_path() / ("zv_quality_err_" + std::to_string(getpid()))).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {ZV_QUALITY_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, ZV_QUALITY_EXE, &actions, nullptr, argv.data(), environ) == 0)
    waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(errPath, std::ios::binary);
  std::string err{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(errPath);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

// A dictionary that is damaged or no dictionary at all ends the tool before any measure, with
// exit status 1 and one line naming the file and what is wrong with it.
TEST(QualityTool, RefusesADamagedDictionaryWithItsReason) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("zv_quality_" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ifstream shipped(ZV_SOURCE_DIR "/data/SR.dic", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(shipped),
                          std::istreambuf_iterator<char>()};
  struct Case {
    const char* name;
    std::string content;
    std::string reason;
  };
  for (const Case& c : {Case{"empty.dic", "", "it is empty"},
                        Case{"cut.dic", bytes.substr(0, 102400),
                             "it ends 21 bytes into record 748, before its tree is complete"}}) {
    const std::string path = (folder / c.name).string();
    std::ofstream(path, std::ios::binary) << c.content;
    for (const char* engine : {"--normal-only", "--engine"}) {
      SCOPED_TRACE(std::string(c.name) + " " + engine);
      const auto [status, err] =
          RunQualityTool({engine, "--dict", path, ZV_SOURCE_DIR "/data/sample.png"});
      EXPECT_EQ(status, 1);
      EXPECT_EQ(err, "zoomvane-quality: Cannot load the dictionary \"" + path + "\": " + c.reason +
                         ".\n");
    }
  }
  fs::remove_all(folder);
}

// An edge shaping is measured on the whole-plane emulation only, and a malformed one is named.
TEST(QualityTool, RefusesShapingsItCannotMeasure) {
  const std::string sample = ZV_SOURCE_DIR "/data/sample.png";
  const auto [status, err] = RunQualityTool({"--shape", "56@2:8:8", sample});
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err, "zoomvane-quality: --shape needs --engine\n");
  for (const char* bad : {"7@2:8:8", "55@2:8:8", "@2:8:8", "56@2:8", "56:2:8:8", "56@0:8:8"}) {
    const auto [badStatus, badErr] = RunQualityTool({"--engine", "--shape", bad, sample});
    EXPECT_EQ(badStatus, 2) << bad;
    EXPECT_EQ(badErr, "zoomvane-quality: bad value for --shape (LEVELS@R:G:T[:L] expected)\n") << bad;
  }
}

Bitmap ColourShapes(int width, int height) {
  const Array2D<int> y = Shapes(width, height);
  Bitmap picture(width, height);
  for (int row = 0; row < height; ++row) {
    uint8_t* pixel = picture.ScanLine(row);
    for (int x = 0; x < width; ++x, pixel += 4) {
      pixel[0] = static_cast<uint8_t>(y.rows[row][x]);
      pixel[1] = static_cast<uint8_t>(255 - y.rows[row][x]);
      pixel[2] = static_cast<uint8_t>((x * 5 + row * 3) % 256);
    }
  }
  return picture;
}

// The quality tool's threads change no score: with a worker pool the magnifier computes its
// tiles on the pool and draws the same pixels, picture after picture, at 2x and 4x.
TEST(PainterMagnifier, DrawsTheSamePixelsOnAnyNumberOfThreads) {
  const Bitmap pictures[] = {ColourShapes(150, 70), ColourShapes(37, 91)};
  PainterMagnifier alone(ZV_SOURCE_DIR "/data/SR.dic");
  for (int threads : {1, 2, 8}) {
    WorkerPool pool(threads);
    PainterMagnifier pooled(ZV_SOURCE_DIR "/data/SR.dic", &pool);
    for (const Bitmap& picture : pictures)
      for (int factor : {2, 4}) {
        Bitmap expected;
        Bitmap drawn;
        alone.MagnifyPicture(picture, factor, expected);
        pooled.MagnifyPicture(picture, factor, drawn);
        ASSERT_EQ(drawn.Width(), expected.Width());
        ASSERT_EQ(drawn.Height(), expected.Height());
        for (int y = 0; y < drawn.Height(); ++y)
          ASSERT_EQ(std::memcmp(drawn.ScanLine(y), expected.ScanLine(y), 4 * drawn.Width()), 0)
              << "row " << y << ", " << factor << "x, " << threads << " threads";
      }
  }
}

TEST(SideBySide, WritesThePanelsOfTheRegionSideBySide) {
  // 70x50 halved once for a longest side of at most 40 (35x25), then cut to multiples of 4.
  const Bitmap truth = PrepareTruth(ColourShapes(70, 50), 40, 4);
  ASSERT_EQ(truth.Width(), 32);
  ASSERT_EQ(truth.Height(), 24);

  const TRect region = {6, 2, 6 + 20, 2 + 18};
  PainterMagnifier empty("");
  PainterMagnifier trained(ZV_SOURCE_DIR "/data/SR.dic");
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("side-by-side-" + std::to_string(getpid()) + ".png"))
                               .string();
  SavePicture(MakeSideBySide(truth, 4, region, {&empty, &trained}), path);
  const Bitmap written = LoadPicture(path);
  std::filesystem::remove(path);
  ASSERT_EQ(written.Width(), 3 * 20 + 2 * kPanelGap);
  ASSERT_EQ(written.Height(), 18);

  // The first panel is the original, unchanged; white columns part the panels; the others
  // are the degraded picture magnified back, exactly what the painter draws.
  Bitmap degraded = DegradePicture(truth, 4);
  ASSERT_EQ(degraded.Width(), 8);
  Bitmap magnified;
  trained.MagnifyPicture(degraded, 4, magnified);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 20; ++x) {
      ASSERT_EQ(written.Pixel(x, y), truth.Pixel(6 + x, 2 + y)) << x << "," << y;
      ASSERT_EQ(written.Pixel(2 * (20 + kPanelGap) + x, y), magnified.Pixel(6 + x, 2 + y))
          << x << "," << y;
    }
  for (int y = 0; y < 18; ++y)
    for (int x = 20; x < 20 + kPanelGap; ++x)
      ASSERT_EQ(written.Pixel(x, y), kWhite);

  // A region reaching past the picture is refused.
  EXPECT_THROW(MakeSideBySide(truth, 4, {20, 0, 40, 10}, {&empty}), std::invalid_argument);
}

}  // namespace

// The edge benchmark measures a deep truth over a window, magnifying only the window and its
// margin: inside the window that must give the whole picture's samples, in both qualities.
TEST(EdgeBenchmark, AWindowMagnifiesAsTheWholePicture) {
  const Array2D<int> picture = Shapes(60, 48);
  EdgeTruth window;
  window.factor = 16;
  window.windowed = true;
  window.x = 20;
  window.y = 14;
  constexpr int kW = 10;
  constexpr int kH = 8;
  for (Quality quality : {Quality::Normal, Quality::Best}) {
    PainterMagnifier painter(ZV_SOURCE_DIR "/data/SR.dic", nullptr, quality);
    Array2D<int> whole;
    painter.Magnify(picture, window.factor, whole);
    Array2D<int> input;
    int offsetX = 0;
    int offsetY = 0;
    EdgeInput(picture, window, kW * window.factor, kH * window.factor, input, offsetX, offsetY);
    EXPECT_EQ(input.width, kW + 2 * kEdgeWindowMargin);
    EXPECT_EQ(offsetX, kEdgeWindowMargin * window.factor);
    Array2D<int> part;
    painter.Magnify(input, window.factor, part);
    for (int y = 0; y < kH * window.factor; ++y)
      for (int x = 0; x < kW * window.factor; ++x)
        ASSERT_EQ(part.rows[y + offsetY][x + offsetX],
                  whole.rows[y + window.y * window.factor][x + window.x * window.factor])
            << "at " << x << "," << y << ", quality " << static_cast<int>(quality);
  }
  // At the picture's edge the margin is what the picture has; a window or a whole truth that
  // does not fit the picture is an error.
  EdgeTruth corner = window;
  corner.x = corner.y = 0;
  Array2D<int> input;
  int offsetX = -1;
  int offsetY = -1;
  EdgeInput(picture, corner, kW * 16, kH * 16, input, offsetX, offsetY);
  EXPECT_EQ(input.width, kW + kEdgeWindowMargin);
  EXPECT_EQ(offsetX, 0);
  EXPECT_EQ(offsetY, 0);
  corner.x = 55;
  EXPECT_THROW(EdgeInput(picture, corner, kW * 16, kH * 16, input, offsetX, offsetY),
               std::runtime_error);
  EdgeTruth whole;
  whole.factor = 4;
  EXPECT_THROW(EdgeInput(picture, whole, 240, 190, input, offsetX, offsetY), std::runtime_error);
  EdgeInput(picture, whole, 240, 192, input, offsetX, offsetY);
  EXPECT_EQ(input.width, 60);
}

TEST(EdgeBenchmark, TruthNames) {
  struct Case {
    const char* file;
    bool ok;
    const char* name;
    int factor;
    bool windowed;
    int x;
    int y;
  };
  const Case cases[] = {
      {"art-01-icon.x4.png", true, "art-01-icon", 4, false, 0, 0},
      {"a.b.x64+60+40.png", true, "a.b", 64, true, 60, 40},
      {"text.x16.JPG", true, "text", 16, false, 0, 0},
      {"art.png", false, "", 0, false, 0, 0},
      {"art.x1.png", false, "", 0, false, 0, 0},
      {"art.x.png", false, "", 0, false, 0, 0},
      {"art.x4+3.png", false, "", 0, false, 0, 0},
      {"art.x4+3+.png", false, "", 0, false, 0, 0},
      {"art.x4+3+5+6.png", false, "", 0, false, 0, 0},
      {"art.x4b.png", false, "", 0, false, 0, 0},
      {".x4.png", false, "", 0, false, 0, 0},
      {"art.x99999999.png", false, "", 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::string name;
    int factor = 0;
    bool windowed = false;
    int x = -1;
    int y = -1;
    ASSERT_EQ(ParseTruthName(c.file, name, factor, windowed, x, y), c.ok) << c.file;
    if (!c.ok)
      continue;
    EXPECT_EQ(name, c.name) << c.file;
    EXPECT_EQ(factor, c.factor) << c.file;
    EXPECT_EQ(windowed, c.windowed) << c.file;
    EXPECT_EQ(x, c.x) << c.file;
    EXPECT_EQ(y, c.y) << c.file;
  }
}

// With level files beside its dictionary, the painter draws what the whole-plane pyramid with
// an engine per level computes, away from the picture's edges.
TEST(PainterMagnifier, LevelFilesServeTheirLevelsAsInThePyramid) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quality-levels-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string data = ZV_SOURCE_DIR "/data/";
  std::filesystem::copy_file(data + "Fast.dic", dir / "A.dic");
  std::filesystem::copy_file(data + "Fast.best", dir / "A.level2");
  std::filesystem::copy_file(data + "SR.dic", dir / "A.level3");
  CSuperResolution first, second, third;
  ASSERT_EQ(first.LoadDictionary(data + "Fast.dic"), Status::Done);
  ASSERT_EQ(second.LoadDictionary(data + "Fast.best"), Status::Done);
  ASSERT_EQ(third.LoadDictionary(data + "SR.dic"), Status::Done);
  EnginePyramid pyramid({&first, &second, &third, &first});
  PainterMagnifier painter((dir / "A.dic").string());
  const Array2D<int> picture = Shapes(30, 24);
  for (int factor : {4, 16}) {
    // The two differ near the picture's edges, where the painter reads its replicated border
    // and the pyramid its padding, by a few samples at each level: 4 source pixels in all.
    const int kCrop = 4 * factor;
    Array2D<int> expected;
    Array2D<int> drawn;
    pyramid.Magnify(picture, factor, expected);
    painter.Magnify(picture, factor, drawn);
    ASSERT_EQ(drawn.width, expected.width);
    for (int y = kCrop; y < drawn.height - kCrop; ++y)
      for (int x = kCrop; x < drawn.width - kCrop; ++x)
        ASSERT_EQ(drawn.rows[y][x], std::clamp(expected.rows[y][x], 0, 255))
            << "at " << x << "," << y << ", " << factor << "x";
  }
  std::filesystem::remove_all(dir);
}

// The drawings' side-by-side picture shows where a drawing has its edges, its panels placed on
// the truth's samples, its rows one below the other.
TEST(EdgeBenchmark, SideBySideRegionsAndRows) {
  Bitmap drawing(200, 120);
  for (int y = 0; y < 120; ++y) {
    uint8_t* pixel = drawing.ScanLine(y);
    for (int x = 0; x < 200; ++x, pixel += 4)
      pixel[0] = pixel[1] = pixel[2] = (x >= 150 && y >= 70 && y < 90) ? 0 : 255;
  }
  // The bar's edges all lie in the square at (144, 64) and in no square of the grid before it.
  EXPECT_EQ(MostEdgesRegion(drawing, 48, 32), (TRect{144, 64, 192, 96}));
  EXPECT_EQ(MostEdgesRegion(drawing, 400, 300), (TRect{0, 0, 200, 120}));  // clamped

  const Bitmap a(30, 10);
  const Bitmap b(20, 15);
  const Bitmap stacked = StackRows({&a, &b}, kPanelGap);
  EXPECT_EQ(stacked.Width(), 30);
  EXPECT_EQ(stacked.Height(), 10 + kPanelGap + 15);

  // An empty dictionary's 4x of a flat grey is that grey, placed on the truth's samples.
  Bitmap grey(12, 10);
  for (int y = 0; y < 10; ++y)
    std::memset(grey.ScanLine(y), 128, 4 * 12);
  Bitmap truth(16, 16);
  PainterMagnifier empty("");
  const Bitmap row = MakeDrawingPanels(truth, grey, 4, 8, 8, {0, 0, 16, 16}, {&empty});
  ASSERT_EQ(row.Width(), 2 * 16 + kPanelGap);
  EXPECT_EQ(row.ScanLine(5)[4 * (16 + kPanelGap + 5) + 1], 128);
  EXPECT_THROW(MakeDrawingPanels(truth, grey, 4, 48, 8, {0, 0, 16, 16}, {&empty}),
               std::invalid_argument);
}
