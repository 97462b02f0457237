#include "sr/FlatTree.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The padding of the heap: every sample of its keys. A query q and a real key k within
// kHeapLimit (2048) differ by at most 4096 per sample, so a real node's squared distance is at
// most 16 x 4096^2 = 2^28; a padding key differs from q by 6952 .. 11048 per sample, so its
// squared distance lies between 16 x 6952^2 > 7.7e8 and 16 x 11048^2 < 1.96e9: always larger
// than a real node's, never wrapping past 2^31, and never replacing a real best.
constexpr int16_t kPaddingKey = 9000;
// The deepest tree laid out as a heap: 2^(depth + 1) slots of 96 bytes.
constexpr int32_t kMostHeapDepth = 20;

}  // namespace

void FlatTree::Build(const CNode* root) {
  // Breadth-first order: the children of a node are appended together, so they get
  // consecutive numbers.
  std::vector<const CNode*> order;
  std::vector<int32_t> firstChild;
  std::vector<int32_t> depth;
  if (root != nullptr) {
    order.push_back(root);
    depth.push_back(0);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const CNode* node = order[i];
    if (node->leaf) {
      firstChild.push_back(-1);
    } else {
      firstChild.push_back(static_cast<int32_t>(order.size()));
      order.push_back(node->left);
      order.push_back(node->right);
      depth.push_back(depth[i] + 1);
      depth.push_back(depth[i] + 1);
    }
  }
  nodeCount_ = order.size();
  keys_.Resize(16 * nodeCount_);
  firstChild_.Resize(nodeCount_);
  narrow_ = true;
  largestValue_ = 0;
  for (std::size_t i = 0; i < nodeCount_; ++i) {
    for (const int32_t v : order[i]->value)
      largestValue_ = std::max(largestValue_, v < 0 ? -int64_t{v} : int64_t{v});
    std::memcpy(&keys_[16 * i], order[i]->key, sizeof(order[i]->key));
    firstChild_[i] = firstChild[i];
    for (const int32_t k : order[i]->key)
      narrow_ = narrow_ && k >= -kNarrowLimit && k < kNarrowLimit;
  }
  BuildHeap(order, firstChild, depth);
  SetMaps(nullptr);
  // With a heap, the breadth-first layout only serves the rare queries beyond the heap's range,
  // by the wide descent, and takes its values from the heap: the 16-bit keys and a second copy
  // of the values are left out (for a large tree, megabytes of fresh memory to fault in).
  keys16_.Resize(HasHeap() || !narrow_ ? 0 : 16 * nodeCount_);
  values_.Resize(HasHeap() ? 0 : 16 * nodeCount_);
  for (std::size_t i = 0; i < nodeCount_; ++i) {
    if (!HasHeap())
      std::memcpy(&values_[16 * i], order[i]->value, sizeof(order[i]->value));
    if (keys16_.size() != 0)
      for (int j = 0; j < 16; ++j)
        keys16_[16 * i + j] = static_cast<int16_t>(order[i]->key[j]);
  }
}

void FlatTree::SetMaps(const LeafMaps* maps) {
  maps_ = nullptr;
  mapOfSlot_.Resize(0);
  mapShift_ = 0;
  mapsFit_ = false;
  if (maps == nullptr || nodeCount_ == 0)
    return;
  // Each node's number in preorder, from the breadth-first layout: a left child follows its
  // parent, and the right one follows the left one's subtree.
  std::vector<int32_t> size(nodeCount_, 1);
  for (std::size_t i = nodeCount_; i-- > 0;)
    if (firstChild_[i] >= 0)
      size[i] = 1 + size[firstChild_[i]] + size[firstChild_[i] + 1];
  std::vector<int32_t> preorder(nodeCount_, 0);
  for (std::size_t i = 0; i < nodeCount_; ++i)
    if (const int32_t left = firstChild_[i]; left >= 0) {
      preorder[left] = preorder[i] + 1;
      preorder[left + 1] = preorder[i] + 1 + size[left];
    }
  // The heap's padding slots, which no search returns, point at the root's map.
  const std::size_t slots = HasHeap() ? heapValues_.size() / 16 : nodeCount_;
  mapOfSlot_.Resize(slots);
  std::fill_n(mapOfSlot_.data(), slots, 0);
  for (std::size_t i = 0; i < nodeCount_; ++i)
    mapOfSlot_[HasHeap() ? static_cast<std::size_t>(nodeSlot_[i]) : i] = preorder[i];
  maps_ = maps->coefficients.data();
  mapShift_ = maps->shift;
  mapEnergy_ = maps->energy;
  mapsFit_ = largestValue_ + LeafMapLargestTerm(*maps) < std::numeric_limits<int32_t>::max();
}

