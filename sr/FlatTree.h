// FlatTree: a copy of the dictionary's search tree laid out for the greedy descent.
//
// Two layouts, each with the two children of a node side by side so that their keys are read
// together, one cache line for both when the keys fit 16 bits (they do for every trained
// dictionary: keys are normalised to a norm of about 256):
//   - the heap: slot 1 is the root and slots 2s and 2s + 1 the children of slot s, so a
//     descent computes where it goes next instead of loading it, and the pair it will read
//     after the next one is known a level ahead and prefetched. Trees that are complete or
//     nearly so (trained ones are balanced) are padded to full depth with nodes that no query
//     can prefer; trees too lopsided for that, or with keys beyond kHeapLimit, do without it.
//   - breadth first with a child index per node, for every tree.
// Searches run several queries in lockstep, so the latency of one descent's dependent loads
// and comparisons is hidden behind the others. Results are identical to CBiTree::Search, ties
// included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/Simd.h"
#include "sr/BiTree.h"
#include "sr/LeafMaps.h"

// An owned block of T aligned to a cache line.
template <typename T>
class AlignedArray {
 public:
  void Resize(std::size_t count) {
    data_.reset(count ? static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t(64)))
                      : nullptr);
    size_ = count;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t(64)); }
  };
  std::unique_ptr<T, Free> data_;
  std::size_t size_ = 0;
};

class FlatTree {
 public:
  // Lays out the tree under root (which may be null: an empty tree). Iterative.
  void Build(const CNode* root);
  bool Empty() const { return nodeCount_ == 0; }

  // The value of the best node on the greedy path of each of the count queries (16 int32
  // each, consecutive) into results; the same node CBiTree::Search returns. The tree must not
  // be empty.
  void Search(const int32_t* queries, int count, const int32_t** results, simd::Level level) const;

  // The largest magnitude of a value sample of the tree (0 for an empty tree), before any map.
  int64_t LargestValue() const { return largestValue_; }

  // Gives each node its map (maps of the tree Build laid out, in preorder), or takes them away
  // (null). The maps are read where they are, so they must outlive their use; Build takes them
  // away too.
  void SetMaps(const LeafMaps* maps);
  bool HasMaps() const { return maps_ != nullptr; }
  // Whether every value plus its map's term stays within 32 bits without saturating (true for
  // every trained dictionary; a hostile one takes the saturating path).
  bool MapsFitValues() const { return mapsFit_; }
  uint32_t MapShift() const { return mapShift_; }
  // The energy a patch must pass for its value to be mapped.
  int32_t MapEnergy() const { return mapEnergy_; }
  // The map of the node whose value Search gave as result (kLeafMapSize int16, as in the file).
  const int16_t* MapOf(const int32_t* result) const {
    const int32_t* base = HasHeap() ? heapValues_.data() : values_.data();
    return maps_ + static_cast<std::size_t>(mapOfSlot_[static_cast<std::size_t>(result - base) / 16]) *
                       kLeafMapSize;
  }

  // Whether every key lies in [-16384, 16383], so that differences from a query in the same
  // range square and pair-sum within 32 bits exactly.
  bool NarrowKeys() const { return narrow_; }

  static constexpr int32_t kNarrowLimit = 16384;
  // Keys and queries within [-kHeapLimit, kHeapLimit] may use the heap layout: their distances
  // stay below 2^20, well under those of the padding nodes.
  static constexpr int32_t kHeapLimit = 2048;

  // Whether the tree is laid out as a heap too, and over how many levels (the root's included).
  bool HasHeap() const { return heapLevels_ > 0; }
  int32_t HeapLevels() const { return heapLevels_; }

 private:
  // The heap layout of the tree under root when it qualifies.
  // order, firstChild and depth: the breadth-first layout and each node's depth.
  void BuildHeap(const std::vector<const CNode*>& order, const std::vector<int32_t>& firstChild,
                 const std::vector<int32_t>& depth);

  std::size_t nodeCount_ = 0;
  bool narrow_ = false;
  int64_t largestValue_ = 0;
  AlignedArray<int32_t> keys_;    // 16 per node, breadth-first order
  AlignedArray<int16_t> keys16_;  // the same keys in 16 bits, when narrow_ and without a heap
  AlignedArray<int32_t> values_;  // 16 per node, without a heap
  AlignedArray<int32_t>
      firstChild_;          // index of the left child (the right one follows), -1 for a leaf
  int32_t heapLevels_ = 0;  // levels of the heap, 0 without one
  AlignedArray<int16_t> heapKeys_;    // 16 per slot; slot 0 repeats the root
  AlignedArray<int32_t> heapValues_;  // 16 per slot
  AlignedArray<int32_t> nodeSlot_;    // the heap slot of each node in breadth-first order
  const int16_t* maps_ = nullptr;     // the maps' coefficients, or none
  AlignedArray<int32_t> mapOfSlot_;   // per value slot (heap slot or node): its node in preorder
  uint32_t mapShift_ = 0;
  int32_t mapEnergy_ = 0;
  bool mapsFit_ = false;
};
