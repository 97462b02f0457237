#include "sr/FlatTree.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

void FlatTree::Build(const CNode* root) {
  // Breadth-first order: the children of a node are appended together, so they get
  // consecutive numbers.
  std::vector<const CNode*> order;
  std::vector<int32_t> firstChild;
  if (root != nullptr)
    order.push_back(root);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const CNode* node = order[i];
    if (node->leaf) {
      firstChild.push_back(-1);
    } else {
      firstChild.push_back(static_cast<int32_t>(order.size()));
      order.push_back(node->left);
      order.push_back(node->right);
    }
  }
  nodeCount_ = order.size();
  keys_.Resize(16 * nodeCount_);
  keys16_.Resize(16 * nodeCount_);
  values_.Resize(16 * nodeCount_);
  firstChild_.Resize(nodeCount_);
  narrow_ = true;
  for (std::size_t i = 0; i < nodeCount_; ++i) {
    std::memcpy(&keys_[16 * i], order[i]->key, sizeof(order[i]->key));
    std::memcpy(&values_[16 * i], order[i]->value, sizeof(order[i]->value));
    firstChild_[i] = firstChild[i];
    for (int j = 0; j < 16; ++j) {
      const int32_t k = order[i]->key[j];
      narrow_ = narrow_ && k >= -kNarrowLimit && k < kNarrowLimit;
      keys16_[16 * i + j] = static_cast<int16_t>(k);
    }
  }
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

bool IsNarrow(const int32_t* query) {
  bool narrow = true;
  for (int i = 0; i < 16; ++i)
    narrow &= query[i] >= -FlatTree::kNarrowLimit && query[i] < FlatTree::kNarrowLimit;
  return narrow;
}

}  // namespace

void FlatTree::Search(const int32_t* queries, int count, const int32_t** results,
                      simd::Level level) const {
  Descent lanes[kLanes];
  for (int start = 0; start < count; start += kLanes) {
    const int n = std::min(kLanes, count - start);
    const int32_t* group = queries + 16 * start;
    bool narrow = narrow_ && level != simd::Level::Portable;
    for (int k = 0; k < n && narrow; ++k)
      narrow = IsNarrow(group + 16 * k);
    if (!narrow) {
      SearchWide(keys_.data(), firstChild_.data(), group, n, lanes);
    } else {
      simd::DispatchVector<&DescendNarrow>(level, keys16_.data(), keys_.data(), firstChild_.data(),
                                           group, n, lanes);
    }
    for (int k = 0; k < n; ++k)
      results[start + k] = &values_[16 * lanes[k].best];
  }
}
