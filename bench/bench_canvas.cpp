// The lazy tile pyramid over a natural picture: how fast its levels are computed and what the
// tiles cost in memory.
//
// The picture is the 512x512 luma crop from the centre of the benchmark photo, padded by 5 and
// stored at (-5, -5) as the painter stores its planes. Over it sit one NRLayer and three
// SRLayers, as in one colour channel of the painter. Every area is read in 512x512 requests,
// each repeated while the layer's budget runs out, as the window's refinement passes do.
//
// Memory is counted by replacing the global allocation functions: every block's usable size
// (what the allocator really hands out) is added to the bytes in use, and the peak is kept.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"
#include "imaging/DenoiseTV.h"
#include "pyramid/NRLayer.h"
#include "pyramid/SRLayer.h"
#include "sr/SuperResolution.h"

// ---- Counting allocator ------------------------------------------------------------------

namespace {

std::atomic<int64_t> bytesInUse{0};
std::atomic<int64_t> peakBytes{0};

void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr)
    throw std::bad_alloc();
  const int64_t now = bytesInUse += static_cast<int64_t>(malloc_usable_size(p));
  if (now > peakBytes.load(std::memory_order_relaxed))
    peakBytes.store(now, std::memory_order_relaxed);
  return p;
}

void CountedFree(void* p) {
  if (p == nullptr)
    return;
  bytesInUse -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

// Resets the peak to the present level and returns that level.
int64_t StartPeak() {
  const int64_t now = bytesInUse.load();
  peakBytes.store(now);
  return now;
}

}  // namespace

void* operator new(std::size_t size) {
  return CountedAlloc(size);
}
void* operator new[](std::size_t size) {
  return CountedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

// ---- The picture and the pyramid ----------------------------------------------------------

namespace {

constexpr int32_t kSide = 512;     // picture side in samples
constexpr int32_t kBorder = 5;     // replicated border around the stored picture
constexpr int32_t kRequest = 512;  // side of one read request, in level samples
constexpr int32_t kLevels = 3;

// The 512x512 centre crop of the photo's luma plane.
const Array2D<int>& PhotoLuma() {
  static const Array2D<int> luma = [] {
    PicturePlanes planes =
        LoadPicturePlanes(kBenchPhoto, (1280 - kSide) / 2, (800 - kSide) / 2, kSide, kSide);
    return std::move(planes.y);
  }();
  return luma;
}

// One colour channel of the painter: the source canvas and its chain of layers.
struct Pyramid {
  explicit Pyramid(bool noiseReduction, int treeDepth) {
    if (treeDepth >= 0) {
      // Random keys and values: the search costs what a trained tree of that depth costs.
      engine.SetDictionary(DictionaryHeader(), MakeBalancedTree(treeDepth));
    }
    params.strength = noiseReduction ? 8 : 0;
    Array2D<int> padded;
    PadEdges(padded, PhotoLuma(), kBorder, kBorder, kBorder, kBorder);
    source.Store(padded, -kBorder, -kBorder);
    layers.push_back(std::make_unique<NRLayer>(&source, &params));
    for (int32_t k = 1; k <= kLevels; ++k)
      layers.push_back(std::make_unique<SRLayer>(layers.back().get(), &engine));
  }

  // Reads the whole picture at level k, request by request, until every request returns 0.
  void ComputeLevel(int32_t k) {
    const int32_t side = kSide << k;
    Array2D<int> plane;
    plane.SetSize(kRequest, kRequest);
    for (int32_t y = 0; y < side; y += kRequest) {
      for (int32_t x = 0; x < side; x += kRequest) {
        Status code;
        while ((code = layers[k]->Fetch(plane, x, y)) == Status::Unfinished) {
        }
        if (code != Status::Done)
          throw std::runtime_error("a layer failed");
      }
    }
    benchmark::DoNotOptimize(plane.data);
  }

  int64_t Tiles(int32_t fromLevel, int32_t toLevel) const {
    int64_t n = 0;
    for (int32_t k = fromLevel; k <= toLevel; ++k)
      n += layers[k]->TileCount();
    return n;
  }

  CSuperResolution engine;
  TVParams params;
  VirtualMegaCanvas source;
  std::vector<std::unique_ptr<VirtualMegaCanvas>> layers;  // level 0 (NR) to kLevels
};

const char* TreeName(int depth) {
  return depth < 0 ? "empty tree" : "synthetic tree";
}

// Level k of the picture from empty layers: the level's own tiles and every lower tile they
// need. "tiles/s" counts the level's tiles, "all_tiles/s" every tile computed; the peak heap
// growth of the run is divided by all tiles computed.
void BM_LevelFromEmpty(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  const bool nr = state.range(1) != 0;
  const auto depth = static_cast<int>(state.range(2));
  Pyramid pyramid(nr, depth);
  int64_t levelTiles = 0;
  int64_t allTiles = 0;
  double peakPerTile = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& layer : pyramid.layers)
      layer->Clear();
    const int64_t before = StartPeak();
    state.ResumeTiming();
    pyramid.ComputeLevel(level);
    state.PauseTiming();
    levelTiles += pyramid.Tiles(level, level);
    allTiles += pyramid.Tiles(0, level);
    peakPerTile = static_cast<double>(peakBytes.load() - before) /
                  static_cast<double>(pyramid.Tiles(0, level));
    state.ResumeTiming();
  }
  state.counters["tiles/s"] =
      benchmark::Counter(static_cast<double>(levelTiles), benchmark::Counter::kIsRate);
  state.counters["all_tiles/s"] =
      benchmark::Counter(static_cast<double>(allTiles), benchmark::Counter::kIsRate);
  state.counters["peak_bytes/tile"] = peakPerTile;
  state.SetLabel(std::string(nr ? "NR on, " : "NR off, ") + TreeName(depth));
}

