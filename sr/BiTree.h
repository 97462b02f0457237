// The dictionary's search tree: a binary tree of CNode records, each holding a 4x4 search
// key and a 4x4 detail patch (16 int32 in row-major order, index = row x 4 + column).
//
// Keys and values come from the dictionary file as float32 samples s, stored as trunc(s x 256)
// (values further multiplied by PatchWindow). The tree is read in preorder (DictionaryFile.h
// holds the file's layout and its reader) and searched by a single greedy descent that keeps
// the best node met on its path.
//
// The file format bounds neither depth nor size, and dictionary files come from users, so
// loading, searching and freeing never recurse over the tree's depth.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

// Window weights of a 4x4 patch: the outer product of (1, 3, 3, 1) with itself, sum 64.
// Where four patches on a step of 2 overlap, their weights at each sample add up to 16.
inline constexpr std::array<int32_t, 16> PatchWindow = {1, 3, 3, 1, 3, 9, 9, 3,
                                                        3, 9, 9, 3, 1, 3, 3, 1};

// (sum over i of (a[i] - b[i])^2 + 128) >> 8. The sum is 32-bit two's-complement, wrapping
// as the reference arithmetic does, and the shift is arithmetic.
inline int32_t PatchDistance(const int32_t* a, const int32_t* b) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t d = static_cast<uint32_t>(a[i]) - static_cast<uint32_t>(b[i]);
    sum += d * d;
  }
  return static_cast<int32_t>(sum + 128u) >> 8;
}

class CNode {
 public:
  CNode() = default;
  // Deletes both children (and so the whole subtree) unless this node is a leaf. Iterative.
  ~CNode();
  CNode(const CNode&) = delete;
  CNode& operator=(const CNode&) = delete;

  int32_t key[16] = {};    // search key, trunc(s x 256)
  int32_t value[16] = {};  // detail patch, trunc(s x 256) x PatchWindow
  bool leaf = true;        // false: left and right hold the two children
  CNode* left = nullptr;   // first child, owned
  CNode* right = nullptr;  // second child, owned
};

class CBiTree {
 public:
  CBiTree() = default;
  // Takes over the tree under root (null: no tree).
  explicit CBiTree(std::unique_ptr<CNode> root) : treeRoot(std::move(root)) {}
  CBiTree(const CBiTree&) = delete;
  CBiTree& operator=(const CBiTree&) = delete;

  // Deletes the current tree and takes over the one under root (null: no tree).
  void Reset(std::unique_ptr<CNode> root = nullptr) { treeRoot = std::move(root); }

  // The root, or null while there is no tree.
  const CNode* Root() const { return treeRoot.get(); }

  // Greedy descent for the 16 query samples; returns the value of the best node met on the
  // path, or null when there is no tree. The pointer stays valid until the tree is replaced.
  const int32_t* Search(const int32_t* query) const;

 private:
  // Deleting it frees the whole tree through CNode's iterative destructor.
  std::unique_ptr<CNode> treeRoot;
};
