#include "sr/BackProjection.h"

#include "core/Saturate.h"
#include "sr/BiCubic2x2.h"

#include <algorithm>

void HalveAntialiased(const Array2D<int>& src, Array2D<int>& dst, Array2D<int64_t>& scratch) {
  const int32_t w = src.width / 2;
  const int32_t h = src.height / 2;
  dst.SetSize(w, h);
  dst.Fill(0);
  if (w < 5 || h < 5)
    return;
  // Horizontal pass over every row: |sum| < 304 x 2^31, exact.
  scratch.SetSize(w, src.height);
  for (int32_t y = 0; y < src.height; ++y) {
    const int32_t* in = src.rows[y];
    int64_t* out = scratch.rows[y];
    for (int32_t j = 2; j <= w - 3; ++j) {
      const int32_t* s = in + 2 * j - 3;
      int64_t sum = 0;
      for (int a = 0; a < 8; ++a)
        sum += int64_t{kHalvingWeights[a]} * s[a];
      out[j] = sum;
    }
  }
  // Vertical pass: |sum| < 304^2 x 2^31, exact.
  for (int32_t i = 2; i <= h - 3; ++i) {
    int32_t* out = dst.rows[i];
    for (int32_t j = 2; j <= w - 3; ++j) {
      int64_t sum = 0;
      for (int b = 0; b < 8; ++b)
        sum += int64_t{kHalvingWeights[b]} * scratch.rows[2 * i - 3 + b][j];
      out[j] = SaturateToInt32((sum + 32768) >> 16);
    }
  }
}

namespace {

// The four weights of output 2j (even) or 2j + 1 (odd), for source samples j - 2 .. j + 1 or
// j - 1 .. j + 2: as BiCubicEven and BiCubicOdd.
constexpr int32_t kEvenWeights[4] = {kBiCubicW175, kBiCubicW075, kBiCubicW025, kBiCubicW125};
constexpr int32_t kOddWeights[4] = {kBiCubicW125, kBiCubicW025, kBiCubicW075, kBiCubicW175};

// The first of the four source samples of output x, and its weights.
inline int32_t FirstTap(int32_t x) {
  return (x >> 1) - 2 + (x & 1);
}
inline const int32_t* TapWeights(int32_t x) {
  return (x & 1) ? kOddWeights : kEvenWeights;
}

}  // namespace

void Interpolate2xRoundedOnce(const Array2D<int>& src, Array2D<int>& dst, int bits,
                              Array2D<int64_t>& scratch) {
  const int32_t w = 2 * src.width;
  const int32_t h = 2 * src.height;
  dst.SetSize(w, h);
  dst.Fill(0);
  if (src.width < 5 || src.height < 5)
    return;
  // Horizontal pass, unrounded: |sum| < 78810 x 2^31 < 2^48, exact.
  scratch.SetSize(w, src.height);
  for (int32_t y = 0; y < src.height; ++y) {
    const int32_t* in = src.rows[y];
    int64_t* out = scratch.rows[y];
    for (int32_t x = 4; x <= w - 5; ++x) {
      const int32_t* s = in + FirstTap(x);
      const int32_t* weight = TapWeights(x);
      int64_t sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += int64_t{weight[k]} * s[k];
      out[x] = sum;
    }
  }
  // Vertical pass, wrapping as 64-bit values (computed unsigned), then one rounding.
  const int shift = 32 - bits;
  for (int32_t y = 4; y <= h - 5; ++y) {
    const int32_t first = FirstTap(y);
    const int32_t* weight = TapWeights(y);
    int32_t* out = dst.rows[y];
    for (int32_t x = 4; x <= w - 5; ++x) {
      uint64_t sum = uint64_t{1} << (shift - 1);
      for (int k = 0; k < 4; ++k)
        sum += static_cast<uint64_t>(int64_t{weight[k]}) *
               static_cast<uint64_t>(scratch.rows[first + k][x]);
      out[x] = static_cast<int32_t>(static_cast<int64_t>(sum) >> shift);
    }
  }
}