void FlatTree::BuildHeap(const std::vector<const CNode*>& order,
                         const std::vector<int32_t>& firstChild,
                         const std::vector<int32_t>& depth) {
  heapLevels_ = 0;
  heapKeys_.Resize(0);
  heapValues_.Resize(0);
  nodeSlot_.Resize(0);
  if (order.empty())
    return;
  // Breadth-first order lists the nodes by depth, so the last one is among the deepest.
  const int32_t deepest = depth.back();
  if (deepest > kMostHeapDepth)
    return;
  // Padding may at most quadruple a tree; a balanced one gains nothing but its slot 0.
  const std::size_t slots = std::size_t{2} << deepest;
  if (slots > 4 * order.size() + 4096)
    return;
  for (const CNode* node : order)
    for (int32_t k : node->key)
      if (k < -kHeapLimit || k > kHeapLimit)
        return;
  heapKeys_.Resize(16 * slots);
  heapValues_.Resize(16 * slots);
  std::fill_n(heapKeys_.data(), 16 * slots, kPaddingKey);
  std::fill_n(heapValues_.data(), 16 * slots, 0);
  // Slot of each node in breadth-first order: children of slot s at 2s and 2s + 1.
  nodeSlot_.Resize(order.size());
  nodeSlot_[0] = 1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t slot = static_cast<std::size_t>(nodeSlot_[i]);
    for (int j = 0; j < 16; ++j) {
      heapKeys_[16 * slot + j] = static_cast<int16_t>(order[i]->key[j]);
      heapValues_[16 * slot + j] = order[i]->value[j];
    }
    if (firstChild[i] >= 0) {
      nodeSlot_[static_cast<std::size_t>(firstChild[i])] = static_cast<int32_t>(2 * slot);
      nodeSlot_[static_cast<std::size_t>(firstChild[i]) + 1] = static_cast<int32_t>(2 * slot + 1);
    }
  }
  // Slot 0 repeats the root, so that the first step, at the pair of slots 0 and 1, finds both
  // at the root's distance and, ties going right, moves to the root having measured it.
  std::copy_n(&heapKeys_[16], 16, &heapKeys_[0]);
  std::copy_n(&heapValues_[16], 16, &heapValues_[0]);
  heapLevels_ = deepest + 1;
}

