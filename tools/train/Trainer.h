// The dictionary trainer: learns the search tree that CSuperResolution::Upscale2x consults,
// for exactly the way the step uses it.
//
// Training pairs come from high-resolution planes degraded by an antialiased bicubic 2x
// downscale. Each 4x4 patch on the step's grid gives a query (the normalised prediction
// residual that the step searches with) and the detail that the prediction misses. The step
// adds, at each sample, the window-weighted mean over the four covering patches of
// (value x residual norm), so the ideal value of one patch is detail / norm, and the
// least-squares value over a set of patches is sum(detail x norm) / sum(norm^2), per sample.
//
// The tree is built for the greedy descent: recursive 2-means on the queries, the children's
// keys being the two centroids and the patches split exactly as the descent would split them.
// Values are then fitted to the patches for which the real search returns each node (internal
// nodes included), falling back to the node's whole cluster where the search returns it for
// no training patch, and may be refitted jointly by running the step itself (RefitValues).
//
// Everything is deterministic: integer sums where order could vary, and each node's split
// computed by one thread from its own patches, so the same inputs give the same file whatever
// the number of threads.
//
// Each step has a file of its own: PatchCollection.cpp, TreeGrowth.cpp, ValueFit.cpp (the two
// joined by BuildDictionary in Trainer.cpp), Refit.cpp and DictionaryWriter.cpp, which writes
// through the engine's dictionary codec.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Array2D.h"
#include "sr/SuperResolution.h"

// One training example.
struct TrainingPatch {
  int16_t key[16];     // normalised residual: the query the step searches the tree with
  int16_t detail[16];  // true plane minus the bicubic prediction
  int32_t energy;      // 256 x the residual's norm, as PatchEnergy gives it
};

struct TrainerOptions {
  float energyThreshold = 10.0f;  // patches whose energy is not above 256 x this are skipped
  bool symmetries = true;         // add the 8 flips and transposes of every patch
  int maxDepth = 13;              // deepest level of a leaf (the root is level 0)
  int minLeafPatches = 64;        // no child gets fewer training patches than this
  int iterations = 10;            // Lloyd iterations per 2-means split
  int keyWeight = 2;              // clustering weighs each patch by its residual norm^keyWeight
  // Weight, in units of squared residual norm, with which a node's value is pulled towards
  // the least-squares value of its whole cluster; 0 fits the returned patches alone.
  double shrinkage = 0.0;
  int threads = 2;
  // When set, the pairs are made for the steps above Best's first: the truth shrunk to a
  // quarter and magnified by this engine's back-projected step stands for the degraded plane.
  const CSuperResolution* cascade = nullptr;
  // When not empty, the pairs are made for the step at level chain.size() + 1 of Normal
  // quality's pyramid: the truth shrunk by 2^(chain.size() + 1) and magnified by the levels
  // below in turn (chain[0] at level 1, chain[1] at level 2, ...), as the SR layers magnify
  // it, stands for the degraded plane. Not together with cascade.
  std::vector<const CSuperResolution*> chain;
  // With a chain: when set, the truth of every pair is moved towards this engine's own step
  // on the same plane, by steerWeight (0 keeps the truth, 1 is that step's result). The fit
  // then lands that share of the way from the least-squares detail to that step's: a level
  // that keeps some of a steeper step's edges.
  const CSuperResolution* steer = nullptr;
  double steerWeight = 0.0;
};

// How far from each edge of the prediction a patch made through the chain must stay: the
// whole-plane steps repeat the plane's edges where the painter's layers read their own border.
constexpr int32_t kChainBorder = 16;

// The truth (picture cut to the sides the degradation needs) and its degraded plane, half its
// size; border: how far from each edge of the prediction a patch must stay.
void DegradePlane(const Array2D<int>& picture, const TrainerOptions& options, Array2D<int>& truth,
                  Array2D<int>& degraded, int32_t& border);

// Counts of one CollectPatches call.
struct CollectStats {
  int64_t patches = 0;   // patches on the step's grid that lie in the computed prediction
  int64_t searched = 0;  // those above the energy threshold (before symmetries)
};

// Degrades `picture` (8-bit samples) by an antialiased 2x downscale, predicts it back with the
// step's own interpolator, and appends the patches above the energy threshold to `out`
// (times 8 with symmetries).
CollectStats CollectPatches(const Array2D<int>& picture, const TrainerOptions& options,
                            std::vector<TrainingPatch>& out);

// A node of the trained tree, as written to the file.
struct DictionaryNode {
  int32_t key[16] = {};    // in query units (the file holds key / 256)
  int32_t value[16] = {};  // detail per unit of residual norm, in 1/256 (the file holds / 256)
  int left = -1;           // child indices into Dictionary::nodes; -1 for a leaf
  int right = -1;
  int depth = 0;
};

struct Dictionary {
  DictionaryHeader header;
  std::vector<DictionaryNode> nodes;  // nodes[0] is the root; children follow their parents

  int LeafCount() const;
  int Depth() const;
};

struct BuildStats {
  int64_t returnedByInternal = 0;  // training patches whose search ends at an internal node
  int64_t patches = 0;
};

// Builds the tree from the patches (reordered in place). progress, if set, is called from
// worker threads with the share of patches (0..1) already settled in leaves.
Dictionary BuildDictionary(std::vector<TrainingPatch>& patches, const TrainerOptions& options,
                           BuildStats* stats = nullptr,
                           const std::function<void(double)>& progress = {});

// Refits the values jointly over the overlapping patches, keys and tree kept. Each pass runs
// the step with the current values over every plane (and, with symmetries, its flips and
// transposes), and moves every value by `damping` times the least-squares step that would
// best remove what the step still misses at the samples the value reaches, weighted as the
// step weighs them. The per-patch fit assumes each patch alone supplies the detail; this
// accounts for the four patches that share every sample and for the ones below the threshold.
void RefitValues(Dictionary& dictionary, const std::vector<Array2D<int>>& planes,
                 const TrainerOptions& options, double damping);

// Multiplies every node's value by gain, rounded to the nearest 1/256 (halves away from zero),
// keys and tree kept: the detail the step adds grows by that factor. Above 1 it trades a
// little of the least-squares fit for steeper edges.
void ScaleValues(Dictionary& dictionary, double gain);

// Writes the dictionary file: the 40-byte header, then the node records in preorder. Writes to
// a temporary file beside path and renames it, so a failed write leaves no partial file.
bool WriteDictionary(const Dictionary& dictionary, const std::string& path, std::string& error);
