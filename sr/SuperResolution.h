// CSuperResolution: the dictionary and the patch-based 2x super-resolution step.
//
// Upscale2x predicts the doubled plane with BiCubic2x2 and adds the detail that the
// dictionary supplies for every 4x4 patch, on a step of 2, whose prediction residual is
// strong enough. One engine serves every SR layer of all three colour planes. The step's
// scratch planes live in a Workspace: the engine's own serves the calls without one, which
// must not overlap; calls that bring their own workspace only read the engine, so threads may
// run them side by side as long as nothing replaces the dictionary meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/Array2D.h"
#include "core/Simd.h"
#include "core/Status.h"
#include "sr/BiCubic2x2.h"
#include "sr/BiTree.h"
#include "sr/DictionaryFile.h"
#include "sr/FastStep.h"
#include "sr/FlatTree.h"
#include "sr/LeafMaps.h"

// r[row x 4 + col] = interp[y + row][x + col] - src[(y + row) >> 1][(x + col) >> 1]: the
// prediction minus the source sample that the predicted sample lies in. Wraps as 32-bit.
void ExtractResidual(const Array2D<int>& interp, const Array2D<int>& src, int32_t x, int32_t y,
                     int32_t* patch);

// 256 x the patch's L2 norm, rounded: trunc(sqrt(s) x 256 + 0.5) for the sum of squares s
// accumulated with 32-bit wrap-around; 0 when that sum is negative.
int32_t PatchEnergy(const int32_t* patch);

// r[i] = (r[i] x 65536) / e, truncating toward zero; the product is formed in 64 bits and the
// quotient saturated, so extreme residuals cannot overflow. energy must be positive.
void NormalizePatch(int32_t* patch, int32_t energy);

// detailSum[y + row][x + col] += value[row x 4 + col] x energy, in 64 bits.
void AddPatch(Array2D<int64_t>& detailSum, int32_t x, int32_t y, const int32_t* value,
              int32_t energy);

// The detail that an accumulated sum (units of 2^-20) adds to a sample: sum / 2^20 rounded to
// the nearest integer, halves upward: ((sum >> 19) + 1) >> 1.
inline int64_t DetailToSample(int64_t sum) {
  return ((sum >> 19) + 1) >> 1;
}

// The self-ensemble's average of eight samples from their sum: sum / 8 rounded to the nearest
// integer, halves upward: (sum + 4) >> 3 (so 12 gives 2 and -12 gives -1).
inline int64_t EnsembleAverage(int64_t sum) {
  return (sum + 4) >> 3;
}

// Fraction bits that Upscale2xBackProjected keeps between its stages: its planes hold 16x
// samples, rounded to samples only at the end (each rounding on the way costs about 0.02 dB).
inline constexpr int kBackProjectionBits = 4;

// The back-projected step's start (Upscale2xBackProjected): the eight samples' average with
// its detail over the interpolation raised by an eighth, in 16ths of a sample, from their sum
// and the interpolation ip16 in 16ths: ip16 + 9/8 x (2 x sum - ip16), rounded to the nearest,
// halves upward: ip16 + ((9 x (2 x sum - ip16) + 4) >> 3).
inline int64_t RaisedEnsembleAverage16(int64_t sum, int64_t interp16) {
  return interp16 + ((9 * (2 * sum - interp16) + 4) >> 3);
}

// Passes of back-projection in Upscale2xBackProjected. A third pass gained 0.01 dB at 2x and at
// 4x on the held-out pictures for a third more time per tile (it widens the exact ensemble too),
// which took Best past 8 times Normal's time on two threads.
inline constexpr int kBackProjections = 2;
// How far a pass moves the edge of the exactly computed samples inward: the halving reads 3
// samples further out and the doubling 2 of the half-size samples (the first pass 7, from an
// even edge, each further one 6).
inline constexpr int32_t kBackProjectionReach = 7 + 6 * (kBackProjections - 1);
// The smallest margin of Upscale2xBackProjected: its ensemble's own 8 plus the reach.
inline constexpr int32_t kBackProjectedMargin = 8 + kBackProjectionReach;