namespace {

// Queries descending together; enough to hide the latency of one step behind the others.
constexpr int kLanes = 8;

struct Descent {
  int32_t node;   // current node
  int32_t best;   // best node met so far
  int32_t dbest;  // its distance
};

// One step of the descent once both children's distances are known; ties go right and only a
// strictly smaller distance replaces the best. Written without branches: which way a descent
// turns is as good as random, and mispredicted jumps would cost more than the distances.
ZV_ALWAYS_INLINE void Step(Descent& d, int32_t left, int32_t dl, int32_t dr) {
  const bool goLeft = dr > dl;
  const int32_t child = left + (goLeft ? 0 : 1);
  const int32_t distance = goLeft ? dl : dr;
  const bool better = distance < d.dbest;
  d.best = better ? child : d.best;
  d.dbest = better ? distance : d.dbest;
  d.node = child;
}

ZV_ALWAYS_INLINE int32_t Round(uint32_t sum) {
  return static_cast<int32_t>(sum + 128u) >> 8;
}

// The wide form: any 32-bit keys and queries, sums wrapping as in PatchDistance.
struct WideDistances {
  const int32_t* keys;
  ZV_ALWAYS_INLINE void Pair(const int32_t* query, int32_t left, int32_t& dl, int32_t& dr) const {
    dl = PatchDistance(keys + 16 * left, query);
    dr = PatchDistance(keys + 16 * (left + 1), query);
  }
  ZV_ALWAYS_INLINE int32_t One(const int32_t* query, int32_t node) const {
    return PatchDistance(keys + 16 * node, query);
  }
};

template <typename Distances>
ZV_ALWAYS_INLINE void Descend(const Distances& dist, const int32_t* firstChild,
                              const int32_t* queries, int count, Descent* lanes) {
  for (int k = 0; k < count; ++k)
    lanes[k] = {0, 0, dist.One(queries + 16 * k, 0)};
  for (;;) {
    bool moved = false;
    for (int k = 0; k < count; ++k) {
      const int32_t left = firstChild[lanes[k].node];
      if (left < 0)
        continue;
      int32_t dl, dr;
      dist.Pair(queries + 16 * k, left, dl, dr);
      Step(lanes[k], left, dl, dr);
      moved = true;
    }
    if (!moved)
      return;
  }
}

void SearchWide(const int32_t* keys, const int32_t* firstChild, const int32_t* queries, int count,
                Descent* lanes) {
  Descend(WideDistances{keys}, firstChild, queries, count, lanes);
}

// The narrow form on AVX2: both children's 16-bit keys in two registers, squared and pair-summed
// exactly by madd, the eight pair sums of each child added with 32-bit wrap-around.
ZV_TARGET_AVX2 inline void NarrowPair(const int16_t* keys16, __m256i q, int32_t left, int32_t& dl,
                                      int32_t& dr) {
  const __m256i* k = reinterpret_cast<const __m256i*>(keys16 + 16 * left);
  const __m256i l = _mm256_sub_epi16(_mm256_load_si256(k), q);
  const __m256i r = _mm256_sub_epi16(_mm256_load_si256(k + 1), q);
  __m256i h = _mm256_hadd_epi32(_mm256_madd_epi16(l, l), _mm256_madd_epi16(r, r));
  h = _mm256_hadd_epi32(h, h);
  const __m128i t = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
  dl = Round(static_cast<uint32_t>(_mm_cvtsi128_si32(t)));
  dr = Round(static_cast<uint32_t>(_mm_extract_epi32(t, 1)));
}

ZV_TARGET_AVX2 inline void DescendNarrow(const int16_t* keys16, const int32_t* keys,
                                         const int32_t* firstChild, const int32_t* queries,
                                         int count, Descent* lanes) {
  __m256i packed[kLanes];
  for (int k = 0; k < count; ++k) {
    alignas(32) int16_t q[16];
    for (int i = 0; i < 16; ++i)
      q[i] = static_cast<int16_t>(queries[16 * k + i]);
    packed[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(q));
    lanes[k] = {0, 0, PatchDistance(keys, queries + 16 * k)};
  }
  for (;;) {
    bool moved = false;
    for (int k = 0; k < count; ++k) {
      const int32_t left = firstChild[lanes[k].node];
      if (left < 0)
        continue;
      int32_t dl, dr;
      NarrowPair(keys16, packed[k], left, dl, dr);
      Step(lanes[k], left, dl, dr);
      moved = true;
    }
    if (!moved)
      return;
  }
}

// Eight descents through the heap at once, lane k with the 16-bit query queries[16k ..]; best
// receives the slot of each one's best node. Step by step, lane k reads the pair of slots 2p
// and 2p + 1 for its current slot p (both keys in one cache line), so the pair after the next
// lies among slots 4p .. 4p + 3, two cache lines that are fetched while this step computes.
// The distances of all lanes are summed in one tree of horizontal adds; which way each lane
// turns, the best slot and its distance are then vector operations.
ZV_TARGET_AVX2 inline void DescendHeap(const int16_t* keys, int32_t levels, const int16_t* queries,
                                       int32_t* best) {
  // The horizontal adds leave the lanes in the order 0, 1, 4, 5, 2, 3, 6, 7: lane k sits at
  // position kPosition[k] of the vectors (and the lane at position j is kPosition[j]).
  constexpr int kPosition[kLanes] = {0, 1, 4, 5, 2, 3, 6, 7};
  __m256i q[kLanes];
  for (int k = 0; k < kLanes; ++k)
    q[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(queries + 16 * k));
  uint32_t pair[kLanes] = {};
  __m256i pairs = _mm256_setzero_si256();
  __m256i bestSlot = _mm256_setzero_si256();
  __m256i dbest = _mm256_set1_epi32(std::numeric_limits<int32_t>::max());
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i half = _mm256_set1_epi32(128);
  for (int32_t level = 0; level < levels; ++level) {
    const bool ahead = level + 1 < levels;
    __m256i m[kLanes];
    for (int k = 0; k < kLanes; ++k) {
      const int16_t* pairKeys = keys + 32 * std::size_t{pair[k]};
      if (ahead) {
        const char* next = reinterpret_cast<const char*>(keys + 64 * std::size_t{pair[k]});
        _mm_prefetch(next, _MM_HINT_T0);
        _mm_prefetch(next + 64, _MM_HINT_T0);
      }
      const __m256i* kp = reinterpret_cast<const __m256i*>(pairKeys);
      const __m256i l = _mm256_sub_epi16(_mm256_load_si256(kp), q[k]);
      const __m256i r = _mm256_sub_epi16(_mm256_load_si256(kp + 1), q[k]);
      // Per 128 bits: left pair sums 0+1, 2+3, right 0+1, 2+3 (4+5, 6+7 in the upper half).
      m[k] = _mm256_hadd_epi32(_mm256_madd_epi16(l, l), _mm256_madd_epi16(r, r));
    }
    // Lower halves: left and right sums over samples 0 .. 7 of two lanes; upper: 8 .. 15.
    const __m256i w01 = _mm256_hadd_epi32(m[0], m[1]);
    const __m256i w23 = _mm256_hadd_epi32(m[2], m[3]);
    const __m256i w45 = _mm256_hadd_epi32(m[4], m[5]);
    const __m256i w67 = _mm256_hadd_epi32(m[6], m[7]);
    // Left, right of lanes 0, 1 | 2, 3, and of lanes 4, 5 | 6, 7.
    const __m256i s0 = _mm256_add_epi32(_mm256_permute2x128_si256(w01, w23, 0x20),
                                        _mm256_permute2x128_si256(w01, w23, 0x31));
    const __m256i s1 = _mm256_add_epi32(_mm256_permute2x128_si256(w45, w67, 0x20),
                                        _mm256_permute2x128_si256(w45, w67, 0x31));
    const __m256 d0 = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_add_epi32(s0, half), 8));
    const __m256 d1 = _mm256_castsi256_ps(_mm256_srai_epi32(_mm256_add_epi32(s1, half), 8));
    const __m256i dl = _mm256_castps_si256(_mm256_shuffle_ps(d0, d1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i dr = _mm256_castps_si256(_mm256_shuffle_ps(d0, d1, _MM_SHUFFLE(3, 1, 3, 1)));
    // Ties go right; only a strictly smaller distance replaces the best.
    const __m256i goLeft = _mm256_cmpgt_epi32(dr, dl);
    const __m256i distance = _mm256_blendv_epi8(dr, dl, goLeft);
    const __m256i child =
        _mm256_add_epi32(_mm256_add_epi32(pairs, pairs), _mm256_add_epi32(goLeft, one));
    const __m256i better = _mm256_cmpgt_epi32(dbest, distance);
    dbest = _mm256_min_epi32(dbest, distance);
    bestSlot = _mm256_blendv_epi8(bestSlot, child, better);
    pairs = child;
    const auto left = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(goLeft)));
    for (int k = 0; k < kLanes; ++k)
      pair[k] = 2 * pair[k] + 1 - ((left >> kPosition[k]) & 1);
  }
  alignas(32) int32_t slots[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(slots), bestSlot);
  for (int k = 0; k < kLanes; ++k)
    best[k] = slots[kPosition[k]];
}

