#include "sr/BiTree.h"

#include "core/Saturate.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

int32_t FloatToSample(float s) {
  return ToInt32(static_cast<double>(s) * 256.0);
}

void ReadVector(const unsigned char* bytes, int32_t* out) {
  const unsigned char* p = bytes + 4;  // 4 bytes the system does not interpret
  for (int i = 0; i < 16; ++i, p += 4) {
    const uint32_t bits =
        uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    float s;
    std::memcpy(&s, &bits, sizeof s);
    out[i] = FloatToSample(s);
  }
}

namespace {

// Reads one 137-byte record into node; false when not even the leaf flag could be read.
bool ReadRecord(std::FILE* file, CNode* node) {
  unsigned char record[kNodeRecordSize] = {};
  if (std::fread(record, 1, sizeof record, file) == 0)
    return false;
  node->leaf = record[0] != 0;
  ReadVector(record + 1, node->key);
  ReadVector(record + 69, node->value);
  for (int i = 0; i < 16; ++i) {
    // Saturate: a hostile sample times a window weight of 9 must not overflow.
    const int64_t v = int64_t{node->value[i]} * PatchWindow[i];
    node->value[i] = SaturateToInt32(v);
  }
  return true;
}

}  // namespace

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

void CNode::Load(std::FILE* file) {
  // Preorder with an explicit stack of internal nodes whose second subtree is still to come.
  std::vector<CNode*> awaitingRight;
  CNode* node = this;
  bool readable = true;
  for (;;) {
    if (readable)
      readable = ReadRecord(file, node);
    if (!node->leaf) {
      node->left = new CNode;
      awaitingRight.push_back(node);
      node = node->left;
      continue;
    }
    if (awaitingRight.empty())
      return;
    CNode* parent = awaitingRight.back();
    awaitingRight.pop_back();
    parent->right = new CNode;
    node = parent->right;
  }
}

void CBiTree::Load(std::FILE* file) {
  treeRoot.reset();  // the old tree goes before the new one is read
  treeRoot = std::make_unique<CNode>();
  treeRoot->Load(file);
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