// trunc(energyThreshold x 256 + 0.5): the energy at or below which a patch is skipped. NaN
// gives the largest int32, so that a hostile header skips every patch as an infinite
// threshold would.
int32_t ScaledEnergyThreshold(float energyThreshold);

class CSuperResolution {
 public:
  // The scratch of one upscale at a time, reused from call to call.
  struct Workspace {
    BiCubic2x2 interpolator;
    FastPatchStep fastStep;
    // Detail accumulated from all patches, in units of 2^-20 of a sample. 64-bit: a large
    // residual times a large dictionary value can exceed 32 bits.
    Array2D<int64_t> detailSum;
    // Whether the dictionary's maps apply to the steps made with this workspace. The maps are
    // fitted to the first step on a picture; the painter's steps above it, and its colour
    // planes, take the dictionary's values alone (there the maps measured nothing, at a
    // fifth of a level-1 tile's time).
    bool leafMaps = true;
  };

  CSuperResolution() = default;
  virtual ~CSuperResolution() = default;
  CSuperResolution(const CSuperResolution&) = delete;
  CSuperResolution& operator=(const CSuperResolution&) = delete;

  // Done: the file was read whole and is a dictionary (ReadDictionaryStream): the header is
  // replaced and, when its treeAbsent is 0, the tree. Failed: the file cannot be opened, is
  // not a regular file, or is damaged or no dictionary; nothing changed, and *reason (when
  // given) says why, worded to follow "Cannot load the dictionary "NAME": ".
  Status LoadDictionary(const std::string& path, std::string* reason = nullptr);
  // The same from an open stream, read from its current position to its end.
  Status ReadDictionary(std::FILE* file, std::string* reason = nullptr);

  // Replaces the header and the tree (null: no tree), as a dictionary made in memory.
  void SetDictionary(const DictionaryHeader& header, std::unique_ptr<CNode> root);
  // Back to the state after construction: the default header and no tree, so that upscaling
  // is plain bicubic interpolation.
  void ClearDictionary();

  // Gives the dictionary's nodes their linear maps (sr/LeafMaps.h) from the maps file at path.
  // Done, or Failed with nothing changed and *reason (worded to follow "Cannot load the maps
  // "NAME": ") when the file cannot be read, is damaged or was fitted to another tree. Every
  // member that replaces the tree takes the maps away.
  Status LoadLeafMaps(const std::string& path, std::string* reason = nullptr);
  // The maps beside the dictionary file at dictionaryPath (LeafMapsPath), when it has any:
  // Done when they loaded or there are none (HasLeafMaps tells which); Failed as LoadLeafMaps
  // when a maps file is there (a folder or a broken link included) and cannot be used.
  Status LoadLeafMapsBeside(const std::string& dictionaryPath, std::string* reason = nullptr);
  // The same for maps in memory; false (nothing changed) when they do not fit the tree.
  bool SetLeafMaps(LeafMaps maps);
  bool HasLeafMaps() const { return index.HasMaps(); }

  // The header read last (the defaults until a dictionary is read).
  const DictionaryHeader& Header() const { return header; }
  // The tree in use; it changes only through the members above.
  const CBiTree& Tree() const { return tree; }

  // dst becomes the 2W x 2H super-resolved src. Element (u, v) of dst stands for position
  // (2a + u, 2b + v) of the level above when src's (0, 0) stands for (a, b) of the level below.
  // Samples within 6 of an edge depend on the interpolator's uncomputed border.
  // With a margin, only the samples at least `margin` from every edge of dst are computed in
  // full; nearer the edges the result is unspecified (the SR layers keep only samples 8 or more
  // from the edges and pass 8).
  void Upscale2x(const Array2D<int>& src, Array2D<int>& dst, int32_t margin = 0) {
    Upscale2x(src, dst, margin, own_);
  }
  // The same with the caller's scratch: reads nothing of the engine but its dictionary and
  // level, so calls with different workspaces may overlap.
  void Upscale2x(const Array2D<int>& src, Array2D<int>& dst, int32_t margin, Workspace& work) const;

