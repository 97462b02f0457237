// The 2x super-resolution step (CSuperResolution::Upscale2x) per tile, as an SR layer computes
// it: a 40x40 parent rectangle cut on the layers' 32-sample grid, margin 8, warm scratch planes.
//
// Two sets of tiles:
//   textured  the held-out photos at native resolution (scripts/fetch-training.sh puts them in
//             training/validate): foliage, fur, faces, fabric, text; where the patch step
//             works hardest. At most 512 tiles per photo, spread evenly over it.
//   smooth    the benchmark photo of cups in data/, where few patches pass the threshold.
// Luminance tiles and colour-difference tiles (Cr and Cb together) are timed apart. Trees: the
// shipped SR.dic and Fast.dic, a synthetic balanced tree of depth 16 (131,071 nodes), and the
// empty tree (interpolation alone). Each iteration is one pass over the whole set; the figure
// is CPU time per tile (per_tile). The straightforward reference step on the same tiles is
// the yardstick: compare ratios, the machine is shared. Add --benchmark_repetitions=7 for the
// best of seven passes (the `min` row).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "pyramid/SRLayer.h"
#include "sr/LeafMaps.h"
#include "sr/SuperResolution.h"

namespace {

namespace fs = std::filesystem;

struct TileSet {
  std::vector<Array2D<int>> luma;    // Y
  std::vector<Array2D<int>> chroma;  // Cr and Cb
  std::string error;                 // why the set is empty
};

constexpr int kTileSide = 40;  // 32 samples of the parent level plus SRMargin on each side
// The same for the back-projected Best step: SRBackProjectedMargin on each side.
constexpr int kBackProjectedSide = 32 + 2 * SRBackProjectedMargin;
constexpr int kGrid = 32;  // the layers' parent rectangles start on this grid
constexpr int kMostTilesPerPhoto = 512;

// The side x side tiles of one picture on the SR grid, every step-th grid position in each
// direction with step the smallest that keeps the picture's share at most kMostTilesPerPhoto.
void CutTiles(const std::string& path, TileSet& set, int side = kTileSide) {
  const PicturePlanes photo = LoadPicturePlanes(path);
  const int across = (photo.y.width - side) / kGrid + 1;
  const int down = (photo.y.height - side) / kGrid + 1;
  int step = 1;
  while ((across + step - 1) / step * ((down + step - 1) / step) > kMostTilesPerPhoto)
    ++step;
  const Array2D<int>* planes[3] = {&photo.y, &photo.cr, &photo.cb};
  for (int ty = 0; ty < down; ty += step)
    for (int tx = 0; tx < across; tx += step)
      for (int p = 0; p < 3; ++p) {
        Array2D<int> tile;
        tile.SetSize(side, side);
        tile.Blit(*planes[p], -tx * kGrid, -ty * kGrid);
        (p == 0 ? set.luma : set.chroma).push_back(std::move(tile));
      }
}

const TileSet& Textured(int side = kTileSide) {
  static TileSet sets[2];
  static bool cut[2] = {false, false};
  const int k = side == kTileSide ? 0 : 1;
  if (cut[k])
    return sets[k];
  cut[k] = true;
  sets[k] = [side] {
    TileSet t;
    const fs::path folder = ZV_SOURCE_DIR "/training/validate";
    if (!fs::is_directory(folder)) {
      t.error = "training/validate is missing: run scripts/fetch-training.sh for the textured set";
      return t;
    }
    std::vector<fs::path> photos;
    for (const auto& entry : fs::directory_iterator(folder))
      photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());
    try {
      for (const fs::path& photo : photos)
        CutTiles(photo.string(), t, side);
    } catch (const std::exception& e) {
      t.error = e.what();
    }
    if (t.luma.empty() && t.error.empty())
      t.error = "no pictures in training/validate";
    return t;
  }();
  return sets[k];
}

const TileSet& Smooth() {
  static const TileSet set = [] {
    TileSet t;
    try {
      CutTiles(kBenchPhoto, t);
    } catch (const std::exception& e) {
      t.error = e.what();
    }
    return t;
  }();
  return set;
}

// SrMaps and FastMaps: the dictionary with its maps (SR.maps, Fast.maps), as the painter loads it.
enum class Tree { Empty, SrDic, FastDic, Deep16, SrBest, SrMaps, FastMaps };

