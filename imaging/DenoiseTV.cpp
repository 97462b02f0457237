#include "imaging/DenoiseTV.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr int64_t kMaxWeight = int64_t{1} << 30;

// ((p + g) x lambda) / d, truncating toward zero. |p| <= lambda <= 2^30 and |g| < 2^32, so the
// product fits in 64 bits, and since |p + g| <= d the quotient lies within -lambda..lambda.
// (A 32-bit division where the values allow it measured only about 5% faster per NR tile on
// this machine's CPU, within the noise, so there is one path.)
inline int32_t Project(int32_t p, int64_t g, int64_t lambda, int64_t d) {
  return static_cast<int32_t>((int64_t{p} + g) * lambda / d);
}

}  // namespace

int64_t TVWeight(int32_t strength) {
  const double weight = std::trunc(static_cast<double>(strength) * 8.0 + 0.5);
  return weight > static_cast<double>(kMaxWeight) ? kMaxWeight : static_cast<int64_t>(weight);
}

int DenoiseTVReference(TVParams& params, const Array2D<int>& src, Array2D<int>& dst) {
  const int32_t w = src.width;
  const int32_t h = src.height;
  params.lastWidth = w;
  params.lastHeight = h;
  const int64_t lambda = TVWeight(params.strength);

  // f is the source, u (held in dst) the estimate. Keep a private copy of f when the caller
  // filters a plane in place.
  Array2D<int> sourceCopy;
  const Array2D<int>* f = &src;
  if (&src == &dst) {
    sourceCopy.CopyFrom(src);
    f = &sourceCopy;
  } else {
    dst.CopyFrom(src);
  }
  if (lambda < 1)
    return 1;
  Array2D<int>& u = dst;

  // The dual field in units of 1/8 sample; the value of sample (x, y) sits at [y + 1][x + 1],
  // and row 0 and column 0 stay 0 as the boundary.
  Array2D<int> px;
  Array2D<int> py;
  px.SetSize(w + 1, h + 1);
  py.SetSize(w + 1, h + 1);
  px.Fill(0);
  py.Fill(0);

  for (int32_t iteration = 0; iteration < params.iterations; ++iteration) {
    // Dual update. Neither component is updated in the last row or the last column of
    // samples; u stays fixed during the sweep.
    for (int32_t y = 0; y + 1 < h; ++y) {
      const int* u0 = u.rows[y];
      const int* u1 = u.rows[y + 1];
      int* pxRow = px.rows[y + 1] + 1;
      int* pyRow = py.rows[y + 1] + 1;
      for (int32_t x = 0; x + 1 < w; ++x) {
        const int64_t gx = int64_t{u0[x]} - u0[x + 1];
        const int64_t gy = int64_t{u0[x]} - u1[x];
        const int64_t d = lambda + std::llabs(gx) + std::llabs(gy);
        pxRow[x] = Project(pxRow[x], gx, lambda, d);
        pyRow[x] = Project(pyRow[x], gy, lambda, d);
      }
    }
    // Primal update, always from the source: only the dual field carries over.
    for (int32_t y = 0; y < h; ++y) {
      const int* fRow = f->rows[y];
      const int* pxRow = px.rows[y + 1];
      const int* pyRow = py.rows[y + 1];
      const int* pyAbove = py.rows[y];
      int* uRow = u.rows[y];
      for (int32_t x = 0; x < w; ++x) {
        const int64_t div = int64_t{pxRow[x + 1]} - pxRow[x] + pyRow[x + 1] - pyAbove[x + 1];
        // Wraps to 32 bits only for samples near the ends of the int range.
        uRow[x] = static_cast<int32_t>(int64_t{fRow[x]} - ((div + 4) >> 3));
      }
    }
  }
  return 0;
}

namespace {

// The fast form's limits: within them every intermediate fits 32 bits and every quotient is
// exact in double precision (see DualRow).
constexpr int64_t kFastMaxWeight = int64_t{1} << 16;
constexpr int32_t kFastMaxSample = int32_t{1} << 28;

// One row of the dual update. With |f| < 2^28 and lambda <= 2^16 the estimate stays within
// 2^28 + 2^15, so the gradients and p + g fit 32 bits, and n = (p + g) x lambda is below 2^47:
// n and d are exact doubles, the quotient n / d is correctly rounded, and since a quotient that
// is not a whole number lies at least 1 / d from one while the rounding moves it by at most
// |n / d| x 2^-53 < 1 / d, truncating the double gives exactly the integer quotient.
ZV_ALWAYS_INLINE void DualRow(const int* __restrict u0, const int* __restrict u1,
                              int* __restrict pxRow, int* __restrict pyRow, int32_t n,
                              double lambda) {
  for (int32_t x = 0; x < n; ++x) {
    const int32_t gx = u0[x] - u0[x + 1];
    const int32_t gy = u0[x] - u1[x];
    const double d =
        lambda + std::fabs(static_cast<double>(gx)) + std::fabs(static_cast<double>(gy));
    pxRow[x] = static_cast<int32_t>(static_cast<double>(pxRow[x] + gx) * lambda / d);
    pyRow[x] = static_cast<int32_t>(static_cast<double>(pyRow[x] + gy) * lambda / d);
  }
}

ZV_ALWAYS_INLINE void PrimalRow(const int* __restrict fRow, const int* __restrict pxRow,
                                const int* __restrict pyRow, const int* __restrict pyAbove,
                                int* __restrict uRow, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t div = pxRow[x + 1] - pxRow[x] + pyRow[x + 1] - pyAbove[x + 1];
    uRow[x] = fRow[x] - ((div + 4) >> 3);
  }
}

ZV_ALWAYS_INLINE void Iterate(const Array2D<int>& f, Array2D<int>& u, Array2D<int>& px,
                              Array2D<int>& py, int32_t iterations, double lambda) {
  const int32_t w = f.width, h = f.height;
  for (int32_t iteration = 0; iteration < iterations; ++iteration) {
    for (int32_t y = 0; y + 1 < h; ++y)
      DualRow(u.rows[y], u.rows[y + 1], px.rows[y + 1] + 1, py.rows[y + 1] + 1, w - 1, lambda);
    for (int32_t y = 0; y < h; ++y)
      PrimalRow(f.rows[y], px.rows[y + 1], py.rows[y + 1], py.rows[y], u.rows[y], w);
  }
}

}  // namespace

int DenoiseTV(TVParams& params, const Array2D<int>& src, Array2D<int>& dst, simd::Level level) {
  const int64_t lambda = TVWeight(params.strength);
  int32_t largest = 0;
  for (std::size_t i = 0; i < src.ElementCount(); ++i)
    largest = std::max(largest, src.data[i] < 0 ? -(src.data[i] + 1) : src.data[i]);
  if (lambda < 1 || lambda > kFastMaxWeight || largest >= kFastMaxSample || &src == &dst)
    return DenoiseTVReference(params, src, dst);

  const int32_t w = src.width, h = src.height;
  params.lastWidth = w;
  params.lastHeight = h;
  dst.CopyFrom(src);
  Array2D<int> px, py;
  px.SetSize(w + 1, h + 1);
  py.SetSize(w + 1, h + 1);
  px.Fill(0);
  py.Fill(0);
  const double weight = static_cast<double>(lambda);
  simd::Dispatch<&Iterate>(level, src, dst, px, py, params.iterations, weight);
  return 0;
}
