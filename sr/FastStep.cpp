#include "sr/FastStep.h"

#include <immintrin.h>

#include "core/Saturate.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "sr/SuperResolution.h"

namespace {

// Sixteen, eight and four int32, four doubles: GCC vector types, so that the normalisation below
// runs in vector registers at every instruction-set level (written as loops over 16 samples,
// it is unrolled into scalar code when it sits inside the loop over patches).
using Int32x16 = int32_t __attribute__((vector_size(64)));
using Int32x8 = int32_t __attribute__((vector_size(32)));
using Int32x4 = int32_t __attribute__((vector_size(16)));
using Doublex4 = double __attribute__((vector_size(32)));

ZV_ALWAYS_INLINE bool NormalizeFast(const int32_t* __restrict r, int32_t e, int32_t* __restrict q) {
  // With x = r x 65536, |x| <= 2^31, |x / e| <= 2^20 and e <= 2^24, the two roundings of
  // x x (1 / e) move x / e by less than 2^-32. Where x / e is not a whole number its
  // distance to one is at least 1 / e >= 2^-24, so truncating a value moved toward zero's
  // opposite by 2^-30 gives the exact quotient; where it is whole, the 2^-30 keeps the rounding
  // error from dropping it to the integer below.
  if (e <= 0 || e > (1 << 24))
    return false;
  Int32x16 v;
  std::memcpy(&v, r, sizeof v);
  // r, or -(r + 1) where negative; then the largest of the 16, halving the vector each step.
  const Int32x16 magnitude = v ^ (v >> 31);
  Int32x8 m8 = __builtin_shufflevector(magnitude, magnitude, 0, 1, 2, 3, 4, 5, 6, 7);
  const Int32x8 h8 = __builtin_shufflevector(magnitude, magnitude, 8, 9, 10, 11, 12, 13, 14, 15);
  m8 = m8 > h8 ? m8 : h8;
  Int32x4 m4 = __builtin_shufflevector(m8, m8, 0, 1, 2, 3);
  const Int32x4 h4 = __builtin_shufflevector(m8, m8, 4, 5, 6, 7);
  m4 = m4 > h4 ? m4 : h4;
  const int32_t largest = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
  // |x| <= 2^31 and |x / e| <= 2^20. Every real patch passes: its residuals are at most its
  // norm, e / 256, and only a wrapped sum of squares (huge residuals) gives a smaller e.
  if (largest >= 32768 || int64_t{largest} + 1 > int64_t{e} * 16)
    return false;
  // Four lanes at a time: a vector of four doubles is one register with AVX2 and two with SSE2,
  // where eight-lane vectors were split into scalar code that went through the stack (the
  // normalisation then took 13% of a textured 2x batch run, measured with perf).
  const double inverse = 1.0 / e;
  constexpr double kNudge = 1.0 / (1 << 30);
  for (int quarter = 0; quarter < 4; ++quarter) {
    Int32x4 part;
    std::memcpy(&part, r + 4 * quarter, sizeof part);
    const Doublex4 x = __builtin_convertvector(part, Doublex4) * 65536.0;
    const Doublex4 nudge = x < 0 ? -kNudge : kNudge;
    const Int32x4 quotient = __builtin_convertvector(x * inverse + nudge, Int32x4);
    std::memcpy(q + 4 * quarter, &quotient, sizeof quotient);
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

// The sums of squares of the patches at x = 2k, k = k0 .. k1 - 1, of the patch row at y, with
// 32-bit wrap-around, as signed values (a wrapped, negative sum means energy 0).
ZV_ALWAYS_INLINE void PatchSquares(const Array2D<uint32_t>& pairSquares, int32_t y, int32_t k0,
                                   int32_t k1, uint32_t* __restrict columnSums,
                                   int32_t* __restrict squares) {
  const uint32_t* __restrict p0 = pairSquares.rows[y];
  const uint32_t* __restrict p1 = pairSquares.rows[y + 1];
  const uint32_t* __restrict p2 = pairSquares.rows[y + 2];
  const uint32_t* __restrict p3 = pairSquares.rows[y + 3];
  for (int32_t k = k0; k <= k1; ++k)
    columnSums[k] = p0[k] + p1[k] + p2[k] + p3[k];
  for (int32_t k = k0; k < k1; ++k)
    squares[k] = static_cast<int32_t>(columnSums[k] + columnSums[k + 1]);
}

// PatchEnergy of a patch whose squares add up to s (wrapped to 32 bits).
ZV_ALWAYS_INLINE int32_t EnergyOfSquares(int32_t s) {
  const double root = std::sqrt(static_cast<double>(s < 0 ? 0 : s));
  return static_cast<int32_t>(root * 256.0 + 0.5);
}

// Four sums in a vector register.
template <typename Sum>
struct FourOf;
template <>
struct FourOf<int32_t> {
  using Type = Int32x4;
};
template <>
struct FourOf<int64_t> {
  using Type = int64_t __attribute__((vector_size(32)));
};

// detailSum[y + row][x + col] += value[row x 4 + col] x energy, four sums of a row at a time in
// vector registers (as plain loops, the 16 products are scalar code). Sum is int64_t, or int32_t
// where the caller has shown that no sum can leave 32 bits.
template <typename Sum>
ZV_ALWAYS_INLINE void AddPatchAt(Array2D<Sum>& detailSum, int32_t x, int32_t y,
                                 const int32_t* __restrict value, int32_t energy) {
  using Sumx4 = typename FourOf<Sum>::Type;
  for (int row = 0; row < 4; ++row) {
    Sum* __restrict out = detailSum.rows[y + row] + x;
    Int32x4 v;
    std::memcpy(&v, value + 4 * row, sizeof v);
    Sumx4 sum;
    std::memcpy(&sum, out, sizeof sum);
    sum += __builtin_convertvector(v, Sumx4) * static_cast<Sum>(energy);
    std::memcpy(out, &sum, sizeof sum);
  }
}

// The samples the patches reach: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct Span {
  int32_t x0, x1, y0, y1;
};

// Clears the rows of detailSum that patches reach and adds every listed patch.
template <typename Sum>
ZV_ALWAYS_INLINE void Accumulate(Array2D<Sum>& detailSum, const Span& span,
                                 const uint8_t* detailRows, const int32_t* xs, const int32_t* ys,
                                 const int32_t* es, const int32_t* const* results, int n) {
  for (int32_t y = span.y0; y < span.y1; ++y)
    if (detailRows[y - span.y0])
      std::fill_n(detailSum.rows[y] + span.x0, span.x1 - span.x0, 0);
  // Every other patch of the list, then the rest: neighbours in a row overlap by two columns, and
  // adding one right after the other makes each load wait on the store before it.
  for (int first = 0; first < 2; ++first)
    for (int i = first; i < n; i += 2)
      AddPatchAt(detailSum, xs[i], ys[i], results[i], es[i]);
}

struct Work {
  const Array2D<int>& interp;
  const Array2D<int>& src;
  int32_t minSquares;  // the smallest sum of squares whose energy passes the threshold
  const FlatTree& index;
  bool maps;  // whether the values are mapped for their patches
  simd::Level level;
  Array2D<int64_t>& detailSum;
  Array2D<int32_t>& narrowSum;  // the same in 32 bits, where the sums fit
  bool narrow;                  // whether narrowSum holds this tile's sums
  Array2D<int32_t>& residual;
  Array2D<uint32_t>& pairSquares;
  int32_t* squares;           // sums of squares of one patch row
  Array2D<int32_t>& listed;   // rows 0, 1, 2, 3: x, y, sum of squares and energy of each patch
                              // above the threshold
  Array2D<int32_t>& patches;  // their residuals, 16 per patch
  Array2D<int32_t>& queries;  // the same normalised
  uint32_t* columnSums;
  uint8_t* detailRows;  // per row of the span: whether a listed patch reaches it
  const int32_t** results;
  Span span;
};

// A map's bytes towards the cache.
ZV_ALWAYS_INLINE void PrefetchMap(const int16_t* map) {
  const char* bytes = reinterpret_cast<const char*>(map);
  for (int line = 0; line < kLeafMapSize * 2; line += 64)
    __builtin_prefetch(bytes + line);
}

// The pair of a map's terms 2p and 2p + 1 for the query q: the clamped samples, or for p = 8
// the constant's 256 and 0.
ZV_ALWAYS_INLINE void MapPair(const int32_t* q, int p, int32_t& first, int32_t& second) {
  if (p == 8) {
    first = 256;
    second = 0;
    return;
  }
  first = std::clamp(q[2 * p], -kLeafMapQueryLimit, kLeafMapQueryLimit);
  second = std::clamp(q[2 * p + 1], -kLeafMapQueryLimit, kLeafMapQueryLimit);
}

// mapped = value plus ApplyLeafMap's term in AVX2, the same integers summed a pair of terms at a
// time, which is exact (every partial sum stays below 2^30), for maps that fit the values
// (FlatTree::MapsFitValues), so that no sum saturates; largest keeps the largest magnitude of a mapped value in each lane. One
// multiply-add of 16 int16 pairs gives 8 samples' share of two terms. (The maps lie where the
// file was read, aligned only as a vector's data: unaligned loads.)
ZV_TARGET_AVX2 void ApplyPairedMapAvx2(const int16_t* __restrict map, uint32_t shift,
                                       const int32_t* __restrict q,
                                       const int32_t* __restrict value,
                                       int32_t* __restrict mapped, __m256i& largest) {
  __m256i low = _mm256_set1_epi32(int32_t{1} << (shift - 1));
  __m256i high = low;
  for (int p = 0; p < 9; ++p) {
    int32_t first, second;
    MapPair(q, p, first, second);
    const __m256i pair = _mm256_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(second) << 16) | (static_cast<uint32_t>(first) & 0xffffu)));
    const auto* terms = reinterpret_cast<const __m256i*>(map + 32 * p);
    low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_loadu_si256(terms), pair));
    high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_loadu_si256(terms + 1), pair));
  }
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  const auto* in = reinterpret_cast<const __m256i*>(value);
  auto* out = reinterpret_cast<__m256i*>(mapped);
  low = _mm256_add_epi32(_mm256_loadu_si256(in), _mm256_sra_epi32(low, count));
  high = _mm256_add_epi32(_mm256_loadu_si256(in + 1), _mm256_sra_epi32(high, count));
  _mm256_storeu_si256(out, low);
  _mm256_storeu_si256(out + 1, high);
  largest = _mm256_max_epi32(largest, _mm256_max_epi32(_mm256_abs_epi32(low), _mm256_abs_epi32(high)));
}

