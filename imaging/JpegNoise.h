// JPEG block-noise detection on a luminance plane.
//
// JPEG compresses in 8x8 blocks aligned with the picture's top-left corner, and strong
// compression leaves steps at the block edges. DetectJpegNoise spreads the local detail (the
// magnitude of a discrete Laplacian) over the eight positions modulo 8, once across columns
// and once across rows: without block structure each spread is nearly even and its entropy
// close to 3 bits; block edges pile detail onto a few positions and lower it. The painter runs
// it once per new picture to choose between no and strong noise reduction.
#pragma once

#include "core/Array2D.h"

// Entropy threshold in bits: both spreads below it mean block noise.
inline constexpr double kJpegNoiseEntropyThreshold = 2.998;

// True when both the column and the row spread of plane have an entropy below the
// threshold, the columns tested first. A plane of 16 samples or fewer in either direction
// yields no sample, two entropies of 0 and the answer true.
bool DetectJpegNoise(const Array2D<int>& plane);

// The two spreads: adds the Laplacian magnitude of every sample taken to columnSums[x % 8]
// and rowSums[y % 8]. Samples are taken from column and row 8 up to, not including, the
// largest multiple of 8 below the width and the height, so that every neighbour lies inside
// the plane.
void JpegPhaseSums(const Array2D<int>& plane, double columnSums[8], double rowSums[8]);

// JpegPhaseSums of the samples that a block of a planeWidth x planeHeight plane holds with
// all four neighbours: block element (i, j) is plane sample (left + i, top + j). Blocks that
// overlap their neighbours by two samples in each direction add up to the whole plane's sums,
// so the plane need never be whole in memory. The result is the whole plane's to the last bit
// whenever every sum stays a whole number below 2^53, as it does for the planes of 8-bit
// pictures (each magnitude is at most 2040), in whatever order the blocks come.
void JpegPhaseSumsOfBlock(const Array2D<int>& block, int32_t left, int32_t top, int32_t planeWidth,
                          int32_t planeHeight, double columnSums[8], double rowSums[8]);

// DetectJpegNoise's answer for the spreads JpegPhaseSums gave (which it divides in place).
bool JpegNoiseInSums(double columnSums[8], double rowSums[8]);

// Entropy in bits of the distribution given by 8 non-negative sums, which it divides by their
// total in place (left unchanged when the total is 0, which gives 0.0).
double PhaseEntropy(double sums[8]);
