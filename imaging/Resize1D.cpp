/*
 * Precomputes four taps and weights for each output sample of a line, then applies them to input
 * lines. Setup must run first, because Resample, InputRange and ResampleRange read the tables it
 * fills. Resample is ResampleRange over the whole line, so whole and piecewise results come from
 * the same arithmetic.
 */
#include "imaging/Resize1D.h"

#include <algorithm>
#include <cmath>

// The kernel is negative between 1 and 2: t = 0.5 gives 40960, t = 1.5 gives -8192.
int32_t CubicWeight(double t) {
  double value = 0.0;
  if (t <= 1.0)
    value = ((t - 2.0) * t) * t + 1.0;
  else if (t < 2.0)
    value = (((5.0 - t) * t) - 8.0) * t + 4.0;
  return static_cast<int32_t>(value * 65536.0);
}

void Resize1D::Setup(int32_t sourceLength, int32_t destLength) {
  srcLength = std::max<int32_t>(sourceLength, 0);
  dstLength = std::max<int32_t>(destLength, 0);
  weights.SetSize(4, dstLength);
  positions.assign(static_cast<std::size_t>(dstLength), 0);

  const double ratio =
      dstLength > 0 ? static_cast<double>(srcLength) / static_cast<double>(dstLength) : 0.0;
  for (int32_t i = 0; i < dstLength; ++i) {
    // Input coordinate of the output sample's centre; tap 0 is the sample two to the right
    // of the one that contains it, and the taps run down from there.
    const double centre = (i + 0.5) * ratio;
    // Centre 2.75 gives first = 4, so the taps are 4, 3, 2, 1 at distances 1.75, 0.75, 0.25, 1.25.
    const int32_t first = static_cast<int32_t>(centre + 1.5);
    positions[static_cast<std::size_t>(i)] = first;
    int* w = weights.rows[i];
    double sum = 0.0;
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t k = first - j;
      w[j] = k < 0 || k >= srcLength ? 0 : CubicWeight(std::fabs(k + 0.5 - centre));
      sum += w[j];
    }
    // With an empty input the weights are all 0, and this test avoids dividing by their sum.
    if (sum > 0.0) {
      for (int32_t j = 0; j < 4; ++j)
        w[j] = static_cast<int32_t>(w[j] * 65536.0 / sum);
    }
  }
}

void Resize1D::Resample(const int32_t* in, int32_t* out) const {
  ResampleRange(in, 0, out, 0, dstLength);
}

Resize1D::Range Resize1D::InputRange(int32_t outFirst, int32_t outLast) const {
  outFirst = std::max<int32_t>(outFirst, 0);
  outLast = std::min(outLast, dstLength);
  // Starts inverted so that any tap inside the input narrows it; still inverted at the end means
  // nothing is read.
  Range range{srcLength, 0};
  for (int32_t i = outFirst; i < outLast; ++i) {
    const int32_t first = positions[static_cast<std::size_t>(i)];
    // Taps run from first down to first - 3; only those inside the input are read.
    range.first = std::min(range.first, std::max<int32_t>(first - 3, 0));
    range.last = std::max(range.last, std::min<int32_t>(first + 1, srcLength));
  }
  if (range.first >= range.last)
    return {0, 0};
  return range;
}

void Resize1D::ResampleRange(const int32_t* in, int32_t inFirst, int32_t* out, int32_t outFirst,
                             int32_t outLast) const {
  for (int32_t i = outFirst; i < outLast; ++i) {
    const int32_t first = positions[static_cast<std::size_t>(i)];
    const int* w = weights.rows[i];
    uint32_t acc = 0;
    for (int32_t j = 0; j < 4; ++j) {
      const int32_t k = first - j;
      if (k >= 0 && k < srcLength)
        acc += static_cast<uint32_t>(in[k - inFirst]) * static_cast<uint32_t>(w[j]);
    }
    // Adding half of 65536 before the shift rounds to nearest, halves upwards: 98304 (1.5) becomes
    // 2, -98304 becomes -1.
    out[i - outFirst] = static_cast<int32_t>(acc + 32768u) >> 16;
  }
}