// Each of the n results whose patch's energy passes the maps' is mapped for its query into the
// rows of mapped, and pointed there; returns the largest magnitude of a value the patches add
// (largestValue, the tree's, for those left as they are). chosen is scratch for n indices.
ZV_TARGET_AVX2 int64_t MapPatchesAvx2(const FlatTree& index, int n, const int32_t* energies,
                                      const Array2D<int32_t>& queries, Array2D<int32_t>& mapped,
                                      const int32_t** results, int64_t largestValue,
                                      int32_t* __restrict chosen) {
  constexpr int kAhead = 8;
  const uint32_t shift = index.MapShift();
  const int32_t energy = index.MapEnergy();
  // The patches to map, listed first so that their maps can be fetched a few ahead.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    chosen[m] = i;
    m += energies[i] > energy;
  }
  for (int k = 0; k < std::min(m, kAhead); ++k)
    PrefetchMap(index.MapOf(results[chosen[k]]));
  __m256i largest = _mm256_setzero_si256();
  for (int k = 0; k < m; ++k) {
    if (k + kAhead < m)
      PrefetchMap(index.MapOf(results[chosen[k + kAhead]]));
    const int i = chosen[k];
    ApplyPairedMapAvx2(index.MapOf(results[i]), shift, queries.rows[i], results[i],
                       mapped.rows[i], largest);
    results[i] = mapped.rows[i];
  }
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), largest);
  // The values left as they are count with the tree's largest.
  return std::max<int64_t>(m < n ? largestValue : 0, *std::max_element(lanes, lanes + 8));
}

