// The trainer's core: patches as the step sees them, the file it writes, and the gain the
// dictionary brings on its own training picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sr/SuperResolution.h"
#include "tools/support/Metrics.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"
#include "tools/train/LeafMapFit.h"
#include "tools/train/Trainer.h"

namespace {

// A picture with the kind of content the dictionary is for: soft gradients, discs, bars and
// thin lines at several angles, drawn at 4x and downscaled so that edges are antialiased.
Array2D<int> DrawShapes(int size) {
  const int big = size * 4;
  Array2D<int> canvas;
  canvas.SetSize(big, big);
  for (int y = 0; y < big; ++y)
    for (int x = 0; x < big; ++x) {
      const double u = static_cast<double>(x) / big;
      const double v = static_cast<double>(y) / big;
      double value = 60 + 60 * u + 30 * v;
      for (int k = 0; k < 6; ++k) {
        const double cx = 0.15 + 0.14 * k;
        const double cy = 0.2 + 0.11 * ((k * 5) % 6);
        const double r = 0.04 + 0.015 * k;
        if ((u - cx) * (u - cx) + (v - cy) * (v - cy) < r * r)
          value = (k % 2) ? 220 : 20;
      }
      for (int k = 0; k < 5; ++k) {
        const double angle = 0.3 + 0.55 * k;
        const double d =
            std::fabs(std::cos(angle) * (u - 0.5) + std::sin(angle) * (v - 0.5) - 0.08 * (k - 2));
        if (d < 0.004 + 0.003 * k)
          value = 240 - 40 * k;
      }
      if (u > 0.7 && v > 0.75 && static_cast<int>(u * 40) % 2 == 0)
        value = 30;
      canvas.rows[y][x] = static_cast<int>(value);
    }
  Array2D<int> picture;
  DownscaleAntialiased(canvas, 4, picture);
  return picture;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(getpid()) + ".dic"))
      .string();
}

std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TrainerOptions SmallTree() {
  TrainerOptions options;
  options.maxDepth = 6;
  options.minLeafPatches = 16;
  options.energyThreshold = 4.0f;
  return options;
}

TEST(CollectPatches, KeysAreTheStepsQueriesAndSymmetriesMultiplyByEight) {
  const Array2D<int> picture = DrawShapes(96);
  TrainerOptions options = SmallTree();
  options.symmetries = false;
  std::vector<TrainingPatch> plain;
  const CollectStats stats = CollectPatches(picture, options, plain);
  // A 96x96 picture degrades to 48x48; its prediction is computed at 4 .. 91, so patches start
  // at every even position from 4 to 88: 43 x 43.
  EXPECT_EQ(stats.patches, 43 * 43);
  ASSERT_EQ(static_cast<int64_t>(plain.size()), stats.searched);
  ASSERT_GT(stats.searched, 0);
  ASSERT_LT(stats.searched, stats.patches);  // the flat background is below the threshold

  // Every key is the normalised residual: its norm is about 256 (truncation toward zero takes
  // up to 1 from each sample), and its energy is above the threshold.
  for (const TrainingPatch& p : plain) {
    double norm2 = 0;
    for (int16_t k : p.key)
      norm2 += k * k;
    ASSERT_NEAR(std::sqrt(norm2), 252.0, 4.5);
    ASSERT_GT(p.energy, 4 * 256);
  }

  options.symmetries = true;
  std::vector<TrainingPatch> turned;
  CollectPatches(picture, options, turned);
  ASSERT_EQ(turned.size(), 8 * plain.size());
  // The first variant is the patch itself; the others permute the same samples.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(turned[0].key[i], plain[0].key[i]);
    EXPECT_EQ(turned[0].detail[i], plain[0].detail[i]);
  }
  EXPECT_EQ(turned[1].key[0], plain[0].key[12]);  // flipped upside down
  EXPECT_EQ(turned[2].key[0], plain[0].key[3]);   // flipped left to right
  EXPECT_EQ(turned[4].key[1], plain[0].key[4]);   // transposed
}

