// One 40x40 tile through the 2x super-resolution step (CSuperResolution::Upscale2x), warm
// scratch planes, as an SR layer computes it: natural content from the benchmark photo, on the
// luminance plane and on a colour-difference plane, with each shipped dictionary against the
// empty one (interpolation alone). The tiles are every 40x40 parent rectangle on the layers'
// 32-sample grid, taken in turn.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "sr/SuperResolution.h"

namespace {

struct Tiles {
  std::vector<Array2D<int>> planes[3];  // Y, Cr, Cb
  std::string error;
};

const Tiles& PhotoTiles() {
  static const Tiles tiles = [] {
    Tiles t;
    PicturePlanes photo;
    try {
      photo = LoadPicturePlanes(kBenchPhoto, 0, 0, 1280, 800);
    } catch (const std::exception& e) {
      t.error = e.what();
      return t;
    }
    const Array2D<int>* sources[3] = {&photo.y, &photo.cr, &photo.cb};
    for (int p = 0; p < 3; ++p)
      for (int top = 0; top + 40 <= photo.y.height; top += 32)
        for (int left = 0; left + 40 <= photo.y.width; left += 32) {
          Array2D<int> tile;
          tile.SetSize(40, 40);
          tile.Blit(*sources[p], -left, -top);
          t.planes[p].push_back(std::move(tile));
        }
    return t;
  }();
  return tiles;
}

// range(0): plane (0 Y, 1 Cr, 2 Cb); range(1): the margin the caller discards (0 the whole
// result; 8 as the SR layers call it: only patches reaching the kept centre are searched);
// range(2): 1 for the straightforward reference step. The dictionary name is the
// benchmark's argument.
void Upscale2xTile(benchmark::State& state, const char* dictionary) {
  const Tiles& tiles = PhotoTiles();
  if (!tiles.error.empty()) {
    state.SkipWithError(tiles.error.c_str());
    return;
  }
  CSuperResolution engine;
  if (dictionary != nullptr &&
      engine.LoadDictionary(std::string(ZV_SOURCE_DIR "/data/") + dictionary) != Status::Done) {
    state.SkipWithError("dictionary missing");
    return;
  }
  const auto& planes = tiles.planes[state.range(0)];
  Array2D<int> out;
  std::size_t next = 0;
  for (auto _ : state) {
    if (state.range(2) == 1)
      engine.Upscale2xReference(planes[next], out);
    else
      engine.Upscale2x(planes[next], out, static_cast<int32_t>(state.range(1)));
    benchmark::DoNotOptimize(out.data);
    next = (next + 1) % planes.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "Y" : state.range(0) == 1 ? "Cr" : "Cb");
}

BENCHMARK_CAPTURE(Upscale2xTile, empty, nullptr)
    ->ArgNames({"plane", "margin", "reference"})
    ->ArgsProduct({{0, 1}, {0, 8}, {0}});
BENCHMARK_CAPTURE(Upscale2xTile, SR_dic, "SR.dic")
    ->ArgNames({"plane", "margin", "reference"})
    ->ArgsProduct({{0, 1}, {0, 8}, {0}})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1});
BENCHMARK_CAPTURE(Upscale2xTile, Fast_dic, "Fast.dic")
    ->ArgNames({"plane", "margin", "reference"})
    ->ArgsProduct({{0, 1}, {0, 8}, {0}});

}  // namespace