// GCC 12 reports the deliberately undefined register that some AVX-512 intrinsics start from
// (_mm512_undefined_epi32) as used uninitialized; the intrinsics define every element they return.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a warning of GCC's own
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Adds neighbouring elements of a and of b: a's pair sums fill the lower half of the result and
// b's the upper half (evens and odds: the permute indices 0, 2, .. 30 and 1, 3, .. 31).
ZV_TARGET_AVX512 inline __m512i MergePairs(__m512i a, __m512i b, __m512i evens, __m512i odds) {
  return _mm512_add_epi32(_mm512_permutex2var_epi32(a, evens, b),
                          _mm512_permutex2var_epi32(a, odds, b));
}

// The same descent on AVX-512 for one to four groups of eight lanes, with one 512-bit register
// per lane for both keys of its pair and the lanes' sums reduced by two-source permutes, so a
// level costs about half the instructions of the AVX2 form; the two groups' dependency chains
// overlap. Lane k of a group keeps its values at positions 2k of the vectors. Each lane's
// position in the heap is the byte offset of its pair, 64 per slot pair: the pair after the next
// starts at twice the offset, and the next one at that plus 64 for a right turn.
template <int groups>
ZV_TARGET_AVX512 void DescendHeap512(const int16_t* keys, int32_t levels, const int16_t* queries,
                                     int32_t* best) {
  const char* base = reinterpret_cast<const char*>(keys);
  __m512i q[groups][kLanes];
  __m512i offsets[groups], bestOffset[groups], dbest[groups];
  alignas(32) int32_t offset[groups][kLanes] = {};
  for (int g = 0; g < groups; ++g) {
    for (int k = 0; k < kLanes; ++k) {
      const __m256i query =
          _mm256_load_si256(reinterpret_cast<const __m256i*>(queries + 16 * (kLanes * g + k)));
      q[g][k] = _mm512_inserti64x4(_mm512_castsi256_si512(query), query, 1);
    }
    offsets[g] = _mm512_setzero_si512();
    bestOffset[g] = _mm512_setzero_si512();
    dbest[g] = _mm512_set1_epi32(std::numeric_limits<int32_t>::max());
  }
  const __m512i evens =
      _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i half = _mm512_set1_epi32(128);
  const __m512i right = _mm512_set1_epi32(64);
  constexpr __mmask16 kLaneElements = 0x5555;
  for (int32_t level = 0; level < levels; ++level) {
    const bool ahead = level + 1 < levels;
    for (int g = 0; g < groups; ++g) {
      __m512i z[kLanes];
      for (int k = 0; k < kLanes; ++k) {
        const std::size_t o = static_cast<uint32_t>(offset[g][k]);
        if (ahead) {
          _mm_prefetch(base + 2 * o, _MM_HINT_T0);
          _mm_prefetch(base + 2 * o + 64, _MM_HINT_T0);
        }
        const __m512i d = _mm512_sub_epi16(_mm512_load_si512(base + o), q[g][k]);
        // Elements 0 .. 7: the left key's sums of pairs of squares; 8 .. 15: the right key's.
        z[k] = _mm512_madd_epi16(d, d);
      }
      // Three rounds of merges leave lane k's left sum at element 2k and its right sum at 2k+1.
      const __m512i z01 = MergePairs(z[0], z[1], evens, odds);
      const __m512i z23 = MergePairs(z[2], z[3], evens, odds);
      const __m512i z45 = MergePairs(z[4], z[5], evens, odds);
      const __m512i z67 = MergePairs(z[6], z[7], evens, odds);
      const __m512i sums = MergePairs(MergePairs(z01, z23, evens, odds),
                                      MergePairs(z45, z67, evens, odds), evens, odds);
      const __m512i dl = _mm512_srai_epi32(_mm512_add_epi32(sums, half), 8);
      const __m512i dr = _mm512_srli_epi64(dl, 32);
      // Ties go right; only a strictly smaller distance replaces the best.
      const __mmask16 goLeft = _mm512_mask_cmpgt_epi32_mask(kLaneElements, dr, dl);
      const __m512i distance = _mm512_mask_blend_epi32(goLeft, dr, dl);
      const __m512i next = _mm512_add_epi32(_mm512_add_epi32(offsets[g], offsets[g]),
                                            _mm512_maskz_mov_epi32(~goLeft, right));
      const __mmask16 better = _mm512_mask_cmplt_epi32_mask(kLaneElements, distance, dbest[g]);
      dbest[g] = _mm512_mask_mov_epi32(dbest[g], better, distance);
      bestOffset[g] = _mm512_mask_mov_epi32(bestOffset[g], better, next);
      offsets[g] = next;
      _mm256_store_si256(reinterpret_cast<__m256i*>(offset[g]),
                         _mm512_maskz_cvtepi64_epi32(0xFF, next));
    }
  }
  for (int g = 0; g < groups; ++g) {
    alignas(32) int32_t found[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(found),
                       _mm512_maskz_cvtepi64_epi32(0xFF, bestOffset[g]));
    // A pair offset of 64 c is slot c.
    for (int k = 0; k < kLanes; ++k)
      best[kLanes * g + k] = found[k] / 64;
  }
}

