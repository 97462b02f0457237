#include "imaging/DenoiseTV.h"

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

int DenoiseTV(TVParams& params, const Array2D<int>& src, Array2D<int>& dst) {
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
