// The super-resolution painter driven the way the window drives it: a 632 x 476 view centred
// on the benchmark photo at a given scale, one preview pass, then full passes (Draw, and the
// preview again while Draw returns 2) until Draw returns 0. Each benchmark iteration starts
// from empty layers and refines to a finished picture.
//
// Reported per refinement: the Draw calls needed, the tiles computed, the median and worst
// time of a single Draw (the worst one decides whether the window stays responsive), and the
// total time to the finished picture (the benchmark's own time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"
#include "platform/Memory.h"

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

}  // namespace