// One engine per tree for the whole run: the deep tree takes a while to build.
CSuperResolution* Engine(Tree tree, std::string& error) {
  static std::unique_ptr<CSuperResolution> engines[7];
  auto& engine = engines[static_cast<int>(tree)];
  if (engine != nullptr)
    return engine.get();
  auto made = std::make_unique<CSuperResolution>();
  switch (tree) {
    case Tree::Empty:
      break;
    case Tree::SrDic:
    case Tree::FastDic:
    case Tree::SrBest:
    case Tree::SrMaps:
    case Tree::FastMaps: {
      const bool sr = tree == Tree::SrDic || tree == Tree::SrMaps;
      const char* name = sr                     ? "SR.dic"
                         : tree == Tree::SrBest ? "SR.best"
                                                : "Fast.dic";
      const std::string path = std::string(ZV_SOURCE_DIR "/data/") + name;
      if (made->LoadDictionary(path) != Status::Done) {
        error = std::string("data/") + name + " is missing";
        return nullptr;
      }
      if ((tree == Tree::SrMaps || tree == Tree::FastMaps) &&
          made->LoadLeafMaps(LeafMapsPath(path)) != Status::Done) {
        error = "the maps of data/" + std::string(name) + " are missing";
        return nullptr;
      }
      break;
    }
    case Tree::Deep16:
      made->SetDictionary(DictionaryHeader(), MakeBalancedTree(16));
      break;
  }
  engine = std::move(made);
  return engine.get();
}

// Args: set (0 textured, 1 smooth), plane (0 luminance, 1 colour difference), step (0 the
// optimised one with margin 8, as the layers call it; 1 the straightforward reference).
void Upscale2xTiles(benchmark::State& state, Tree tree) {
  const TileSet& set = state.range(0) == 0 ? Textured() : Smooth();
  if (!set.error.empty())
    return state.SkipWithError(set.error.c_str());
  std::string error;
  CSuperResolution* engine = Engine(tree, error);
  if (engine == nullptr)
    return state.SkipWithError(error.c_str());
  const auto& tiles = state.range(1) == 0 ? set.luma : set.chroma;
  const bool reference = state.range(2) == 1;
  Array2D<int> out;
  for (auto _ : state) {
    for (const Array2D<int>& tile : tiles) {
      if (reference)
        engine->Upscale2xReference(tile, out);
      else
        engine->Upscale2x(tile, out, 8);
      benchmark::DoNotOptimize(out.data);
      benchmark::ClobberMemory();
    }
  }
  const auto count = static_cast<double>(tiles.size());
  state.counters["tiles"] = count;
  // Seconds per tile, printed with a unit prefix (u: microseconds).
  state.counters["per_tile"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(state.range(0) == 0 ? "textured " : "smooth ") +
                 (state.range(1) == 0 ? "Y" : "CrCb") + (reference ? " reference" : ""));
}