// The patches at y = py0, py0 + 2, .. py1 and x = 2 k0 .. 2 (k1 - 1). Every patch above the
// threshold is listed first and then all are searched together: a tile's few hundred searches
// keep the tree's lanes full, where one patch row often has only one or two.
ZV_ALWAYS_INLINE void RunPatches(Work& w, int32_t py0, int32_t py1, int32_t k0, int32_t k1) {
  // Only the columns the patches of the span read: pairs k0 .. k1 (a patch at 2k covers the
  // pairs k and k + 1).
  Residuals(w.interp, w.src, py0, py1 + 4, k0, k1 + 1, w.residual, w.pairSquares);
  // The patches above the threshold, found by comparing sums of squares (energy grows with
  // the sum) 64 at a time into a bit mask, then listed bit by bit: the work follows the
  // patches that pass, and no jump depends on a single patch's energy.
  int32_t* __restrict xs = w.listed.rows[0];
  int32_t* __restrict ys = w.listed.rows[1];
  int32_t* __restrict ss = w.listed.rows[2];
  int32_t* __restrict es = w.listed.rows[3];
  const int32_t minSquares = w.minSquares;
  std::fill_n(w.detailRows, w.span.y1 - w.span.y0, 0);
  int n = 0;
  for (int32_t y = py0; y <= py1; y += 2) {
    PatchSquares(w.pairSquares, y, k0, k1, w.columnSums, w.squares);
    const int before = n;
    for (int32_t base = k0; base < k1; base += 64) {
      const int32_t end = std::min(base + 64, k1);
      uint64_t passing = 0;
      for (int32_t k = base; k < end; ++k)
        passing |= uint64_t{w.squares[k] >= minSquares} << (k - base);
      for (; passing != 0; passing &= passing - 1) {
        const int32_t k = base + std::countr_zero(passing);
        xs[n] = 2 * k;
        ys[n] = y;
        ss[n] = w.squares[k];
        ++n;
      }
    }
    if (n > before)
      std::fill_n(w.detailRows + (y - w.span.y0), 4, 1);
  }
  if (n == 0)
    return;
  for (int i = 0; i < n; ++i)
    es[i] = EnergyOfSquares(ss[i]);
  // The residual patches side by side first, so that the normalisation reads 16 consecutive
  // samples and runs in vector registers.
  for (int i = 0; i < n; ++i)
    for (int row = 0; row < 4; ++row)
      std::copy_n(w.residual.rows[ys[i] + row] + xs[i], 4, w.patches.rows[i] + 4 * row);
  for (int i = 0; i < n; ++i) {
    const int32_t* patch = w.patches.rows[i];
    int32_t* query = w.queries.rows[i];
    if (!NormalizeFast(patch, es[i], query)) {
      std::copy_n(patch, 16, query);
      NormalizePatch(query, es[i]);
    }
  }
  w.index.Search(w.queries.data, n, w.results, w.level);
  // The largest magnitude of a value the patches add: the tree's, or with maps the largest of
  // the mapped values.
  int64_t largestValue = w.index.LargestValue();
  if (w.maps) {
    // Each value made to depend on its query; the residuals are no longer needed, so their
    // rows hold the mapped values, nor the sums of squares, whose row lists the patches mapped.
    const uint32_t shift = w.index.MapShift();
    const int64_t tree = largestValue;
    if (w.level != simd::Level::Portable && w.index.MapsFitValues()) {
      largestValue = MapPatchesAvx2(w.index, n, es, w.queries, w.patches, w.results, tree, ss);
    } else {
      largestValue = 0;
      for (int i = 0; i < n; ++i) {
        if (es[i] <= w.index.MapEnergy()) {
          largestValue = std::max(largestValue, tree);
          continue;
        }
        int32_t* mapped = w.patches.rows[i];
        std::copy_n(w.results[i], 16, mapped);
        ApplyLeafMap(w.index.MapOf(w.results[i]), shift, w.queries.rows[i], mapped);
        for (int s = 0; s < 16; ++s)
          largestValue = std::max(largestValue, std::abs(int64_t{mapped[s]}));
        w.results[i] = mapped;
      }
    }
  }
  // Only the rows that patches reach are cleared, accumulated and, later, added. Each sample
  // lies under at most four patches, so when four times the largest energy times the largest
  // value of the tree fits 31 bits the sums are exact in 32 bits: half the memory to clear,
  // add and read back.
  int32_t largestEnergy = 0;
  for (int i = 0; i < n; ++i)
    largestEnergy = std::max(largestEnergy, es[i]);
  w.narrow = 4 * int64_t{largestEnergy} * largestValue <
             int64_t{std::numeric_limits<int32_t>::max()};
  if (w.narrow)
    Accumulate(w.narrowSum, w.span, w.detailRows, xs, ys, es, w.results, n);
  else
    Accumulate(w.detailSum, w.span, w.detailRows, xs, ys, es, w.results, n);
}

