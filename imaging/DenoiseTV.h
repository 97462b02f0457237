// Total-variation noise reduction of an integer plane.
//
// An integer form of the dual projection iteration for total-variation regularisation, with
// a step of 1/8, a weight of 8 x strength and the anisotropic gradient magnitude |gx| + |gy|:
// flat areas get flatter and small oscillations vanish, while strong edges stay sharp and
// lose at most a bounded amount of contrast. The NR layers run it on every source tile,
// fetched with a margin of 5 samples on each side, before the planes are upscaled.
//
// Sample (x, y) of the result stands for sample (x, y) of the source; nothing outside the
// source is read. Results are bit-exact fixed-point: divisions truncate toward zero, right
// shifts are arithmetic.
#pragma once

#include <cstdint>

#include "core/Array2D.h"
#include "core/Simd.h"

// Noise-reduction parameters, shared by the three NR layers and owned by the painter. The
// defaults are the painter's starting values.
struct TVParams {
  int32_t strength = 8;    // weight in sample units; 0 or less switches noise reduction off
  int32_t iterations = 6;  // number of iterations
  int32_t adaptive = 0;    // mode flag; 0 is the only iteration there is
  int32_t lastWidth = 0;   // width of the last plane processed (written by DenoiseTV)
  int32_t lastHeight = 0;  // height of the last plane processed (written by DenoiseTV)
};

// The weight lambda = trunc(strength x 8 + 0.5) in units of 1/8 sample, capped at 2^30 so that
// the iteration's products stay within 64 bits. The cap only touches strengths above 2^27,
// where 32-bit products would have overflowed anyway.
int64_t TVWeight(int32_t strength);

// dst becomes the W x H filtered src (sized as by CopyFrom; src and dst may be the same plane).
// Returns 1 when the weight is below 1, with dst an exact copy of src; 0 when the iterations
// ran. Writes params.lastWidth and params.lastHeight.
// Runs the kernels for the given instruction-set level, the best one by default; the results
// are the same at every level.
int DenoiseTV(TVParams& params, const Array2D<int>& src, Array2D<int>& dst,
              simd::Level level = simd::Best());

// The straightforward form, in 64-bit integer arithmetic, kept as the reference the fast form
// is tested against; DenoiseTV falls back to it for planes and weights outside the fast form's
// limits (samples of 2^28 or more, strengths above 8192).
int DenoiseTVReference(TVParams& params, const Array2D<int>& src, Array2D<int>& dst);
