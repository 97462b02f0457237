// A long viewing session: random drags and zoom steps over the benchmark photo at scales up
// to 100, each followed by full passes until the view is complete, as the window's timer runs
// them. Reports the passes, the tiles computed and evicted, the peak memory of the tiles, and
// the process's peak resident memory, for a given cap on the tiles' memory. Peak memory must
// level off under the cap plus the bitmaps, however long the session.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <random>
#include <string>

#include "bench/BenchSupport.h"
#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"

namespace {

constexpr int32_t kClientWidth = 632;
constexpr int32_t kClientHeight = 476;

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Args: steps of the session, cap on the tiles' memory in MiB, dictionary (0 empty, 1 synthetic
// depth-16 tree).
void BM_Session(benchmark::State& state) {
  C_SRImagePainter painter;  // no dictionary
  painter.SetTileMemoryCap(state.range(1) << 20);
  if (state.range(2) == 1) {
    painter.superResolution.SetDictionary(DictionaryHeader(), MakeBalancedTree(16));
  }
  painter.LoadFile(std::string(ZV_SOURCE_DIR) + "/" + kBenchPhoto);
  const RectD bounds = painter.GetBounds();
  Bitmap window(kClientWidth, kClientHeight);
  std::mt19937 rng(2024);
  const double scales[] = {1, 2, 4.5, 8, 16, 32, 48, 64, 80, 100};

  double passes = 0, steps = 0;
  for (auto _ : state) {
    double scale = 8;
    double centreX = bounds.right / 2, centreY = bounds.bottom / 2;  // picture point in view centre
    for (int64_t step = 0; step < state.range(0); ++step) {
      if (rng() % 3 == 0) {
        scale = scales[rng() % std::size(scales)];
      } else {  // a drag of up to half a window
        centreX += (static_cast<int>(rng() % 633) - 316) / scale;
        centreY += (static_cast<int>(rng() % 477) - 238) / scale;
        centreX = std::fmin(std::fmax(centreX, 0), bounds.right);
        centreY = std::fmin(std::fmax(centreY, 0), bounds.bottom);
      }
      const int32_t offsetX = static_cast<int32_t>(centreX * scale) - kClientWidth / 2;
      const int32_t offsetY = static_cast<int32_t>(centreY * scale) - kClientHeight / 2;
      double l = offsetX, t = offsetY, r = offsetX + kClientWidth, b = offsetY + kClientHeight;
      l = std::fmax(l, 0), t = std::fmax(t, 0);
      r = std::fmin(r, std::ceil(bounds.right * scale));
      b = std::fmin(b, std::ceil(bounds.bottom * scale));
      const TRect dest = {static_cast<int32_t>(l) - offsetX, static_cast<int32_t>(t) - offsetY,
                          static_cast<int32_t>(r) - offsetX, static_cast<int32_t>(b) - offsetY};
      const double k = 1 / scale;
      while (painter.Draw(l * k, t * k, r * k, b * k, window.GetCanvas(), dest) == Status::Unfinished)
        ++passes;
      ++passes;
      ++steps;
    }
  }
  state.counters["steps"] = steps;
  state.counters["passes"] = passes;
  state.counters["tiles_computed"] =
      static_cast<double>(painter.tilePool.Tiles() + painter.tilePool.Evicted());
  state.counters["tiles_evicted"] = static_cast<double>(painter.tilePool.Evicted());
  state.counters["tile_peak_MiB"] = painter.tilePool.PeakBytes() / 1048576.0;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

BENCHMARK(BM_Session)
    ->ArgNames({"steps", "cap_MiB", "dict"})
    ->Args({400, 64, 0})
    ->Args({400, 1024, 0})
    ->Args({400, 64, 1})
    ->Args({2000, 1024, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
