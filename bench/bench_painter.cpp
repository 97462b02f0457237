// The super-resolution painter driven the way the window drives it: a 632 x 476 view centred
// on the benchmark photo at a given scale, one preview pass, then full passes (Draw, and the
// preview again while Draw returns 2) until Draw returns 0. Each benchmark iteration starts
// from empty layers and refines to a finished picture.
//
// Reported per refinement: the Draw calls needed, the tiles computed, the median and worst
// time of a single Draw (the worst one decides whether the window stays responsive), and the
// total time to the finished picture (the benchmark's own time).
//
// Beside it, what a picture with transparency costs next to the same picture opaque: building
// its source, and magnifying it as the batch tool does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchSupport.h"
#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"
#include "platform/Memory.h"
#include "platform/PictureFile.h"
#include "platform/PictureWriter.h"

namespace {

constexpr int32_t kClientWidth = 632;
constexpr int32_t kClientHeight = 476;

enum Dictionary { kEmpty = 0, kSynthetic16 = 1, kShipped = 2 };

// The visible part of the picture for a view centred on it, as the window computes it.
struct View {
  RectD source;
  TRect dest;
};

View CentredView(const RectD& bounds, double scale) {
  const int32_t offsetX = static_cast<int32_t>(bounds.right * scale / 2) - kClientWidth / 2;
  const int32_t offsetY = static_cast<int32_t>(bounds.bottom * scale / 2) - kClientHeight / 2;
  double l = offsetX, t = offsetY, r = offsetX + kClientWidth, b = offsetY + kClientHeight;
  if (l < bounds.left * scale)
    l = std::floor(bounds.left * scale);
  if (t < bounds.top * scale)
    t = std::floor(bounds.top * scale);
  if (r > bounds.right * scale)
    r = std::ceil(bounds.right * scale);
  if (b > bounds.bottom * scale)
    b = std::ceil(bounds.bottom * scale);
  const double k = 1 / scale;
  return {{l * k, t * k, r * k, b * k},
          {static_cast<int32_t>(l) - offsetX, static_cast<int32_t>(t) - offsetY,
           static_cast<int32_t>(r) - offsetX, static_cast<int32_t>(b) - offsetY}};
}

// Args: scale, dictionary (0 empty, 1 synthetic depth-16 tree, 2 data/SR.dic).
void BM_RefineView(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  const auto dictionary = static_cast<Dictionary>(state.range(1));
  KeepFreedMemory();  // as the viewer does
  PainterSettings settings;
  if (dictionary == kShipped) {
    settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
    if (!std::filesystem::exists(settings.dictionaryPath)) {
      state.SkipWithError("data/SR.dic is not there");
      return;
    }
  }
  C_SRImagePainter painter(settings);
  if (dictionary == kSynthetic16) {
    painter.superResolution.SetDictionary(DictionaryHeader(), MakeBalancedTree(16));
  }
  painter.LoadFile(std::string(ZV_SOURCE_DIR) + "/" + kBenchPhoto);
  const View view = CentredView(painter.GetBounds(), scale);
  Bitmap window(kClientWidth, kClientHeight);
  Canvas& canvas = window.GetCanvas();

  std::vector<double> drawMs;
  double firstMs = 0, lastMs = 0;  // the first and the finishing Draw of each refinement
  double draws = 0, tiles = 0, worst = 0;
  for (auto _ : state) {
    state.PauseTiming();
    painter.ApplyNoiseMode();  // empty layers and cache; the resolved mode stays
    const int64_t tilesBefore = painter.TileCount();
    state.ResumeTiming();
    painter.DrawPreview(view.source.left, view.source.top, view.source.right, view.source.bottom,
                        canvas, view.dest);
    for (bool first = true;; first = false) {
      const auto start = std::chrono::steady_clock::now();
      const Status result = painter.Draw(view.source.left, view.source.top, view.source.right,
                                         view.source.bottom, canvas, view.dest);
      drawMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
      if (first)
        firstMs = std::max(firstMs, drawMs.back());
      if (result == Status::Done) {
        lastMs = std::max(lastMs, drawMs.back());
        break;
      }
      painter.DrawPreview(view.source.left, view.source.top, view.source.right, view.source.bottom,
                          canvas, view.dest);
    }
    state.PauseTiming();
    tiles += static_cast<double>(painter.TileCount() - tilesBefore);
    state.ResumeTiming();
  }
  draws = static_cast<double>(drawMs.size());
  std::sort(drawMs.begin(), drawMs.end());
  worst = drawMs.empty() ? 0 : drawMs.back();
  const double iterations = static_cast<double>(state.iterations());
  state.counters["draws"] = draws / iterations;
  state.counters["tiles"] = tiles / iterations;
  state.counters["median_draw_ms"] = drawMs.empty() ? 0 : drawMs[drawMs.size() / 2];
  state.counters["worst_draw_ms"] = worst;
  state.counters["first_draw_ms"] = firstMs;
  state.counters["last_draw_ms"] = lastMs;
}

BENCHMARK(BM_RefineView)
    ->ArgNames({"scale", "dict"})
    ->ArgsProduct({{1, 2, 8, 32, 100}, {kEmpty, kSynthetic16, kShipped}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The benchmark photo as a picture with transparency: an opaque disc of radius 300 about its
// centre with a soft edge 4 pixels wide, fully transparent around it (about 70% of the
// pixels), opened from a PNG written with its alpha. Empty when the photo cannot be read.
std::unique_ptr<C_SRImagePainter> OpenPhoto(bool transparent, const PainterSettings& settings) {
  auto painter = std::make_unique<C_SRImagePainter>(settings);
  const std::string photo = std::string(ZV_SOURCE_DIR) + "/" + kBenchPhoto;
  if (!transparent)
    return painter->LoadFile(photo).Ok() ? std::move(painter) : nullptr;
  Bitmap picture = LoadPicture(photo);
  const double cx = picture.Width() / 2.0, cy = picture.Height() / 2.0;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int32_t x = 0; x < picture.Width(); ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const int a = static_cast<int>(std::clamp((302 - d) / 4, 0.0, 1.0) * 255);
      for (int k = 0; k < 3; ++k)
        row[4 * x + k] = static_cast<uint8_t>((row[4 * x + k] * a + 127) / 255);
      row[4 * x + 3] = static_cast<uint8_t>(a);
    }
  }
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("zoomvane-bench-alpha-" + std::to_string(static_cast<long>(getpid())) + ".png"))
          .string();
  WritePicture(picture, path, PictureFormat::Png, /*premultipliedAlpha=*/true);
  const bool ok = painter->LoadFile(path).Ok() && painter->HasAlpha();
  std::filesystem::remove(path);
  return ok ? std::move(painter) : nullptr;
}

