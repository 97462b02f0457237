// FastPatchStep: the patch loop of the super-resolution step, organised for speed.
//
// Computes the same detail as the straightforward loop in CSuperResolution::PredictDetail,
// patch for patch and bit for bit, in stages that run along whole rows: the residual plane
// and the pairwise squares once per sample, the patch energies of a patch row with square
// roots in vector registers, then only the patches above the threshold normalised (an exact
// reciprocal multiply where the operands allow it) and searched together in the flat tree.
//
// A margin restricts the work to the patches whose 4x4 footprint reaches the samples at
// least `margin` from every edge; samples nearer the edges then get no detail. The SR layers
// keep only the samples 8 or more from the edges of each upscaled tile.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Array2D.h"
#include "core/Simd.h"
#include "sr/FlatTree.h"

class FastPatchStep {
 public:
  // Fills detailSum (sized like interp) with the detail of the patches above threshold within
  // the margin, in units of 2^-20 of a sample, and returns the rectangle of samples it covers
  // (first and one-past-last column and row); detailSum is zero there outside the patches' reach
  // and unspecified beyond the rectangle.
  struct Span {
    int32_t x0, x1, y0, y1;
  };
  Span Run(const Array2D<int>& interp, const Array2D<int>& src, int32_t threshold,
           const FlatTree& index, int32_t margin, simd::Level level, Array2D<int64_t>& detailSum);

  // dst += the rounded detail (DetailToSample) over the span, saturated to 32 bits.
  static void AddDetail(const Array2D<int64_t>& detailSum, const Span& span, Array2D<int>& dst,
                        simd::Level level);

  // q[i] = trunc(r[i] x 65536 / e) for 16 residuals by a reciprocal multiply, exactly; returns
  // false (q untouched) when e or a residual is too large for the shortcut to be exact.
  static bool NormalizeByReciprocal(const int32_t* r, int32_t e, int32_t* q);

 private:
  Array2D<int32_t> residual;      // interp minus the source sample each sample lies in
  Array2D<uint32_t> pairSquares;  // squares of residual, summed over pairs of columns
  Array2D<int32_t> energies;      // patch energies, one row per patch row
  Array2D<uint32_t> columnSums;   // pairSquares summed over the four rows of a patch row
  Array2D<int32_t> listed;        // x, y and energy of the patches above the threshold
  Array2D<int32_t> queries;       // their normalised residuals, 16 per patch
  std::unique_ptr<const int32_t*[]> results;
  int32_t capacity = 0;
};
