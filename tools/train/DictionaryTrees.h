// Search trees with the shape of a trained dictionary: for finding which node the engine's
// search returns, for running the engine's own step, and for the file writer.
#pragma once

#include <memory>
#include <vector>

#include "sr/BiTree.h"
#include "tools/train/Trainer.h"

// A search tree with the dictionary's shape: node i of the result is made from
// dictionary.nodes[i] by fill(i, node), then linked to its children. Null for an empty
// dictionary.
template <typename Fill>
std::unique_ptr<CNode> LinkTree(const Dictionary& dictionary, const Fill& fill) {
  const int count = static_cast<int>(dictionary.nodes.size());
  std::vector<CNode*> made(count);
  for (int i = 0; i < count; ++i) {
    made[i] = new CNode;
    fill(i, made[i]);
  }
  for (int i = 0; i < count; ++i) {
    const DictionaryNode& n = dictionary.nodes[i];
    if (n.left >= 0) {
      made[i]->leaf = false;
      made[i]->left = made[n.left];
      made[i]->right = made[n.right];
    }
  }
  return std::unique_ptr<CNode>(count > 0 ? made[0] : nullptr);
}

// The tree the engine loads from the dictionary's file: the keys, and the values times their
// PatchWindow weights. nodes, if given, receives node i's CNode at index i.
inline std::unique_ptr<CNode> EngineTree(const Dictionary& dictionary,
                                         std::vector<const CNode*>* nodes = nullptr) {
  if (nodes != nullptr)
    nodes->assign(dictionary.nodes.size(), nullptr);
  return LinkTree(dictionary, [&](int i, CNode* node) {
    for (int s = 0; s < 16; ++s) {
      node->key[s] = dictionary.nodes[i].key[s];
      node->value[s] = dictionary.nodes[i].value[s] * PatchWindow[s];
    }
    if (nodes != nullptr)
      (*nodes)[i] = node;
  });
}
