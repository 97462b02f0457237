// Synthetic dictionary trees for tests and benchmarks, built in memory.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "sr/BiTree.h"
#include "sr/LeafMaps.h"

// A balanced tree of the given depth (2^depth leaves) with random keys of norm keyNorm (256
// like the normalised queries) and random values; fixed seed.
inline std::unique_ptr<CNode> MakeBalancedTree(int depth, uint32_t seed = 1,
                                               double keyNorm = 256.0) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  auto fill = [&](CNode* node) {
    double v[16], norm = 0;
    for (double& s : v) {
      s = normal(rng);
      norm += s * s;
    }
    norm = std::sqrt(norm);
    for (int i = 0; i < 16; ++i) {
      node->key[i] = static_cast<int32_t>(v[i] / norm * keyNorm);
      node->value[i] = static_cast<int32_t>(normal(rng) * 64.0) * PatchWindow[i];
    }
  };
  auto root = std::make_unique<CNode>();
  fill(root.get());
  std::vector<std::pair<CNode*, int>> stack{{root.get(), 0}};
  while (!stack.empty()) {
    auto [node, level] = stack.back();
    stack.pop_back();
    if (level == depth)
      continue;
    node->leaf = false;
    node->left = new CNode;
    node->right = new CNode;
    fill(node->left);
    fill(node->right);
    stack.push_back({node->left, level + 1});
    stack.push_back({node->right, level + 1});
  }
  return root;
}

// Number of nodes under root (0 for null), counted without recursion: test trees can be a
// million levels deep.
inline int CountNodes(const CNode* root) {
  return static_cast<int>(PreorderNodes(root).size());
}
