/*
 * Measures how unevenly local detail falls on the eight column and row phases of an 8-sample grid.
 * The sums accumulate, so one pair of arrays, zeroed beforehand, can take a plane whole or block
 * by block. The entropy test comes last because it overwrites the sums with fractions.
 */
#include "imaging/JpegNoise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

double PhaseEntropy(double sums[8]) {
  double total = 0.0;
  for (int i = 0; i < 8; ++i)
    total += sums[i];
  if (total == 0.0)
    return 0.0;
  double entropy = 0.0;
  for (int i = 0; i < 8; ++i) {
    sums[i] /= total;
    // Skipping an empty phase keeps 0 * log(0), a NaN, out of the entropy.
    if (sums[i] > 0.0)
      entropy -= sums[i] * std::log(sums[i]);
  }
  return entropy / std::log(2.0);
}

void JpegPhaseSums(const Array2D<int>& plane, double columnSums[8], double rowSums[8]) {
  JpegPhaseSumsOfBlock(plane, 0, 0, plane.width, plane.height, columnSums, rowSums);
}

void JpegPhaseSumsOfBlock(const Array2D<int>& block, int32_t left, int32_t top, int32_t planeWidth,
                          int32_t planeHeight, double columnSums[8], double rowSums[8]) {
  // Whole blocks of 8 only, ending before the last sample so that x + 1 and y + 1 stay inside
  // the plane; of those, the samples whose neighbours this block holds.
  const int32_t widthLimit = (planeWidth - 1) / 8 * 8;
  const int32_t heightLimit = (planeHeight - 1) / 8 * 8;
  // For a whole plane 17 wide, x runs from 8 to 15, one full period; at width 16 widthLimit is 8
  // and nothing is sampled.
  const int32_t x0 = std::max(8, left + 1);
  const int32_t x1 = std::min(widthLimit, left + block.width - 1);
  const int32_t y0 = std::max(8, top + 1);
  const int32_t y1 = std::min(heightLimit, top + block.height - 1);
  for (int32_t y = y0; y < y1; ++y) {
    // Shifting by left keeps x a plane coordinate, so x % 8 is the phase in the plane, not in the
    // block.
    const int* above = block.rows[y - top - 1] - left;
    const int* row = block.rows[y - top] - left;
    const int* below = block.rows[y - top + 1] - left;
    for (int32_t x = x0; x < x1; ++x) {
      // 64 bits: the magnitude is exact for any plane (in 32 bits it could overflow).
      const int64_t laplacian = 4 * int64_t{row[x]} - above[x] - row[x - 1] - row[x + 1] - below[x];
      const double magnitude = static_cast<double>(laplacian < 0 ? -laplacian : laplacian);
      columnSums[x % 8] += magnitude;
      rowSums[y % 8] += magnitude;
    }
  }
}

bool JpegNoiseInSums(double columnSums[8], double rowSums[8]) {
  // When the columns fail, rowSums stays undivided.
  if (!(PhaseEntropy(columnSums) < kJpegNoiseEntropyThreshold))
    return false;
  return PhaseEntropy(rowSums) < kJpegNoiseEntropyThreshold;
}

bool DetectJpegNoise(const Array2D<int>& plane) {
  double columnSums[8] = {};
  double rowSums[8] = {};
  JpegPhaseSums(plane, columnSums, rowSums);
  return JpegNoiseInSums(columnSums, rowSums);
}