// The optimised step with SR.dic on the textured set at each instruction-set level the
// processor has. Args: plane (0 luminance, 1 colour difference), level (0 portable, 1 AVX2,
// 2 AVX-512).
void Upscale2xLevels(benchmark::State& state) {
  const TileSet& set = Textured();
  if (!set.error.empty())
    return state.SkipWithError(set.error.c_str());
  std::string error;
  CSuperResolution* engine = Engine(Tree::SrDic, error);
  if (engine == nullptr)
    return state.SkipWithError(error.c_str());
  const auto level = static_cast<simd::Level>(state.range(1));
  if (!simd::Supported(level))
    return state.SkipWithError("not supported here");
  const auto& tiles = state.range(0) == 0 ? set.luma : set.chroma;
  Array2D<int> out;
  engine->level = level;
  for (auto _ : state) {
    for (const Array2D<int>& tile : tiles) {
      engine->Upscale2x(tile, out, 8);
      benchmark::DoNotOptimize(out.data);
      benchmark::ClobberMemory();
    }
  }
  engine->level = simd::Best();
  state.counters["per_tile"] = benchmark::Counter(
      static_cast<double>(tiles.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string("textured ") + (state.range(0) == 0 ? "Y " : "CrCb ") +
                 simd::Name(level));
}
BENCHMARK(Upscale2xLevels)
    ->ArgNames({"plane", "level"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

// The queries the step searches the tree with for the textured luminance tiles: the normalised
// residual of every patch above SR.dic's threshold that reaches the kept centre of its tile.
const std::vector<int32_t>& TexturedQueries() {
  static const std::vector<int32_t> queries = [] {
    std::vector<int32_t> q;
    const TileSet& set = Textured();
    BiCubic2x2 interpolator;
    Array2D<int> interp;
    const int32_t threshold = ScaledEnergyThreshold(10.0f);
    for (const Array2D<int>& tile : set.luma) {
      interpolator.Interpolate2xReference(tile, interp);
      for (int32_t y = 6; y <= 70; y += 2)
        for (int32_t x = 6; x <= 70; x += 2) {
          int32_t patch[16];
          ExtractResidual(interp, tile, x, y, patch);
          const int32_t e = PatchEnergy(patch);
          if (e <= threshold || e == 0)
            continue;
          NormalizePatch(patch, e);
          q.insert(q.end(), patch, patch + 16);
        }
    }
    return q;
  }();
  return queries;
}

// The tree search alone on those queries, as the step calls it (a tile's queries at a time),
// per search. Args: tree (0 SR.dic, 1 Fast.dic, 2 the depth-16 tree), level.
void TreeSearch(benchmark::State& state) {
  const TileSet& set = Textured();
  if (!set.error.empty())
    return state.SkipWithError(set.error.c_str());
  const Tree trees[] = {Tree::SrDic, Tree::FastDic, Tree::Deep16};
  std::string error;
  CSuperResolution* engine = Engine(trees[state.range(0)], error);
  if (engine == nullptr)
    return state.SkipWithError(error.c_str());
  const auto level = static_cast<simd::Level>(state.range(1));
  if (!simd::Supported(level))
    return state.SkipWithError("not supported here");
  FlatTree index;
  index.Build(engine->Tree().Root());
  const std::vector<int32_t>& queries = TexturedQueries();
  const int count = static_cast<int>(queries.size() / 16);
  constexpr int kPerTile = 228;  // about a textured luminance tile's searches
  std::vector<const int32_t*> results(kPerTile);
  for (auto _ : state) {
    for (int first = 0; first < count; first += kPerTile) {
      const int n = std::min(kPerTile, count - first);
      index.Search(queries.data() + 16 * static_cast<std::size_t>(first), n, results.data(), level);
      benchmark::DoNotOptimize(results.data());
    }
  }
  state.counters["per_search"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(simd::Name(level));
}
BENCHMARK(TreeSearch)
    ->ArgNames({"tree", "level"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// Normal against Best quality: the step, its self-ensemble (eight steps turned back and
// averaged) as the Best layers above level 1 call it, and the back-projected ensemble of
// Best's level 1, with SR.dic on the textured set, as the layers call them (margin 8 on 40x40
// tiles; the back-projected step margin 28 on 60x60 tiles, its wider parent rectangles); and
// the self-ensemble with SR.dic's companion SR.best, which those layers above level 1 use.
// Args: plane (0 luminance, 1 colour difference), quality (0 Normal, 1 Best ensemble, 2 Best
// back-projected, 3 Best ensemble with SR.best).
void QualityTiles(benchmark::State& state) {
  const int quality = static_cast<int>(state.range(1));
  const TileSet& set = Textured(quality == 2 ? kBackProjectedSide : kTileSide);
  if (!set.error.empty())
    return state.SkipWithError(set.error.c_str());
  std::string error;
  CSuperResolution* engine = Engine(quality == 3 ? Tree::SrBest : Tree::SrDic, error);
  if (engine == nullptr)
    return state.SkipWithError(error.c_str());
  const auto& tiles = state.range(0) == 0 ? set.luma : set.chroma;
  CSuperResolution::EnsembleWorkspace work;
  Array2D<int> out;
  for (auto _ : state) {
    for (const Array2D<int>& tile : tiles) {
      if (quality == 2)
        std::as_const(*engine).Upscale2xBackProjected(tile, out, kBackProjectedSide - 32, work);
      else if (quality == 1 || quality == 3)
        std::as_const(*engine).Upscale2xEnsemble(tile, out, 8, work);
      else
        std::as_const(*engine).Upscale2x(tile, out, 8, work.step);
      benchmark::DoNotOptimize(out.data);
      benchmark::ClobberMemory();
    }
  }
  state.counters["per_tile"] = benchmark::Counter(
      static_cast<double>(tiles.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  const char* names[] = {"Normal", "Best", "Best back-projected", "Best with SR.best"};
  state.SetLabel(std::string("textured ") + (state.range(0) == 0 ? "Y " : "CrCb ") +
                 names[quality]);
}
BENCHMARK(QualityTiles)
    ->ArgNames({"plane", "quality"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

double Smallest(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

#define ZV_TILE_BENCH(name, tree)               \
  BENCHMARK_CAPTURE(Upscale2xTiles, name, tree) \
      ->ArgNames({"set", "plane", "reference"}) \
      ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})   \
      ->ComputeStatistics("min", Smallest)      \
      ->Unit(benchmark::kMillisecond)

ZV_TILE_BENCH(SR_dic, Tree::SrDic);
ZV_TILE_BENCH(SR_dic_maps, Tree::SrMaps);
ZV_TILE_BENCH(Fast_dic, Tree::FastDic);
ZV_TILE_BENCH(Fast_dic_maps, Tree::FastMaps);
ZV_TILE_BENCH(deep16, Tree::Deep16);
ZV_TILE_BENCH(empty, Tree::Empty);

}  // namespace
