// The 2x step on one tile: a 40x40 input (a 32x32 tile's worth of the level below plus a
// margin of 4) doubled to 80x80, warm scratch planes, natural photo content.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/BenchSupport.h"
#include "sr/SuperResolution.h"

namespace {

// 40x40 tiles cut from a real photo; cycling through them keeps the branch predictor honest.
const std::vector<Array2D<int>>& Tiles(int channel) {
  static const auto tiles = [] {
    PicturePlanes planes = LoadPicturePlanes(kBenchPhoto, 0, 0, 1280, 800);
    std::vector<std::vector<Array2D<int>>> byChannel(3);
    const Array2D<int>* source[3] = {&planes.y, &planes.cr, &planes.cb};
    for (int c = 0; c < 3; ++c)
      for (int ty = 0; ty + 40 <= 800; ty += 96)
        for (int tx = 0; tx + 40 <= 1280; tx += 96) {
          Array2D<int> tile;
          tile.SetSize(40, 40);
          for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
              tile.rows[y][x] = source[c]->rows[ty + y][tx + x];
          byChannel[c].push_back(std::move(tile));
        }
    return byChannel;
  }();
  return tiles[channel];
}

// Arg: instruction-set level (0 portable, 1 AVX2, 2 AVX-512), or 3 for the straightforward
// reference form.
void BM_Interpolate2x(benchmark::State& state) {
  const auto& tiles = Tiles(0);
  const bool reference = state.range(0) == 3;
  BiCubic2x2 interpolator;
  if (!reference) {
    interpolator.level = static_cast<simd::Level>(state.range(0));
    if (!simd::Supported(interpolator.level))
      return state.SkipWithError("not supported here");
  }
  Array2D<int> out;
  std::size_t i = 0;
  for (auto _ : state) {
    const Array2D<int>& tile = tiles[i++ % tiles.size()];
    if (reference)
      interpolator.Interpolate2xReference(tile, out);
    else
      interpolator.Interpolate2x(tile, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Interpolate2x)->ArgName("level")->DenseRange(0, 3);

// Arg 0: channel (0 luminance, 1 red difference); arg 1: tree depth (0 = no tree); arg 2: the
// margin of samples the caller discards (8 in the SR layers, 0 for the whole result); arg 3:
// 1 for the straightforward reference step (whole result).
void BM_Upscale2x(benchmark::State& state) {
  const auto& tiles = Tiles(static_cast<int>(state.range(0)));
  CSuperResolution sr;
  if (state.range(1) > 0) {
    // The search index is laid out here, outside the timing.
    sr.SetDictionary(DictionaryHeader(), MakeBalancedTree(static_cast<int>(state.range(1))));
  }
  Array2D<int> out;
  std::size_t i = 0;
  for (auto _ : state) {
    const Array2D<int>& tile = tiles[i++ % tiles.size()];
    if (state.range(3) == 1)
      sr.Upscale2xReference(tile, out);
    else
      sr.Upscale2x(tile, out, static_cast<int32_t>(state.range(2)));
    benchmark::DoNotOptimize(out.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Upscale2x)
    ->ArgNames({"channel", "depth", "margin", "reference"})
    ->ArgsProduct({{0, 1}, {0, 16}, {0, 8}, {0}})
    ->Args({0, 16, 0, 1})
    ->Args({1, 16, 0, 1});

}  // namespace
