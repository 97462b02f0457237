// zoomvane-train: learns a dictionary file from a folder of high-resolution pictures.
//
//   zoomvane-train [options] PICTURE_FOLDER OUTPUT.dic
//
// Every picture is first halved once (so that the compression artefacts of the originals do
// not pass for detail) and further until its longer side is at most --max-side, then degraded
// by another antialiased 2x downscale to make the training pairs.
//
// With --cascade DICT it trains the companion that Best quality uses for its steps above the
// first (the painter looks for it beside DICT, as DICT's name with ".best" for ".dic"). Those
// steps magnify Best's first step rather than a measured picture, so their pairs are made
// that way: each truth shrunk to a quarter and magnified by DICT's back-projected step.
//
// With --level K --chain DICT it trains the dictionary for level K (2 to 6) of Normal
// quality's pyramid, which magnifies what the levels below made rather than a measured
// picture: each truth is shrunk by 2^K and magnified by levels 1 to K - 1 (DICT at level 1,
// above it DICT's level files NAME.levelN where they exist, else DICT), and the truth stays
// the picture itself, sharp at the level's scale. Write it beside DICT as NAME.levelK.
//
// With --maps DICT it fits linear maps for DICT's nodes instead (tools/train/LeafMapFit.h) on
// the same pictures and writes them to OUTPUT; the engine reads them beside DICT as NAME.maps.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/WorkerPool.h"
#include "sr/LeafMaps.h"
#include "sr/LevelDictionaries.h"
#include "tools/support/PictureFile.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"
#include "tools/train/LeafMapFit.h"
#include "tools/train/Trainer.h"

