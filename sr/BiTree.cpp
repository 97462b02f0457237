#include "sr/BiTree.h"

#include <vector>

CNode::~CNode() {
  if (leaf)
    return;
  // Free the subtree with an explicit stack; each node is turned into a leaf before it is
  // deleted so that its own destructor does not descend again.
  std::vector<CNode*> pending{left, right};
  while (!pending.empty()) {
    CNode* node = pending.back();
    pending.pop_back();
    if (node == nullptr)
      continue;
    if (!node->leaf) {
      pending.push_back(node->left);
      pending.push_back(node->right);
      node->leaf = true;
    }
    delete node;
  }
}

const int32_t* CBiTree::Search(const int32_t* query) const {
  if (treeRoot == nullptr)
    return nullptr;
  const CNode* best = treeRoot.get();
  int32_t dbest = PatchDistance(treeRoot->key, query);
  const CNode* node = best;
  while (!node->leaf) {
    const int32_t dl = PatchDistance(node->left->key, query);
    const int32_t dr = PatchDistance(node->right->key, query);
    if (dr > dl) {
      if (dl < dbest) {
        best = node->left;
        dbest = dl;
      }
      node = node->left;
    } else {  // ties go right
      if (dr < dbest) {
        best = node->right;
        dbest = dr;
      }
      node = node->right;
    }
  }
  return best->value;
}