// One level alone: the levels below are already computed, so this is the cost of the level's
// own tiles (level 0 is the NR layer over the source canvas).
void BM_LevelOnly(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  const bool nr = state.range(1) != 0;
  const auto depth = static_cast<int>(state.range(2));
  Pyramid pyramid(nr, depth);
  pyramid.ComputeLevel(level);
  int64_t tiles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pyramid.layers[level]->Clear();
    state.ResumeTiming();
    pyramid.ComputeLevel(level);
    tiles += pyramid.layers[level]->TileCount();
  }
  state.counters["tiles/s"] =
      benchmark::Counter(static_cast<double>(tiles), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(nr ? "NR on, " : "NR off, ") + TreeName(depth));
}

// One NR tile's filtering alone: a 74x74 window of the photo, strength 8, 6 iterations.
void BM_DenoiseTile(benchmark::State& state) {
  Array2D<int> window;
  window.SetSize(2 * NRMargin + 64, 2 * NRMargin + 64);
  window.Fill(0).Blit(PhotoLuma(), -200, -200);
  TVParams params;
  Array2D<int> out;
  for (auto _ : state) {
    DenoiseTV(params, window, out);
    benchmark::DoNotOptimize(out.data);
  }
  state.counters["tiles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Heap bytes of a base canvas holding one tile, and holding 10,000 tiles in a 100 x 100 block
// (the grids above the tiles are allocated whole: the Region alone is 65,536 pointers).
void BM_CanvasMemory(benchmark::State& state) {
  Array2D<int> strip;
  strip.SetSize(100 * 64, 64);
  for (auto _ : state) {
    VirtualMegaCanvas canvas;
    canvas.budget = 100;
    int64_t before = bytesInUse.load();
    Array2D<int> one;
    one.SetSize(1, 1);
    before = bytesInUse.load();
    canvas.Fetch(one, 0, 0);
    state.counters["bytes_1_tile"] = static_cast<double>(bytesInUse.load() - before);
    for (int32_t row = 0; row < 100; ++row)
      canvas.Fetch(strip, 0, row * 64);
    const auto total = static_cast<double>(bytesInUse.load() - before);
    state.counters["tiles"] = static_cast<double>(canvas.TileCount());
    state.counters["bytes_10000_tiles"] = total;
    state.counters["bytes/tile"] = total / static_cast<double>(canvas.TileCount());
  }
}

void LevelArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "nr", "tree"});
  for (int depth : {-1, 16})
    for (int nr : {0, 1})
      for (int level = 1; level <= kLevels; ++level)
        b->Args({level, nr, depth});
}

void LevelOnlyArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"level", "nr", "tree"});
  for (int nr : {0, 1})
    b->Args({0, nr, -1});
  // The SR levels over a noise-reduced level 0 too: the smoother plane has fewer patches
  // above the dictionary's energy threshold.
  for (int nr : {0, 1})
    for (int level = 1; level <= kLevels; ++level)
      b->Args({level, nr, -1});
  for (int level = 1; level <= kLevels; ++level)
    b->Args({level, 0, 16});
}

}  // namespace

BENCHMARK(BM_LevelFromEmpty)->Apply(LevelArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LevelOnly)->Apply(LevelOnlyArgs)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DenoiseTile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanvasMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Clearing the layers between iterations frees some 90 MB at once, which the allocator would
  // hand back to the system, so every run from empty layers would fault in fresh pages again:
  // that measured about 65% more CPU time for level 3 with noise reduction off (756 ms against
  // 460 ms). Keep the memory in the process so the runs measure the tile computations.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
