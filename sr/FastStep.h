// FastPatchStep: the patch loop of the super-resolution step, organised for speed.
//
// Computes the same detail as the straightforward loop in CSuperResolution::PredictDetail,
// patch for patch and bit for bit, in stages: the residual plane and the pairwise squares once
// per sample; each patch row's sums of squares compared with the least sum that passes the
// threshold (energy grows with the sum, so only passing patches need a square root); then the
// passing patches of the whole tile normalised (an exact reciprocal multiply where the
// operands allow it) and searched together in the flat tree.
//
// A margin restricts the work to the patches whose 4x4 footprint reaches the samples at
// least `margin` from every edge; samples nearer the edges then get some detail or none. The SR
// layers keep only the samples 8 or more from the edges of each upscaled tile.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Array2D.h"
#include "core/Simd.h"
#include "sr/FlatTree.h"

class FastPatchStep {
 public:
  // dst holds the interpolation of src. Adds to it the detail of the patches above threshold
  // within the margin: every sample at least `margin` from each edge gets the detail of all
  // patches that reach it, as the straightforward loop gives it, rounded (DetailToSample) and
  // saturated to 32 bits; samples nearer the edges get some of it or none. detailSum is
  // scratch.
  // With leafMaps, each value is first mapped for its patch when the tree has maps
  // (sr/LeafMaps.h).
  void Run(Array2D<int>& dst, const Array2D<int>& src, int32_t threshold, const FlatTree& index,
           bool leafMaps, int32_t margin, simd::Level level, Array2D<int64_t>& detailSum);

  // q[i] = trunc(r[i] x 65536 / e) for 16 residuals by a reciprocal multiply, exactly; returns
  // false (q untouched) when e or a residual is too large for the shortcut to be exact.
  static bool NormalizeByReciprocal(const int32_t* r, int32_t e, int32_t* q);

  // The smallest sum of squares (a patch's, wrapped to 32 bits) whose energy passes threshold,
  // or 2^31 when none does.
  static int64_t MinPassingSquares(int32_t threshold);

 private:
  Array2D<int32_t> residual;      // interp minus the source sample each sample lies in
  Array2D<uint32_t> pairSquares;  // squares of residual, summed over pairs of columns
  Array2D<uint32_t> rowScratch;   // one patch row: row 0 column sums, row 1 sums of squares
  Array2D<uint8_t> detailRows;    // per row: whether a patch above the threshold reaches it
  Array2D<int32_t> narrowSum;     // the detail sums in 32 bits, for tiles whose sums fit
  Array2D<int32_t> listed;        // x, y, sum of squares and energy of the patches that pass
  Array2D<int32_t> patches;       // their residuals, 16 per patch
  Array2D<int32_t> queries;       // the same normalised
  std::unique_ptr<const int32_t*[]> results;
  int32_t capacity = 0;
  int32_t cachedThreshold_ = 0;  // the threshold minSquares_ was found for
  bool minSquaresKnown_ = false;
  int64_t minSquares_ = 0;
};
