#include "sr/BackProjection.h"

#include "core/Saturate.h"
#include "sr/BiCubic2x2.h"

#include <algorithm>

namespace {

// The halving's vertical pass for output row i, split by column parity: even[k] and odd[k]
// are the weighted sums of columns 2k and 2k + 1 over rows 2i - 3 .. 2i + 4 (|sum| < 2^39),
// for k = first .. last.
ZV_ALWAYS_INLINE void HalveColumns(const Array2D<int>& src, int32_t i, int32_t first, int32_t last,
                                   int64_t* __restrict even, int64_t* __restrict odd) {
  const int32_t* r[8];
  for (int b = 0; b < 8; ++b)
    r[b] = src.rows[2 * i - 3 + b];
  for (int32_t k = first; k <= last; ++k) {
    int64_t e = 0;
    int64_t o = 0;
    for (int b = 0; b < 8; ++b) {
      e += int64_t{kHalvingWeights[b]} * r[b][2 * k];
      o += int64_t{kHalvingWeights[b]} * r[b][2 * k + 1];
    }
    even[k] = e;
    odd[k] = o;
  }
}

// The horizontal pass over one row's vertical sums: taps 2j - 3 .. 2j + 4 are the odd sums of
// j - 2, j - 1, j, j + 1 and the even ones of j - 1 .. j + 2 (|sum| < 2^47), then the
// rounding; j = first .. last.
ZV_ALWAYS_INLINE void HalveRow(const int64_t* __restrict even, const int64_t* __restrict odd,
                               int32_t first, int32_t last, int32_t* __restrict out) {
  for (int32_t j = first; j <= last; ++j) {
    const int64_t sum = kHalvingWeights[0] * odd[j - 2] + kHalvingWeights[1] * even[j - 1] +
                        kHalvingWeights[2] * odd[j - 1] + kHalvingWeights[3] * even[j] +
                        kHalvingWeights[4] * odd[j] + kHalvingWeights[5] * even[j + 1] +
                        kHalvingWeights[6] * odd[j + 1] + kHalvingWeights[7] * even[j + 2];
    out[j] = SaturateToInt32((sum + 32768) >> 16);
  }
}

// The output samples border .. size - 1 - border in each direction (border >= 2).
ZV_ALWAYS_INLINE void HalveRows(const Array2D<int>& src, Array2D<int>& dst, int32_t border,
                                Array2D<int64_t>& scratch) {
  const int32_t first = border;
  const int32_t last = dst.width - 1 - border;
  for (int32_t i = border; i <= dst.height - 1 - border; ++i) {
    HalveColumns(src, i, first - 2, last + 2, scratch.rows[0], scratch.rows[1]);
    HalveRow(scratch.rows[0], scratch.rows[1], first, last, dst.rows[i]);
  }
}

// The doubling's horizontal pass of one source row, unrounded: the even and odd outputs of
// j = first .. last (|sum| < 78810 x 2^31 < 2^48).
ZV_ALWAYS_INLINE void DoubleRow(const int32_t* __restrict s, int32_t first, int32_t last,
                                int64_t* __restrict even, int64_t* __restrict odd) {
  for (int32_t j = first; j <= last; ++j) {
    even[j] = int64_t{kBiCubicW175} * s[j - 2] + int64_t{kBiCubicW075} * s[j - 1] +
              int64_t{kBiCubicW025} * s[j] + int64_t{kBiCubicW125} * s[j + 1];
    odd[j] = int64_t{kBiCubicW125} * s[j - 1] + int64_t{kBiCubicW025} * s[j] +
             int64_t{kBiCubicW075} * s[j + 1] + int64_t{kBiCubicW175} * s[j + 2];
  }
}

// One output row of the doubling's vertical pass from four rows of the horizontal pass (even
// and odd columns apart), weighted a, b, c, d from the top, wrapping as 64-bit values
// (computed unsigned), then the one rounding; columns 2 first .. 2 last + 1.
template <int32_t a, int32_t b, int32_t c, int32_t d>
ZV_ALWAYS_INLINE void DoubleColumns(int64_t* const* even, int64_t* const* odd, int32_t first,
                                    int32_t last, int shift, int32_t* __restrict out) {
  const uint64_t half = uint64_t{1} << (shift - 1);
  auto weigh = [](int64_t* const* r, int32_t j) {
    return static_cast<uint64_t>(r[0][j]) * static_cast<uint64_t>(int64_t{a}) +
           static_cast<uint64_t>(r[1][j]) * static_cast<uint64_t>(int64_t{b}) +
           static_cast<uint64_t>(r[2][j]) * static_cast<uint64_t>(int64_t{c}) +
           static_cast<uint64_t>(r[3][j]) * static_cast<uint64_t>(int64_t{d});
  };
  for (int32_t j = first; j <= last; ++j) {
    out[2 * j] = static_cast<int32_t>(static_cast<int64_t>(weigh(even, j) + half) >> shift);
    out[2 * j + 1] = static_cast<int32_t>(static_cast<int64_t>(weigh(odd, j) + half) >> shift);
  }
}

// The output samples border .. size - 1 - border in each direction (border even, >= 4): the
// pairs 2j, 2j + 1 for j = border / 2 .. n - 1 - border / 2 of the source's n, from source
// rows border / 2 - 2 on. scratch: rows 0 .. h - 1 the even outputs of the horizontal pass,
// h .. 2h - 1 the odd ones.
ZV_ALWAYS_INLINE void DoubleRows(const Array2D<int>& src, Array2D<int>& dst, int32_t border,
                                 int shift, Array2D<int64_t>& scratch) {
  const int32_t h = src.height;
  const int32_t half = border / 2;
  const int32_t first = half;
  const int32_t last = src.width - 1 - half;
  int64_t* const* even = scratch.rows;
  int64_t* const* odd = scratch.rows + h;
  for (int32_t i = half - 2; i <= h + 1 - half; ++i)
    DoubleRow(src.rows[i], first, last, even[i], odd[i]);
  for (int32_t i = half; i <= h - 1 - half; ++i) {
    DoubleColumns<kBiCubicW175, kBiCubicW075, kBiCubicW025, kBiCubicW125>(
        even + i - 2, odd + i - 2, first, last, shift, dst.rows[2 * i]);
    DoubleColumns<kBiCubicW125, kBiCubicW025, kBiCubicW075, kBiCubicW175>(
        even + i - 1, odd + i - 1, first, last, shift, dst.rows[2 * i + 1]);
  }
}

}  // namespace

void HalveAntialiased(const Array2D<int>& src, Array2D<int>& dst, Array2D<int64_t>& scratch,
                      simd::Level level, int32_t border) {
  dst.SetSize(src.width / 2, src.height / 2);
  dst.Fill(0);
  border = std::max(border, 2);
  if (2 * border >= std::min(dst.width, dst.height))
    return;
  scratch.SetSize(dst.width, 2);
  simd::Dispatch<&HalveRows>(level, src, dst, border, scratch);
}

void Interpolate2xRoundedOnce(const Array2D<int>& src, Array2D<int>& dst, int bits,
                              Array2D<int64_t>& scratch, simd::Level level, int32_t border) {
  dst.SetSize(2 * src.width, 2 * src.height);
  dst.Fill(0);
  border = std::max(border, 4) & ~1;
  if (border >= std::min(src.width, src.height))
    return;
  scratch.SetSize(src.width, 2 * src.height);
  simd::Dispatch<&DoubleRows>(level, src, dst, border, 32 - bits, scratch);
}