// The smoke test of the whole chain: train a shallow tree on one picture, write it, load it
// through the viewer's own loader, and magnify the degraded picture with it.
TEST(Trainer, WrittenDictionaryLoadsAndImprovesItsTrainingPicture) {
  const Array2D<int> picture = DrawShapes(192);
  const TrainerOptions options = SmallTree();
  std::vector<TrainingPatch> patches;
  CollectPatches(picture, options, patches);
  BuildStats stats;
  const Dictionary dictionary = BuildDictionary(patches, options, &stats);
  EXPECT_LE(dictionary.Depth(), 6);
  EXPECT_GT(dictionary.LeafCount(), 16);
  EXPECT_EQ(static_cast<int>(dictionary.nodes.size()), 2 * dictionary.LeafCount() - 1);
  EXPECT_EQ(stats.patches, static_cast<int64_t>(patches.size()));

  const std::string path = TempPath("trainer-smoke");
  std::string error;
  ASSERT_TRUE(WriteDictionary(dictionary, path, error)) << error;
  EXPECT_EQ(std::filesystem::file_size(path),
            40u + 137u * static_cast<std::uintmax_t>(dictionary.nodes.size()));
  EXPECT_FALSE(std::filesystem::exists(path + ".part"));

  CSuperResolution trained;
  ASSERT_EQ(trained.LoadDictionary(path), Status::Done);
  std::remove(path.c_str());
  EXPECT_EQ(trained.Header().energyThreshold, 4.0f);
  EXPECT_EQ(trained.Header().treeAbsent, 0);
  EXPECT_EQ(trained.Header().magnifyX, 2);
  // Keys and values come back exactly: the root and its first child, in preorder.
  ASSERT_NE(trained.Tree().Root(), nullptr);
  const CNode* root = trained.Tree().Root();
  ASSERT_FALSE(root->leaf);
  const DictionaryNode& fileRoot = dictionary.nodes[0];
  const DictionaryNode& fileLeft = dictionary.nodes[fileRoot.left];
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(root->key[i], fileRoot.key[i]);
    EXPECT_EQ(root->value[i], fileRoot.value[i] * PatchWindow[i]);
    EXPECT_EQ(root->left->key[i], fileLeft.key[i]);
  }
  EXPECT_EQ(fileRoot.left, 1);

  Array2D<int> degraded;
  DownscaleAntialiased(picture, 2, degraded);
  CSuperResolution empty;
  Array2D<int> plain;
  Array2D<int> sharp;
  EnginePyramid(empty).Magnify(degraded, 2, plain);
  EnginePyramid(trained).Magnify(degraded, 2, sharp);
  const double before = Psnr(picture, plain, 8);
  const double after = Psnr(picture, sharp, 8);
  EXPECT_GT(after, before + 1.0) << "empty " << before << " dB, trained " << after << " dB";
  EXPECT_GT(Ssim(picture, sharp, 8), Ssim(picture, plain, 8));
}

// The engine loads the dictionary through its file, as the viewer would.
void LoadTrained(const Dictionary& dictionary, CSuperResolution& engine) {
  const std::string path = TempPath("trainer-load");
  std::string error;
  EXPECT_TRUE(WriteDictionary(dictionary, path, error)) << error;
  EXPECT_EQ(engine.LoadDictionary(path), Status::Done);
  std::remove(path.c_str());
}

// Trains a dictionary on the pairs that options make of picture (plain, the cascade's or a
// chain's) as the program does, with symmetries and a refit, into engine. Returns the counts
// of the pairs without symmetries.
CollectStats TrainOnPairs(const Array2D<int>& picture, TrainerOptions options,
                          CSuperResolution& engine) {
  std::vector<TrainingPatch> patches;
  options.symmetries = false;
  const CollectStats stats = CollectPatches(picture, options, patches);
  options.symmetries = true;
  patches.clear();
  CollectPatches(picture, options, patches);
  Dictionary dictionary = BuildDictionary(patches, options);
  std::vector<Array2D<int>> planes(1);
  planes[0].CopyFrom(picture);
  RefitValues(dictionary, planes, options, 0.5);
  LoadTrained(dictionary, engine);
  return stats;
}

double TrainedPsnr(const Dictionary& dictionary, const Array2D<int>& picture) {
  CSuperResolution engine;
  LoadTrained(dictionary, engine);
  Array2D<int> degraded;
  DownscaleAntialiased(picture, 2, degraded);
  Array2D<int> result;
  EnginePyramid(engine).Magnify(degraded, 2, result);
  return Psnr(picture, result, 8);
}