#pragma GCC diagnostic pop

// Whether every sample of the n queries lies within kHeapLimit; if so, out receives them in
// 16 bits, followed by zeros up to 32 queries. Written to run in vector registers.
ZV_ALWAYS_INLINE bool PackForHeap(const int32_t* __restrict queries, int n,
                                  int16_t* __restrict out) {
  int32_t low = 0, high = 0;
  for (int i = 0; i < 16 * n; ++i) {
    low = std::min(low, queries[i]);
    high = std::max(high, queries[i]);
  }
  if (low < -FlatTree::kHeapLimit || high > FlatTree::kHeapLimit)
    return false;
  for (int i = 0; i < 16 * n; ++i)
    out[i] = static_cast<int16_t>(queries[i]);
  std::fill(out + 16 * n, out + 16 * 4 * kLanes, 0);
  return true;
}

bool IsNarrow(const int32_t* query) {
  bool narrow = true;
  for (int i = 0; i < 16; ++i)
    narrow &= query[i] >= -FlatTree::kNarrowLimit && query[i] < FlatTree::kNarrowLimit;
  return narrow;
}

}  // namespace

void FlatTree::Search(const int32_t* queries, int count, const int32_t** results,
                      simd::Level level) const {
  // Blocks of up to four groups of lanes: the AVX-512 descent runs them at once.
  constexpr int kBlock = 4 * kLanes;
  for (int start = 0; start < count; start += kBlock) {
    const int n = std::min(kBlock, count - start);
    const int32_t* block = queries + 16 * start;
    // Lanes without a query descend for an all-zero one; their results are not used.
    alignas(64) int16_t narrowQueries[16 * kBlock];
    if (heapLevels_ > 0 && level != simd::Level::Portable &&
        simd::Dispatch<&PackForHeap>(level, block, n, narrowQueries)) {
      int32_t slots[kBlock];
      if (level == simd::Level::Avx512) {
        constexpr decltype(&DescendHeap512<1>) kDescents[] = {
            &DescendHeap512<1>, &DescendHeap512<2>, &DescendHeap512<3>, &DescendHeap512<4>};
        kDescents[(n - 1) / kLanes](heapKeys_.data(), heapLevels_, narrowQueries, slots);
      } else {
        for (int g = 0; g * kLanes < n; ++g)
          simd::DispatchVector<&DescendHeap>(level, heapKeys_.data(), heapLevels_,
                                             narrowQueries + 16 * kLanes * g, slots + kLanes * g);
      }
      for (int k = 0; k < n; ++k) {
        results[start + k] = &heapValues_[16 * static_cast<std::size_t>(slots[k])];
        // The caller reads the values soon after; they are rarely in the cache yet.
        __builtin_prefetch(results[start + k]);
      }
      continue;
    }
    for (int first = 0; first < n; first += kLanes) {
      const int m = std::min(kLanes, n - first);
      const int32_t* group = block + 16 * first;
      bool narrow = keys16_.size() != 0 && level != simd::Level::Portable;
      for (int k = 0; k < m && narrow; ++k)
        narrow = IsNarrow(group + 16 * k);
      Descent lanes[kLanes];
      if (!narrow) {
        SearchWide(keys_.data(), firstChild_.data(), group, m, lanes);
      } else {
        simd::DispatchVector<&DescendNarrow>(level, keys16_.data(), keys_.data(),
                                             firstChild_.data(), group, m, lanes);
      }
      for (int k = 0; k < m; ++k) {
        const auto node = static_cast<std::size_t>(lanes[k].best);
        results[start + first + k] =
            HasHeap() ? &heapValues_[16 * static_cast<std::size_t>(nodeSlot_[node])]
                      : &values_[16 * node];
      }
    }
  }
}
