// Separable resampling of whole planes for the tools: the antialiased bicubic downscale that
// degrades pictures the way super-resolution benchmarks do, and the plain bicubic enlargement
// that a user would otherwise pick.
//
// Pixel centres: sample k of a plane covers [k, k + 1), so its centre is k + 0.5. A factor-f
// downscale puts output sample j at the centre of source samples f j .. f j + f - 1; a factor-f
// enlargement puts output sample j at source position (j + 0.5) / f. Edges repeat the edge
// sample. Results are rounded to the nearest integer and clamped to 0 .. 255, as if stored in
// an 8-bit picture.
#pragma once

#include "core/Array2D.h"

// Cubic convolution kernel with a = -0.5 (the usual "bicubic").
double CubicKernel(double t);

// dst becomes (W / factor) x (H / factor): src filtered by the cubic kernel stretched by factor
// (4 x factor taps per direction) and sampled every factor samples. factor >= 1.
void DownscaleAntialiased(const Array2D<int>& src, int factor, Array2D<int>& dst);

// dst becomes (W x factor) x (H x factor), interpolated by the cubic kernel. factor >= 1.
void BicubicEnlarge(const Array2D<int>& src, int factor, Array2D<int>& dst);

// Halves src (antialiased) at least minHalvings times and then while its longer side exceeds
// maxSide; dst is the result (a copy when no halving is needed). Returns the number of halvings.
int ShrinkToMaxSide(const Array2D<int>& src, int maxSide, int minHalvings, Array2D<int>& dst);