namespace {

const char kUsage[] =
    "usage: zoomvane-train [options] PICTURE_FOLDER OUTPUT.dic\n"
    "  --depth N        deepest leaf level (default 13)\n"
    "  --min-leaf N     fewest training patches per node (default 64)\n"
    "  --threshold T    energy threshold written to the header (default 10)\n"
    "  --halve N        halve every picture at least N times first (default 1)\n"
    "  --max-side N     and then until its longer side is at most N (default 1600)\n"
    "  --iterations N   Lloyd iterations per split (default 10)\n"
    "  --key-weight P   weigh patches by their residual norm^P when clustering (default 2)\n"
    "  --shrinkage W    pull of the cluster value on node values (default 0)\n"
    "  --scales N       also train on each picture halved again, N scales in all (default 2)\n"
    "  --refit N        refit the values jointly over overlapping patches, N passes (default 4)\n"
    "  --damping D      share of each refit step taken (default 0.5)\n"
    "  --gain G         multiply every value by G once fitted (default 1): steeper edges\n"
    "                   for a little of the fit, where the chain above is to stay steep\n"
    "  --cascade DICT   train Best's dictionary for the steps above the first: pairs\n"
    "                   from each picture shrunk to a quarter and magnified by Best's\n"
    "                   first step with DICT (write it beside DICT as NAME.best)\n"
    "  --level K        train the dictionary for level K (2 to 6) of Normal quality's\n"
    "                   pyramid: pairs from each picture shrunk by 2^K and magnified by\n"
    "                   the levels below (needs --chain; write it as NAME.levelK)\n"
    "  --chain DICT     the levels below: DICT at level 1, above it NAME.levelN beside\n"
    "                   DICT where it exists, else DICT\n"
    "  --steer DICT     with --level: move each truth towards DICT's own step on the\n"
    "                   level's plane, by --steer-weight A (0 to 1, default 0.5)\n"
    "  --maps DICT      fit linear maps for DICT's nodes and write them to OUTPUT (NAME.maps\n"
    "                   beside DICT), instead of training a dictionary\n"
    "  --map-shrinkage K  pull of each map towards its parent's, in patches (default 2)\n"
    "  --map-passes N   passes of the maps' fit (default 4)\n"
    "  --map-threshold T  residual norm a patch must pass to be mapped (default 0: every\n"
    "                   patch the step searches)\n"
    "  --no-symmetries  do not add flipped and transposed patches\n"
    "  --threads N      worker threads (default: one per CPU the process may run on)\n";

// Accepts text only if strtol uses all of it and the number lies in low..high. Otherwise out keeps
// its old value, so a refused option leaves its default in place.
bool ParseInt(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // end == text catches text without a number, such as "" or "abc"; *end catches a tail, as in
  // "12x". A number too big for long comes back as LONG_MAX or LONG_MIN, which the ranges used in
  // main exclude.
  if (end == text || *end != '\0' || v < low || v > high)
    return false;
  out = static_cast<int>(v);
  return true;
}

bool ParseDouble(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // The range test is written as a negated "inside" because strtod accepts "nan": every comparison
  // with NaN is false, so v < low || v > high would let it through.
  if (end == text || *end != '\0' || !(v >= low && v <= high))
    return false;
  out = v;
  return true;
}

// Loads a dictionary into engine; false, after saying so, when it cannot be read.
bool Load(CSuperResolution& engine, const std::string& path) {
  if (engine.LoadDictionary(path) == Status::Done)
    return true;
  std::fprintf(stderr, "zoomvane-train: cannot read %s\n", path.c_str());
  return false;
}

// Loads a dictionary that magnifies the training pictures as the painter does, with its maps
// beside it when it has them; false, after saying so, when either cannot be read.
bool LoadWithMaps(CSuperResolution& engine, const std::string& path) {
  if (!Load(engine, path))
    return false;
  if (std::string reason; engine.LoadLeafMapsBeside(path, &reason) != Status::Done) {
    std::fprintf(stderr, "zoomvane-train: cannot use %s: %s\n", LeafMapsPath(path).c_str(),
                 reason.c_str());
    return false;
  }
  if (engine.HasLeafMaps())
    std::fprintf(stderr, "%s magnifies with its maps %s\n", path.c_str(), LeafMapsPath(path).c_str());
  return true;
}

// A training picture's luminance y and truth, y halved as --halve and --max-side say (halvings
// times); false, after saying why, when it cannot be read.
bool ReadTrainingPicture(const std::string& path, int maxSide, int minHalvings, Array2D<int>& y,
                         Array2D<int>& truth, int& halvings) {
  std::string error;
  if (!ReadPicturePlanes(path, y, nullptr, nullptr, error)) {
    std::fprintf(stderr, "zoomvane-train: %s\n", error.c_str());
    return false;
  }
  halvings = ShrinkToMaxSide(y, maxSide, minHalvings, truth);
  return true;
}

// steady_clock cannot jump when the system time is changed, so the elapsed time does not go
// backwards.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  TrainerOptions options;
  options.threads = WorkerPool::HardwareThreads();
  int maxSide = 1600;
  int minHalvings = 1;
  int scales = 2;
  int refits = 4;
  double damping = 0.5;
  double gain = 1.0;
  std::vector<std::string> positional;
  std::string cascadePath;
  int level = 0;  // 0: the first level's dictionary
  std::string chainPath;
  std::string steerPath;
  double steerWeight = 0.5;
  std::string mapsPath;
  LeafMapOptions mapOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    bool ok = true;
    double number = 0.0;
    if (arg == "--depth" && hasValue) {
      ok = ParseInt(argv[++i], 0, 64, options.maxDepth);
    } else if (arg == "--min-leaf" && hasValue) {
      ok = ParseInt(argv[++i], 1, 1 << 30, options.minLeafPatches);
    } else if (arg == "--threshold" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 1e6, number);
      options.energyThreshold = static_cast<float>(number);
    } else if (arg == "--halve" && hasValue) {
      ok = ParseInt(argv[++i], 0, 30, minHalvings);
    } else if (arg == "--max-side" && hasValue) {
      ok = ParseInt(argv[++i], 16, 1 << 20, maxSide);
    } else if (arg == "--key-weight" && hasValue) {
      ok = ParseInt(argv[++i], 0, 4, options.keyWeight);
    } else if (arg == "--iterations" && hasValue) {
      ok = ParseInt(argv[++i], 0, 1000, options.iterations);
    } else if (arg == "--shrinkage" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 1e12, options.shrinkage);
    } else if (arg == "--threads" && hasValue) {
      ok = ParseInt(argv[++i], 1, 256, options.threads);
    } else if (arg == "--scales" && hasValue) {
      ok = ParseInt(argv[++i], 1, 8, scales);
    } else if (arg == "--refit" && hasValue) {
      ok = ParseInt(argv[++i], 0, 100, refits);
    } else if (arg == "--damping" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 2.0, damping);
    } else if (arg == "--gain" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 4.0, gain);
    } else if (arg == "--cascade" && hasValue) {
      cascadePath = argv[++i];
    } else if (arg == "--level" && hasValue) {
      ok = ParseInt(argv[++i], 2, 6, level);
    } else if (arg == "--chain" && hasValue) {
      chainPath = argv[++i];
    } else if (arg == "--steer" && hasValue) {
      steerPath = argv[++i];
    } else if (arg == "--steer-weight" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 1.0, steerWeight);
    } else if (arg == "--maps" && hasValue) {
      mapsPath = argv[++i];
    } else if (arg == "--map-shrinkage" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 1e9, mapOptions.shrinkage);
    } else if (arg == "--map-threshold" && hasValue) {
      ok = ParseDouble(argv[++i], 0.0, 1e6, number);
      mapOptions.threshold = static_cast<float>(number);
    } else if (arg == "--map-passes" && hasValue) {
      ok = ParseInt(argv[++i], 1, 100, mapOptions.passes);
    } else if (arg == "--no-symmetries") {
      options.symmetries = false;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zoomvane-train: unknown or incomplete option %s\n%s", arg.c_str(),
                   kUsage);
      return 2;
    } else {
      positional.push_back(arg);
    }
    if (!ok) {
      std::fprintf(stderr, "zoomvane-train: bad value for %s\n", arg.c_str());
      return 2;
    }
  }
  if (positional.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  if (!mapsPath.empty() && (level != 0 || !cascadePath.empty())) {
    std::fprintf(stderr, "zoomvane-train: --maps goes without --level and --cascade\n");
    return 2;
  }
  if ((level != 0) != !chainPath.empty() || (level != 0 && !cascadePath.empty())) {
    std::fprintf(stderr, "zoomvane-train: --level and --chain go together, without --cascade\n");
    return 2;
  }
  // The levels below the one trained; each engine loaded once.
  std::vector<std::unique_ptr<CSuperResolution>> chainEngines;
  for (int k = 1; k < level; ++k) {
    std::string path = k == 1 ? chainPath : LevelDictionaryPath(chainPath, k);
    if (k > 1 && !std::filesystem::exists(path))
      path = chainPath;
    auto engine = std::make_unique<CSuperResolution>();
    if (!(k == 1 ? LoadWithMaps(*engine, path) : Load(*engine, path)))
      return 1;
    std::fprintf(stderr, "level %d magnified with %s\n", k, path.c_str());
    options.chain.push_back(engine.get());
    chainEngines.push_back(std::move(engine));
  }
  if (!steerPath.empty() && level == 0) {
    std::fprintf(stderr, "zoomvane-train: --steer goes with --level\n");
    return 2;
  }
  CSuperResolution steer;
  if (!steerPath.empty()) {
    if (!Load(steer, steerPath))
      return 1;
    options.steer = &steer;
    options.steerWeight = steerWeight;
    std::fprintf(stderr, "truths moved %g of the way towards %s's step\n", steerWeight,
                 steerPath.c_str());
  }
  CSuperResolution cascade;
  if (!cascadePath.empty()) {
    if (!LoadWithMaps(cascade, cascadePath))
      return 1;
    options.cascade = &cascade;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> pictures;
  try {
    pictures = ListPictureFiles(positional[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zoomvane-train: %s\n", e.what());
    return 1;
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "zoomvane-train: no pictures in %s\n", positional[0].c_str());
    return 1;
  }

  if (!mapsPath.empty()) {
    CSuperResolution engine;
    if (!Load(engine, mapsPath))
      return 1;
    if (engine.Tree().Root() == nullptr) {
      std::fprintf(stderr, "zoomvane-train: %s has no tree to fit maps to\n", mapsPath.c_str());
      return 1;
    }
    std::vector<Array2D<int>> planes;
    for (const std::string& path : pictures) {
      Array2D<int> y, truth;
      int halvings = 0;
      if (!ReadTrainingPicture(path, maxSide, minHalvings, y, truth, halvings))
        return 1;
      planes.push_back(std::move(truth));
      for (int scale = 1; scale < scales; ++scale) {
        Array2D<int> half;
        DownscaleAntialiased(planes.back(), 2, half);
        planes.push_back(std::move(half));
      }
    }
    mapOptions.symmetries = options.symmetries;
    mapOptions.threads = options.threads;
    const LeafMaps maps = FitLeafMaps(engine, planes, mapOptions, [&](int pass) {
      std::fprintf(stderr, "maps: pass %d of %d done (%.0f s)\n", pass, mapOptions.passes,
                   Seconds(start));
    });
    std::string error;
    if (!WriteLeafMaps(maps, positional[1], error)) {
      std::fprintf(stderr, "zoomvane-train: cannot write %s: %s\n", positional[1].c_str(),
                   error.c_str());
      return 1;
    }
    std::printf("%s: maps for %zu nodes of %s, shift %u, energy above %d, %zu pictures; %.0f s\n",
                positional[1].c_str(), maps.NodeCount(), mapsPath.c_str(), maps.shift,
                maps.energy, pictures.size(), Seconds(start));
    return 0;
  }

  std::vector<TrainingPatch> patches;
  std::vector<Array2D<int>> planes;  // kept for refitting
  int64_t onGrid = 0;
  int64_t searched = 0;
  for (const std::string& path : pictures) {
    Array2D<int> y, truth;
    int halvings = 0;
    if (!ReadTrainingPicture(path, maxSide, minHalvings, y, truth, halvings))
      return 1;
    std::fprintf(stderr, "%s: %dx%d, halved %d time(s) to %dx%d",
                 std::filesystem::path(path).filename().c_str(), y.width, y.height, halvings,
                 truth.width, truth.height);
    for (int scale = 0; scale < scales; ++scale) {
      if (scale > 0) {
        Array2D<int> half;
        DownscaleAntialiased(truth, 2, half);
        truth = std::move(half);
      }
      const CollectStats s = CollectPatches(truth, options, patches);
      if (refits > 0)
        planes.emplace_back().CopyFrom(truth);
      onGrid += s.patches;
      searched += s.searched;
      std::fprintf(stderr, "%s %lld of %lld patches searched", scale > 0 ? "," : ":",
                   static_cast<long long>(s.searched), static_cast<long long>(s.patches));
    }
    std::fprintf(stderr, "\n");
  }
  std::fprintf(
      stderr, "%zu pictures, %lld of %lld patches searched (%.1f%%), %zu training patches\n",
      pictures.size(), static_cast<long long>(searched), static_cast<long long>(onGrid),
      onGrid > 0 ? 100.0 * static_cast<double>(searched) / static_cast<double>(onGrid) : 0.0,
      patches.size());

  BuildStats stats;
  Dictionary dictionary = BuildDictionary(patches, options, &stats, [&](double share) {
    std::fprintf(stderr, "building the tree: %3.0f%% settled (%.0f s)\n", 100.0 * share,
                 Seconds(start));
  });

  patches.clear();
  patches.shrink_to_fit();
  for (int pass = 1; pass <= refits; ++pass) {
    RefitValues(dictionary, planes, options, damping);
    std::fprintf(stderr, "refit pass %d of %d done (%.0f s)\n", pass, refits, Seconds(start));
  }

  if (gain != 1.0)
    ScaleValues(dictionary, gain);

  std::string error;
  if (!WriteDictionary(dictionary, positional[1], error)) {
    std::fprintf(stderr, "zoomvane-train: %s\n", error.c_str());
    return 1;
  }
  const long long bytes =
      DictionaryHeader::kSize + static_cast<long long>(kNodeRecordSize) * dictionary.nodes.size();
  std::printf(
      "%s: %zu nodes, %d leaves, depth %d, %lld bytes, threshold %g; %.1f%% of training "
      "searches end at an internal node; %.0f s\n",
      positional[1].c_str(), dictionary.nodes.size(), dictionary.LeafCount(), dictionary.Depth(),
      bytes, static_cast<double>(options.energyThreshold),
      stats.patches > 0 ? 100.0 * static_cast<double>(stats.returnedByInternal) /
                              static_cast<double>(stats.patches)
                        : 0.0,
      Seconds(start));
  return 0;
}
