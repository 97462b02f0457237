#include "sr/FastStep.h"

#include "core/Saturate.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "sr/SuperResolution.h"

namespace {

ZV_ALWAYS_INLINE bool NormalizeFast(const int32_t* r, int32_t e, int32_t* q) {
  // With x = r x 65536, |x| <= 2^31, |x / e| <= 2^20 and e <= 2^24, the two roundings of
  // x x (1 / e) move x / e by less than 2^-32. Where x / e is not a whole number its
  // distance to one is at least 1 / e >= 2^-24, so truncating a value moved toward zero's
  // opposite by 2^-30 gives the exact quotient; where it is whole, the 2^-30 keeps the rounding
  // error from dropping it to the integer below.
  if (e <= 0 || e > (1 << 24))
    return false;
  int32_t largest = 0;
  for (int i = 0; i < 16; ++i)
    largest = std::max(largest, r[i] < 0 ? -(r[i] + 1) : r[i]);
  // |x| <= 2^31 and |x / e| <= 2^20. Every real patch passes: its residuals are at most its
  // norm, e / 256, and only a wrapped sum of squares (huge residuals) gives a smaller e.
  if (largest >= 32768 || int64_t{largest} + 1 > int64_t{e} * 16)
    return false;
  const double inverse = 1.0 / e;
  constexpr double kNudge = 1.0 / (1 << 30);
  for (int i = 0; i < 16; ++i) {
    const double x = r[i] * 65536.0;
    q[i] = static_cast<int32_t>(x * inverse + (x < 0 ? -kNudge : kNudge));
  }
  return true;
}

}  // namespace

bool FastPatchStep::NormalizeByReciprocal(const int32_t* r, int32_t e, int32_t* q) {
  return NormalizeFast(r, e, q);
}

namespace {

// Residuals and pairwise squares of rows y0 .. y1 - 1, column pairs k0 .. k1 - 1: residual[y][x] =
// interp[y][x] - src[y >> 1][x >> 1] with 32-bit wrap-around, pairSquares[y][k] = r[2k]^2 +
// r[2k+1]^2 mod 2^32.
ZV_ALWAYS_INLINE void Residuals(const Array2D<int>& interp, const Array2D<int>& src, int32_t y0,
                                int32_t y1, int32_t k0, int32_t k1, Array2D<int32_t>& residual,
                                Array2D<uint32_t>& pairSquares) {
  for (int32_t y = y0; y < y1; ++y) {
    const auto* __restrict in = reinterpret_cast<const uint32_t*>(interp.rows[y]);
    const auto* __restrict s = reinterpret_cast<const uint32_t*>(src.rows[y >> 1]);
    auto* __restrict r = reinterpret_cast<uint32_t*>(residual.rows[y]);
    uint32_t* __restrict squares = pairSquares.rows[y];
    for (int32_t k = k0; k < k1; ++k) {
      const uint32_t a = in[2 * k] - s[k];
      const uint32_t b = in[2 * k + 1] - s[k];
      r[2 * k] = a;
      r[2 * k + 1] = b;
      squares[k] = a * a + b * b;
    }
  }
}

// Energies of the patches at x = 2k, k = k0 .. k1 - 1, of the patch row at y: 256 times the
// norm of each patch's residual, rounded; 0 where the wrapped sum of squares is negative.
ZV_ALWAYS_INLINE void Energies(const Array2D<uint32_t>& pairSquares, int32_t y, int32_t k0,
                               int32_t k1, uint32_t* __restrict columnSums,
                               int32_t* __restrict energy) {
  const uint32_t* __restrict p0 = pairSquares.rows[y];
  const uint32_t* __restrict p1 = pairSquares.rows[y + 1];
  const uint32_t* __restrict p2 = pairSquares.rows[y + 2];
  const uint32_t* __restrict p3 = pairSquares.rows[y + 3];
  for (int32_t k = k0; k <= k1; ++k)
    columnSums[k] = p0[k] + p1[k] + p2[k] + p3[k];
  for (int32_t k = k0; k < k1; ++k) {
    const auto s = static_cast<int32_t>(columnSums[k] + columnSums[k + 1]);
    const double root = std::sqrt(static_cast<double>(s < 0 ? 0 : s));
    energy[k] = static_cast<int32_t>(root * 256.0 + 0.5);
  }
}

ZV_ALWAYS_INLINE void AddPatchAt(Array2D<int64_t>& detailSum, int32_t x, int32_t y,
                                 const int32_t* __restrict value, int32_t energy) {
  for (int row = 0; row < 4; ++row) {
    int64_t* __restrict out = detailSum.rows[y + row] + x;
    for (int col = 0; col < 4; ++col)
      out[col] += int64_t{value[row * 4 + col]} * energy;
  }
}

struct Work {
  const Array2D<int>& interp;
  const Array2D<int>& src;
  int32_t threshold;
  const FlatTree& index;
  simd::Level level;
  Array2D<int64_t>& detailSum;
  Array2D<int32_t>& residual;
  Array2D<uint32_t>& pairSquares;
  Array2D<int32_t>& energies;  // per patch row, per column pair
  Array2D<int32_t>& listed;    // rows 0, 1, 2: x, y and energy of each patch above threshold
  Array2D<int32_t>& queries;   // their normalised residuals, 16 per patch
  uint32_t* columnSums;
  const int32_t** results;
  FastPatchStep::Span span;
};

// The patches at y = py0, py0 + 2, .. py1 and x = 2 k0 .. 2 (k1 - 1). Every patch above the
// threshold is listed first and then all are searched together: a tile's few hundred searches
// keep the tree's lanes full, where one patch row often has only one or two.
ZV_ALWAYS_INLINE void RunPatches(Work& w, int32_t py0, int32_t py1, int32_t k0, int32_t k1) {
  // Only the columns the patches of the span read: pairs k0 .. k1 (a patch at 2k covers the
  // pairs k and k + 1).
  Residuals(w.interp, w.src, py0, py1 + 4, k0, k1 + 1, w.residual, w.pairSquares);
  const int32_t patchRows = (py1 - py0) / 2 + 1;
  for (int32_t j = 0; j < patchRows; ++j)
    Energies(w.pairSquares, py0 + 2 * j, k0, k1, w.columnSums, w.energies.rows[j]);
  // The patches above the threshold, listed without a jump per patch: which pass is as good
  // as random, and a mispredicted jump costs more than the listing. The energies were all
  // stored before this reads them, so no read waits on a store still in flight.
  int32_t* __restrict xs = w.listed.rows[0];
  int32_t* __restrict ys = w.listed.rows[1];
  int32_t* __restrict es = w.listed.rows[2];
  int n = 0;
  for (int32_t j = 0; j < patchRows; ++j) {
    const int32_t* energy = w.energies.rows[j];
    const int32_t y = py0 + 2 * j;
    for (int32_t k = k0; k < k1; ++k) {
      const int32_t e = energy[k];
      xs[n] = 2 * k;
      ys[n] = y;
      es[n] = e;
      n += (e > w.threshold) & (e != 0);
    }
  }
  for (int i = 0; i < n; ++i) {
    int32_t patch[16];
    for (int row = 0; row < 4; ++row)
      for (int col = 0; col < 4; ++col)
        patch[row * 4 + col] = w.residual.rows[ys[i] + row][xs[i] + col];
    int32_t* query = w.queries.rows[i];
    if (!NormalizeFast(patch, es[i], query)) {
      std::copy_n(patch, 16, query);
      NormalizePatch(query, es[i]);
    }
  }
  for (int32_t y = w.span.y0; y < w.span.y1; ++y)
    std::fill_n(w.detailSum.rows[y] + w.span.x0, w.span.x1 - w.span.x0, 0);
  if (n == 0)
    return;
  w.index.Search(w.queries.data, n, w.results, w.level);
  for (int i = 0; i < n; ++i)
    AddPatchAt(w.detailSum, xs[i], ys[i], w.results[i], es[i]);
}

// dst += the rounded detail over the span, saturated to 32 bits.
ZV_ALWAYS_INLINE void AddDetailRows(const Array2D<int64_t>& detailSum,
                                    const FastPatchStep::Span& span, Array2D<int>& dst) {
  const int32_t x0 = span.x0, x1 = span.x1;
  for (int32_t y = span.y0; y < span.y1; ++y) {
    int32_t* __restrict out = dst.rows[y] + x0;
    const int64_t* __restrict detail = detailSum.rows[y] + x0;
    const int32_t n = x1 - x0;
    for (int32_t x = 0; x < n; ++x) {
      const int64_t v = int64_t{out[x]} + DetailToSample(detail[x]);
      out[x] = SaturateToInt32(v);
    }
  }
}

// First and last even patch start whose 4-sample footprint reaches [margin, size - margin).
void PatchRange(int32_t size, int32_t margin, int32_t& first, int32_t& last) {
  first = std::max(0, margin - 3);
  first += first & 1;
  last = std::min(size - 4, size - 1 - margin);
  last -= last & 1;
}

}  // namespace