// Building a picture's source as each new picture does (conversion into the planes, storing
// them in tiles, the JPEG block detector), with and without transparency: what a transparent
// picture adds is its straight colour filled in under full transparency and its alpha plane.
// Arg: transparent (0 or 1).
void BM_BuildSource(benchmark::State& state) {
  const auto painter = OpenPhoto(state.range(0) != 0, {});
  if (!painter) {
    state.SkipWithError("the benchmark photo cannot be read");
    return;
  }
  for (auto _ : state)
    painter->RebuildSource();
  state.counters["megapixels"] = painter->GetBounds().right * painter->GetBounds().bottom / 1e6;
}

BENCHMARK(BM_BuildSource)->ArgName("transparent")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Magnifying the middle 1024 x 768 of the photo 4x with SR.dic as the batch tool does, from
// empty layers: every tile computed on a pool of all the machine's threads, then the pixels
// composed; with transparency a fourth chain of layers and the colour premultiplied by the
// magnified alpha. Arg: transparent (0 or 1).
void BM_MagnifyCentre(benchmark::State& state) {
  PainterSettings settings;
  settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
  const auto painter = OpenPhoto(state.range(0) != 0, settings);
  if (!painter) {
    state.SkipWithError("the benchmark photo or data/SR.dic cannot be read");
    return;
  }
  WorkerPool pool(WorkerPool::HardwareThreads());
  const RectD b = painter->GetBounds();
  // The rectangle in level-2 pixels: 4 times the source's middle 1024 x 768.
  const int32_t x0 = 4 * (static_cast<int32_t>(b.right) / 2 - 512);
  const int32_t y0 = 4 * (static_cast<int32_t>(b.bottom) / 2 - 384);
  const int32_t x1 = x0 + 4096, y1 = y0 + 3072;
  Bitmap target(4096, 3072);
  for (auto _ : state) {
    state.PauseTiming();
    painter->ApplyNoiseMode();  // empty layers
    state.ResumeTiming();
    painter->Prefetch(2, x0, y0, x1, y1, pool);
    if (painter->ComposeLevel(2, x0, y0, x1, y1, target, 0, 0, pool) != Status::Done)
      state.SkipWithError("tiles missing after the prefetch");
  }
}

BENCHMARK(BM_MagnifyCentre)
    ->ArgName("transparent")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