// The joint refit sees the step's real result, where four patches share every sample, so on
// its own training picture it can only bring the result closer.
TEST(Trainer, RefitBringsTheTrainingPictureCloser) {
  const Array2D<int> picture = DrawShapes(160);
  const TrainerOptions options = SmallTree();
  std::vector<TrainingPatch> patches;
  CollectPatches(picture, options, patches);
  Dictionary dictionary = BuildDictionary(patches, options);
  const double before = TrainedPsnr(dictionary, picture);
  std::vector<Array2D<int>> planes(1);
  planes[0].CopyFrom(picture);
  RefitValues(dictionary, planes, options, 0.5);
  const double once = TrainedPsnr(dictionary, picture);
  RefitValues(dictionary, planes, options, 0.5);
  const double twice = TrainedPsnr(dictionary, picture);
  EXPECT_GT(once, before + 0.1) << before << " -> " << once << " -> " << twice;
  EXPECT_GT(twice, once);
}

// A gain scales every value of every node, rounded to the nearest 1/256 with halves away from
// zero, and scales the detail the step adds with it.
TEST(Trainer, GainScalesEveryValue) {
  Dictionary dictionary;
  dictionary.nodes.resize(2);
  const int32_t before[4] = {3, -3, 100, -257};
  for (int i = 0; i < 4; ++i) {
    dictionary.nodes[0].value[i] = before[i];
    dictionary.nodes[1].value[15 - i] = before[i];
  }
  ScaleValues(dictionary, 1.5);
  const int32_t after[4] = {5, -5, 150, -386};  // 4.5 -> 5, -385.5 -> -386
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(dictionary.nodes[0].value[i], after[i]) << i;
    EXPECT_EQ(dictionary.nodes[1].value[15 - i], after[i]) << i;
  }
  EXPECT_EQ(dictionary.nodes[0].key[0], 0);
  EXPECT_EQ(dictionary.nodes[0].value[4], 0);
}

TEST(Trainer, SameInputsGiveTheSameFileWhateverTheThreads) {
  const Array2D<int> picture = DrawShapes(128);
  std::vector<std::vector<char>> files;
  for (int threads : {1, 2, 3}) {
    TrainerOptions options = SmallTree();
    options.threads = threads;
    options.shrinkage = 500.0;
    std::vector<TrainingPatch> patches;
    CollectPatches(picture, options, patches);
    Dictionary dictionary = BuildDictionary(patches, options);
    std::vector<Array2D<int>> planes(1);
    planes[0].CopyFrom(picture);
    RefitValues(dictionary, planes, options, 0.5);
    const std::string path = TempPath("trainer-determinism");
    std::string error;
    ASSERT_TRUE(WriteDictionary(dictionary, path, error)) << error;
    files.push_back(ReadBytes(path));
    std::remove(path.c_str());
  }
  ASSERT_GT(files[0].size(), 40u + 137u);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(files[0], files[2]);
}

TEST(Trainer, NoPatchesGiveAOneNodeDictionaryThatAddsNothing) {
  std::vector<TrainingPatch> none;
  const Dictionary dictionary = BuildDictionary(none, SmallTree());
  ASSERT_EQ(dictionary.nodes.size(), 1u);
  for (int v : dictionary.nodes[0].value)
    EXPECT_EQ(v, 0);
}

