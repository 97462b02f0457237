#include "sr/BiCubic2x2.h"

#include <algorithm>

namespace {

// The 4-sample border of the result is never computed. Zeroing it keeps results reproducible
// (the super-resolution step's edge patches read it) instead of leaving an earlier call's
// samples there.
void ZeroBorder(Array2D<int>& dst) {
  const int32_t w = dst.width;
  const int32_t h = dst.height;
  for (int32_t y = 0; y < h; ++y) {
    int32_t* row = dst.rows[y];
    if (y < 4 || y >= h - 4 || w < 8) {
      std::fill_n(row, w, 0);
    } else {
      std::fill_n(row, 4, 0);
      std::fill_n(row + w - 4, 4, 0);
    }
  }
}

// One output line of the horizontal pass: the even and odd outputs of source line s at
// j = 2 .. w - 3 interleaved into out[4 .. 2w - 5]. Written as two plain loops so that the
// compiler vectorises them; the interleave is a third.
ZV_ALWAYS_INLINE void HorizontalLine(const int32_t* __restrict s, int32_t w,
                                     int32_t* __restrict even, int32_t* __restrict odd,
                                     int32_t* __restrict out) {
  const uint32_t* u = reinterpret_cast<const uint32_t*>(s);
  for (int32_t j = 2; j <= w - 3; ++j) {
    const uint32_t e = u[j - 2] * static_cast<uint32_t>(kBiCubicW175) +
                       u[j - 1] * static_cast<uint32_t>(kBiCubicW075) +
                       u[j] * static_cast<uint32_t>(kBiCubicW025) +
                       u[j + 1] * static_cast<uint32_t>(kBiCubicW125) + 32768u;
    const uint32_t o = u[j - 1] * static_cast<uint32_t>(kBiCubicW125) +
                       u[j] * static_cast<uint32_t>(kBiCubicW025) +
                       u[j + 1] * static_cast<uint32_t>(kBiCubicW075) +
                       u[j + 2] * static_cast<uint32_t>(kBiCubicW175) + 32768u;
    even[j] = static_cast<int32_t>(e) >> 16;
    odd[j] = static_cast<int32_t>(o) >> 16;
  }
  for (int32_t j = 2; j <= w - 3; ++j) {
    out[2 * j] = even[j];
    out[2 * j + 1] = odd[j];
  }
}

// One output row of the vertical pass from four rows of the horizontal pass, weighted
// a, b, c, d from the top, over columns 4 .. n - 5.
ZV_ALWAYS_INLINE void VerticalLine(const int32_t* r0, const int32_t* r1, const int32_t* r2,
                                   const int32_t* r3, int32_t a, int32_t b, int32_t c, int32_t d,
                                   int32_t n, int32_t* __restrict out) {
  const auto* u0 = reinterpret_cast<const uint32_t*>(r0);
  const auto* u1 = reinterpret_cast<const uint32_t*>(r1);
  const auto* u2 = reinterpret_cast<const uint32_t*>(r2);
  const auto* u3 = reinterpret_cast<const uint32_t*>(r3);
  for (int32_t x = 4; x <= n - 5; ++x) {
    const uint32_t sum = u0[x] * static_cast<uint32_t>(a) + u1[x] * static_cast<uint32_t>(b) +
                         u2[x] * static_cast<uint32_t>(c) + u3[x] * static_cast<uint32_t>(d) +
                         32768u;
    out[x] = static_cast<int32_t>(sum) >> 16;
  }
}

// The same arithmetic as the reference, ordered so that both passes run along rows: the
// horizontal pass keeps row order and the vertical pass combines four whole rows at a time.
ZV_ALWAYS_INLINE void InterpolateRows(const Array2D<int>& src, Array2D<int>& horizontal,
                                      int32_t* even, int32_t* odd, Array2D<int>& dst) {
  const int32_t w = src.width;
  const int32_t h = src.height;
  for (int32_t i = 0; i < h; ++i)
    HorizontalLine(src.rows[i], w, even, odd, horizontal.rows[i]);
  for (int32_t j = 2; j <= h - 3; ++j) {
    int32_t* const* r = horizontal.rows;
    VerticalLine(r[j - 2], r[j - 1], r[j], r[j + 1], kBiCubicW175, kBiCubicW075, kBiCubicW025,
                 kBiCubicW125, 2 * w, dst.rows[2 * j]);
    VerticalLine(r[j - 1], r[j], r[j + 1], r[j + 2], kBiCubicW125, kBiCubicW025, kBiCubicW075,
                 kBiCubicW175, 2 * w, dst.rows[2 * j + 1]);
  }
}

}  // namespace

int BiCubic2x2::Interpolate2x(const Array2D<int>& src, Array2D<int>& dst) {
  const int32_t w = src.width;
  const int32_t h = src.height;
  horizontal.SetSize(2 * w, h);
  lines.SetSize(w, 2);
  dst.SetSize(2 * w, 2 * h);
  ZeroBorder(dst);
  simd::Dispatch<&InterpolateRows>(level, src, horizontal, lines.rows[0], lines.rows[1], dst);
  return 0;
}

int BiCubic2x2::Interpolate2xReference(const Array2D<int>& src, Array2D<int>& dst) {
  const int32_t w = src.width;
  const int32_t h = src.height;

  // Horizontal pass: source row i becomes column i of the transposed plane.
  transposed.SetSize(h, 2 * w);
  for (int32_t i = 0; i < h; ++i) {
    const int32_t* s = src.rows[i];
    for (int32_t j = 2; j <= w - 3; ++j) {
      transposed.rows[2 * j][i] = BiCubicEven(s + j);
      transposed.rows[2 * j + 1][i] = BiCubicOdd(s + j);
    }
  }

  // Vertical pass over the rows of the transposed plane that the first pass filled.
  dst.SetSize(2 * w, 2 * h);
  ZeroBorder(dst);
  for (int32_t i = 4; i <= 2 * w - 5; ++i) {
    const int32_t* s = transposed.rows[i];
    for (int32_t j = 2; j <= h - 3; ++j) {
      dst.rows[2 * j][i] = BiCubicEven(s + j);
      dst.rows[2 * j + 1][i] = BiCubicOdd(s + j);
    }
  }
  return 0;
}