// dst += the rounded detail over the span, saturated to 32 bits.
template <typename Sum>
ZV_ALWAYS_INLINE void AddDetailRows(const Array2D<Sum>& detailSum, const Span& span,
                                    const uint8_t* detailRows, Array2D<int>& dst) {
  const int32_t x0 = span.x0, x1 = span.x1;
  for (int32_t y = span.y0; y < span.y1; ++y) {
    if (!detailRows[y - span.y0])
      continue;
    int32_t* __restrict out = dst.rows[y] + x0;
    const Sum* __restrict detail = detailSum.rows[y] + x0;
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

int64_t FastPatchStep::MinPassingSquares(int32_t threshold) {
  // A patch passes when its energy exceeds the threshold and is not 0; energy never falls as
  // the sum of squares grows, so the passing sums are those from some least one on.
  const auto passes = [threshold](int32_t s) {
    const int32_t e = EnergyOfSquares(s);
    return e > threshold && e != 0;
  };
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  if (!passes(kLargest))
    return int64_t{kLargest} + 1;
  int32_t low = 0, high = kLargest;
  while (low < high) {
    const int32_t middle = low + (high - low) / 2;
    if (passes(middle))
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

void FastPatchStep::Run(Array2D<int>& dst, const Array2D<int>& src, int32_t threshold,
                        const FlatTree& index, bool leafMaps, int32_t margin,
                        simd::Level level, Array2D<int64_t>& detailSum) {
  const int32_t w2 = dst.width, h2 = dst.height;
  detailSum.SetSize(w2, h2);
  narrowSum.SetSize(w2, h2);
  int32_t px0, px1, py0, py1;
  PatchRange(w2, margin, px0, px1);
  PatchRange(h2, margin, py0, py1);
  if (px1 < px0 || py1 < py0)
    return;
  if (threshold != cachedThreshold_ || !minSquaresKnown_) {
    minSquares_ = MinPassingSquares(threshold);
    cachedThreshold_ = threshold;
    minSquaresKnown_ = true;
  }
  if (minSquares_ > std::numeric_limits<int32_t>::max())
    return;  // no patch can pass

  // Patch starts 2k with k below w2 / 2 - 1, and patch rows below h2 / 2 - 1.
  const int32_t perRow = w2 / 2;
  const int32_t patchRows = h2 / 2;
  residual.SetSize(w2, h2);
  pairSquares.SetSize(w2 / 2, h2);
  rowScratch.SetSize(perRow + 1, 2);
  detailRows.SetSize(h2, 1);
  if (perRow * patchRows > capacity) {
    capacity = perRow * patchRows;
    listed.SetSize(capacity, 4);
    patches.SetSize(16, capacity);
    queries.SetSize(16, capacity);
    results = std::make_unique<const int32_t*[]>(static_cast<std::size_t>(capacity));
  }
  Work work{dst,
            src,
            static_cast<int32_t>(minSquares_),
            index,
            leafMaps && index.HasMaps(),
            level,
            detailSum,
            narrowSum,
            false,
            residual,
            pairSquares,
            reinterpret_cast<int32_t*>(rowScratch.rows[1]),
            listed,
            patches,
            queries,
            rowScratch.rows[0],
            detailRows.data,
            results.get(),
            {px0, px1 + 4, py0, py1 + 4}};
  const int32_t k0 = px0 / 2, k1 = px1 / 2 + 1;
  simd::Dispatch<&RunPatches>(level, work, py0, py1, k0, k1);
  if (work.narrow)
    simd::Dispatch<&AddDetailRows<int32_t>>(level, narrowSum, work.span, detailRows.data, dst);
  else
    simd::Dispatch<&AddDetailRows<int64_t>>(level, detailSum, work.span, detailRows.data, dst);
}