TEST(Trainer, WriteFailureLeavesNoFile) {
  Dictionary dictionary;
  dictionary.nodes.emplace_back();
  const std::string path = "/nonexistent-folder/SR.dic";
  std::string error;
  EXPECT_FALSE(WriteDictionary(dictionary, path, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

// Best's steps above the first magnify Best's first step, not a measured picture. A dictionary
// trained on pairs made that way (the cascade) does better there than the one it was trained
// over, on its own training picture; its pairs keep clear of the first step's inexact edges.
TEST(Trainer, TheCascadeTrainsForTheStepAboveBestsFirst) {
  const Array2D<int> picture = DrawShapes(256);
  const TrainerOptions options = SmallTree();
  CSuperResolution firstEngine;
  TrainOnPairs(picture, options, firstEngine);
  ASSERT_NE(firstEngine.Tree().Root(), nullptr);

  TrainerOptions cascade = SmallTree();
  cascade.cascade = &firstEngine;
  CSuperResolution upperEngine;
  const CollectStats stats = TrainOnPairs(picture, cascade, upperEngine);
  // The 256x256 truth's quarter, magnified, is 128x128, exact from kBackProjectedMargin (21)
  // in; patches stay 2 x (21 + 4) = 50 from the prediction's edges: even positions from 50 to
  // 202.
  ASSERT_EQ(kBackProjectedMargin, 21);
  EXPECT_EQ(stats.patches, 77 * 77);
  ASSERT_GT(stats.searched, 0);

  Array2D<int> quarter;
  DownscaleAntialiased(picture, 4, quarter);
  CSuperResolution::EnsembleWorkspace work;
  Array2D<int> level1;
  firstEngine.Upscale2xBackProjected(quarter, level1, 0, work);
  Array2D<int> over;
  Array2D<int> byUpper;
  firstEngine.Upscale2xEnsemble(level1, over, 0, work);
  upperEngine.Upscale2xEnsemble(level1, byUpper, 0, work);
  const double before = Psnr(picture, over, 48);
  const double after = Psnr(picture, byUpper, 48);
  EXPECT_GT(after, before + 0.5) << "first " << before << " dB, cascade " << after << " dB";

  // A picture too small for the first step's margins gives no pairs.
  Array2D<int> tiny;
  tiny.SetSize(9, 7);
  tiny.Blit(picture, -100, -100);
  std::vector<TrainingPatch> patches;
  EXPECT_EQ(CollectPatches(tiny, cascade, patches).patches, 0);
  EXPECT_TRUE(patches.empty());
}

// A level above the first magnifies what the levels below made of the picture. A dictionary
// trained on pairs made that way does better at its level than the first level's dictionary,
// on its own training picture, and its pairs keep clear of the whole-plane steps' edges.
TEST(Trainer, ALevelDictionaryTrainsForWhatTheLevelsBelowMake) {
  const Array2D<int> picture = DrawShapes(256);
  const TrainerOptions options = SmallTree();
  CSuperResolution firstEngine;
  TrainOnPairs(picture, options, firstEngine);

  TrainerOptions second = SmallTree();
  second.chain = {&firstEngine};
  CSuperResolution levelEngine;
  const CollectStats stats = TrainOnPairs(picture, second, levelEngine);
  // The truth's quarter (64x64), magnified by the first level, is 128x128; its prediction is
  // 256x256 and patches stay kChainBorder (16) from its edges: even positions 16 to 236.
  ASSERT_EQ(kChainBorder, 16);
  EXPECT_EQ(stats.patches, 111 * 111);
  ASSERT_GT(stats.searched, 0);

  Array2D<int> quarter;
  DownscaleAntialiased(picture, 4, quarter);
  Array2D<int> same;
  Array2D<int> withLevel;
  EnginePyramid(firstEngine).Magnify(quarter, 4, same);
  EnginePyramid({&firstEngine, &levelEngine}).Magnify(quarter, 4, withLevel);
  const double before = Psnr(picture, same, 16);
  const double after = Psnr(picture, withLevel, 16);
  EXPECT_GT(after, before + 0.5) << "first level's " << before << " dB, level 2's " << after;
  // The level's engine serves the levels above it too.
  Array2D<int> eight;
  Array2D<int> eightByLevels;
  EnginePyramid({&firstEngine, &levelEngine, &levelEngine}).Magnify(quarter, 8, eight);
  EnginePyramid({&firstEngine, &levelEngine}).Magnify(quarter, 8, eightByLevels);
  EXPECT_EQ(std::memcmp(eight.data, eightByLevels.data, eight.ElementCount() * sizeof(int)), 0);

  // A picture smaller than the level's factor gives no pairs.
  Array2D<int> tiny;
  tiny.SetSize(3, 3);
  tiny.Fill(100);
  std::vector<TrainingPatch> patches;
  EXPECT_EQ(CollectPatches(tiny, second, patches).patches, 0);
  EXPECT_TRUE(patches.empty());
}

// Steering moves a level's truths towards another engine's own step on the level's plane:
// weight 0 keeps the truth, 1 gives that step's result, and between them the rounded mix.
TEST(Trainer, SteeringMovesTheLevelsTruthsTowardsAnotherStep) {
  const Array2D<int> picture = DrawShapes(128);
  CSuperResolution firstEngine;
  TrainOnPairs(picture, SmallTree(), firstEngine);
  TrainerOptions level = SmallTree();
  level.chain = {&firstEngine};
  Array2D<int> truth;
  Array2D<int> degraded;
  int32_t border = 0;
  DegradePlane(picture, level, truth, degraded, border);
  Array2D<int> steered;
  EnginePyramid(firstEngine).Step(degraded, steered, 2);
  ASSERT_EQ(steered.width, truth.width);
  ASSERT_EQ(steered.height, truth.height);

  level.steer = &firstEngine;
  int differ = 0;
  for (const double weight : {0.0, 0.25, 1.0}) {
    level.steerWeight = weight;
    Array2D<int> moved;
    Array2D<int> samePlane;
    DegradePlane(picture, level, moved, samePlane, border);
    ASSERT_EQ(std::memcmp(samePlane.data, degraded.data, degraded.ElementCount() * sizeof(int)), 0);
    for (int y = 0; y < truth.height; ++y)
      for (int x = 0; x < truth.width; ++x) {
        const int t = truth.rows[y][x];
        const int s = steered.rows[y][x];
        const int want = static_cast<int>(std::floor(t + weight * (s - t) + 0.5));
        ASSERT_EQ(moved.rows[y][x], want) << weight << " at " << x << "," << y;
        differ += weight == 1.0 && t != s;
      }
  }
  EXPECT_GT(differ, 100);  // the step's result is not the truth
}

// Maps fitted on a picture bring the step's result closer to it, on that picture and on
// another of the same kind, and are the same for any number of threads.
TEST(LeafMapFit, MapsBringTheResultCloserWhateverTheThreads) {
  const TrainerOptions options = SmallTree();
  const Array2D<int> picture = DrawShapes(160);
  std::vector<TrainingPatch> patches;
  CollectPatches(picture, options, patches);
  Dictionary dictionary = BuildDictionary(patches, options);
  std::vector<Array2D<int>> planes(1);
  planes[0].CopyFrom(picture);
  RefitValues(dictionary, planes, options, 0.5);
  const std::string path = TempPath("trainer-maps");
  std::string error;
  ASSERT_TRUE(WriteDictionary(dictionary, path, error)) << error;
  const Array2D<int> other = DrawShapes(200);
  const auto psnr = [](const CSuperResolution& engine, const Array2D<int>& truth) {
    Array2D<int> cut, degraded, result;
    cut.SetSize(truth.width & ~1, truth.height & ~1);
    cut.Blit(truth, 0, 0);
    DownscaleAntialiased(cut, 2, degraded);
    EnginePyramid(engine).Magnify(degraded, 2, result);
    return Psnr(cut, result, 8);
  };
  std::vector<std::vector<int16_t>> fitted;
  for (int threads : {1, 3}) {
    CSuperResolution engine;
    ASSERT_EQ(engine.LoadDictionary(path), Status::Done);
    const double before = psnr(engine, picture);
    const double otherBefore = psnr(engine, other);
    LeafMapOptions mapOptions;
    mapOptions.threads = threads;
    mapOptions.passes = 2;
    const LeafMaps maps = FitLeafMaps(engine, planes, mapOptions);
    ASSERT_TRUE(engine.HasLeafMaps());
    EXPECT_EQ(maps.fingerprint, LeafMapFingerprint(engine.Tree().Root()));
    EXPECT_GT(psnr(engine, picture), before + 0.2);
    EXPECT_GT(psnr(engine, other), otherBefore);
    fitted.push_back(maps.coefficients);
  }
  std::remove(path.c_str());
  EXPECT_EQ(fitted[0], fitted[1]);
}

// The int16 coefficients carry the PatchWindow weight and the largest shift that holds them.
TEST(LeafMapFit, QuantizationKeepsTheLargestShiftThatFits) {
  auto root = std::make_unique<CNode>();
  std::vector<double> maps(16 * kLeafMapTerms, 0.0);
  maps[5 * kLeafMapTerms + 2] = 1.0;     // sample 5, weight 9: 9 x 2^11 = 18432 fits, 2^12 not
  maps[0 * kLeafMapTerms + 16] = -0.25;  // sample 0, weight 1
  const LeafMaps q = QuantizeLeafMaps(maps, root.get());
  EXPECT_EQ(q.shift, 11u);
  ASSERT_EQ(q.coefficients.size(), static_cast<std::size_t>(kLeafMapSize));
  EXPECT_EQ(LeafMapCoefficient(q.coefficients.data(), 5, 2), 18432);
  EXPECT_EQ(LeafMapCoefficient(q.coefficients.data(), 0, 16), -512);
  EXPECT_EQ(q.coefficients[(16 * 1 + 5) * 2 + 0], 18432);  // pair 1 (terms 2, 3), sample 5
  int nonzero = 0;
  for (const int16_t c : q.coefficients)
    nonzero += c != 0;
  EXPECT_EQ(nonzero, 2);
  EXPECT_EQ(q.fingerprint, LeafMapFingerprint(root.get()));
}
