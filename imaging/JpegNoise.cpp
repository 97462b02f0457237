#include "imaging/JpegNoise.h"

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
    if (sums[i] > 0.0)
      entropy -= sums[i] * std::log(sums[i]);
  }
  return entropy / std::log(2.0);
}

void JpegPhaseSums(const Array2D<int>& plane, double columnSums[8], double rowSums[8]) {
  // Whole blocks only, ending before the last sample so that x + 1 and y + 1 stay inside.
  const int32_t widthLimit = (plane.width - 1) / 8 * 8;
  const int32_t heightLimit = (plane.height - 1) / 8 * 8;
  for (int32_t y = 8; y < heightLimit; ++y) {
    const int* above = plane.rows[y - 1];
    const int* row = plane.rows[y];
    const int* below = plane.rows[y + 1];
    for (int32_t x = 8; x < widthLimit; ++x) {
      // 64 bits: the magnitude is exact for any plane (in 32 bits it could overflow).
      const int64_t laplacian = 4 * int64_t{row[x]} - above[x] - row[x - 1] - row[x + 1] - below[x];
      const double magnitude = static_cast<double>(laplacian < 0 ? -laplacian : laplacian);
      columnSums[x % 8] += magnitude;
      rowSums[y % 8] += magnitude;
    }
  }
}

bool DetectJpegNoise(const Array2D<int>& plane) {
  double columnSums[8] = {};
  double rowSums[8] = {};
  JpegPhaseSums(plane, columnSums, rowSums);
  if (!(PhaseEntropy(columnSums) < kJpegNoiseEntropyThreshold))
    return false;
  return PhaseEntropy(rowSums) < kJpegNoiseEntropyThreshold;
}