  // The scratch of one ensemble upscale at a time.
  struct EnsembleWorkspace {
    Workspace step;
    Array2D<int> turned;       // src under one transform
    Array2D<int> turnedOut;    // its upscale
    Array2D<int64_t> sum;      // the upscales turned back, summed
    Array2D<int64_t> swapped;  // the same for the transforms that swap rows and columns
    // Upscale2xBackProjected's planes, in 16ths of a sample
    Array2D<int> interpolated;  // src interpolated, rounded once
    Array2D<int> result;        // the result until its final rounding
    Array2D<int> halved;        // the result halved
    Array2D<int> difference;    // src minus the halved result
    Array2D<int> correction;    // the difference interpolated, added to the result
    Array2D<int64_t> pass;      // the horizontal pass of the interpolations
    Array2D<int64_t> halving;   // a row of the halving's vertical pass
  };
  // The self-ensemble of Upscale2x: src is upscaled under each of the eight flips and
  // rotations (sr/Dihedral.h), each result is turned back, and dst is the average of the
  // eight, rounded halves upward: (sum + 4) >> 3. Positions keep their meaning, so tiles made
  // this way fit together as Upscale2x's do; margin as for Upscale2x. Without a tree there is
  // no detail to average: one Upscale2x, the interpolation (turned, it would differ only in
  // the rounding between its horizontal and vertical passes). Reads only the dictionary and
  // level of the engine, like the Upscale2x with a workspace.
  void Upscale2xEnsemble(const Array2D<int>& src, Array2D<int>& dst, int32_t margin,
                         EnsembleWorkspace& work) const;

  // Best quality's step from the picture's own samples, where the source is measured rather
  // than itself magnified. In 16ths of a sample (kBackProjectionBits), each stage saturated
  // to int32: the self-ensemble with its detail raised by an eighth (RaisedEnsembleAverage16,
  // over src interpolated by Interpolate2xRoundedOnce), then kBackProjections passes of
  // back-projection onto src: the result halved (HalveAntialiased), its difference from 16 x
  // src (0 where the halving is not computed) interpolated by Interpolate2xRoundedOnce and
  // added; at the end rounded to samples, halves upward: (r + 8) >> 4. Every stage commutes
  // with the flips and rotations. The samples at least max(margin, kBackProjectedMargin) from
  // every edge are computed in full; the others are unspecified. Without a tree, one
  // Upscale2x as for the ensemble. Reads only the dictionary and level of the engine.
  void Upscale2xBackProjected(const Array2D<int>& src, Array2D<int>& dst, int32_t margin,
                              EnsembleWorkspace& work) const;

  // The straightforward form of Upscale2x, kept as the reference that the optimised one is
  // tested against: reference interpolation, one patch at a time, CBiTree::Search.
  void Upscale2xReference(const Array2D<int>& src, Array2D<int>& dst);

  // The patch loop: fills detailSum (sized like interp) with the detail of every patch above
  // the threshold, in units of 2^-20 of a sample.
  void PredictDetail(const Array2D<int>& interp, const Array2D<int>& src,
                     Array2D<int64_t>& detailSum, bool leafMaps = true) const;

  // ScaledEnergyThreshold of the header's energyThreshold.
  int32_t EnergyThreshold() const;

  // Instruction-set level of the optimised kernels; the best one the processor has.
  simd::Level level = simd::Best();

 private:
  // Every member that replaces the tree calls this, so the index never describes an old tree.
  void RebuildSearchIndex() {
    index.Build(tree.Root());
    maps_ = LeafMaps();
    referenceMaps_.clear();
  }
  // The eight upscales of the ensemble turned back and summed into work.sum at the samples at
  // least m from every edge, m being margin clamped to [0, half the smaller side], which it
  // returns; dst is transform 0's upscale. Assumes a tree.
  int32_t SumEnsemble(const Array2D<int>& src, Array2D<int>& dst, int32_t margin,
                      EnsembleWorkspace& work) const;
  // dst += the rounded detail of detailSum, everywhere.
  static void AddDetail(const Array2D<int64_t>& detailSum, Array2D<int>& dst);

  DictionaryHeader header;
  CBiTree tree;
  // The tree laid out for fast descents.
  FlatTree index;
  // The maps, when given, and for the reference step the map of each node's value.
  LeafMaps maps_;
  std::unordered_map<const int32_t*, const int16_t*> referenceMaps_;
  Workspace own_;  // scratch of the calls that bring none, and of the reference
};