FastPatchStep::Span FastPatchStep::Run(const Array2D<int>& interp, const Array2D<int>& src,
                                       int32_t threshold, const FlatTree& index, int32_t margin,
                                       simd::Level level, Array2D<int64_t>& detailSum) {
  const int32_t w2 = interp.width, h2 = interp.height;
  detailSum.SetSize(w2, h2);
  int32_t px0, px1, py0, py1;
  PatchRange(w2, margin, px0, px1);
  PatchRange(h2, margin, py0, py1);
  if (px1 < px0 || py1 < py0)
    return {0, 0, 0, 0};

  // Patch starts 2k with k below w2 / 2 - 1, and patch rows below h2 / 2 - 1.
  const int32_t perRow = w2 / 2;
  const int32_t patchRows = h2 / 2;
  residual.SetSize(w2, h2);
  pairSquares.SetSize(w2 / 2, h2);
  energies.SetSize(perRow, patchRows);
  columnSums.SetSize(perRow + 1, 1);
  if (perRow * patchRows > capacity) {
    capacity = perRow * patchRows;
    listed.SetSize(capacity, 3);
    queries.SetSize(16, capacity);
    results = std::make_unique<const int32_t*[]>(static_cast<std::size_t>(capacity));
  }
  Work work{interp,        src,
            threshold,     index,
            level,         detailSum,
            residual,      pairSquares,
            energies,      listed,
            queries,       columnSums.rows[0],
            results.get(), {px0, px1 + 4, py0, py1 + 4}};
  const int32_t k0 = px0 / 2, k1 = px1 / 2 + 1;
  simd::Dispatch<&RunPatches>(level, work, py0, py1, k0, k1);
  return work.span;
}

void FastPatchStep::AddDetail(const Array2D<int64_t>& detailSum, const Span& span,
                              Array2D<int>& dst, simd::Level level) {
  simd::Dispatch<&AddDetailRows>(level, detailSum, span, dst);
}
