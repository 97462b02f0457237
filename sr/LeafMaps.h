// Linear maps per node: a dictionary's detail made to depend on the patch it is looked up for.
//
// A dictionary gives each node one detail patch, whatever patch the search brought there. Its
// maps file (beside it, "SR.dic" -> "SR.maps") adds to that value a linear function of the
// normalised residual q the node was found for: for each of the 16 detail samples s,
//
//   value[s] += (sum over j < 16 of A[s][j] x q[j] + 256 x A[s][16] + 2^(shift - 1)) >> shift
//
// (the new value saturated to 32 bits, as a hostile dictionary's values may already be there)
// with every q[j] first clamped to [-kLeafMapQueryLimit, kLeafMapQueryLimit] (a normalised
// residual lies within about +-257; the clamp only bounds hostile input). The sums are exact in
// 32 bits (17 products of at most 2^15 x 2^10), so every path, vectorised or not, gets the same
// samples. The coefficients carry the PatchWindow weights, as the values do.
//
// The terms go in 9 pairs, (2p, 2p + 1) for p = 0 to 8, term 16 being the constant and term 17
// none (its coefficients 0), so that one multiply-add of int16 pairs takes two terms of 8
// samples: a node's map is kLeafMapSize int16 with A[s][2p + k] at (16 p + s) x 2 + k.
//
// Layout, little-endian throughout:
//   1. the 8 bytes "ZVMAPS1" and a 0;
//   2. uint32 node count, uint32 shift (1 to 24), uint64 fingerprint of the dictionary's tree
//      (LeafMapFingerprint), int32 energy: the maps serve only the patches whose energy (as
//      PatchEnergy gives it) is above it, the others keep the dictionary's values; 4 bytes 0;
//   3. per node in preorder (as the dictionary file stores them), its kLeafMapSize int16.
// Nothing follows. A file whose count or fingerprint does not match the tree in use belongs to
// another dictionary and is refused.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "sr/BiTree.h"

inline constexpr int kLeafMapTerms = 17;      // 16 residual samples and 1
inline constexpr int kLeafMapPairs = 9;       // the terms in pairs, the last one with none
inline constexpr int kLeafMapSize = kLeafMapPairs * 16 * 2;  // int16 per node
inline constexpr int32_t kLeafMapQueryLimit = 1024;
inline constexpr int kLeafMapHeaderSize = 32;

struct LeafMaps {
  uint32_t shift = 12;
  uint64_t fingerprint = 0;
  int32_t energy = 0;  // the patches at or below it keep the dictionary's values
  std::vector<int16_t> coefficients;  // kLeafMapSize per node, preorder

  std::size_t NodeCount() const { return coefficients.size() / kLeafMapSize; }
};

// FNV-1a (64 bits) over 32-bit words, every node's leaf flag, key and value in preorder: the
// tree a maps file was fitted to. 0 for no tree.
uint64_t LeafMapFingerprint(const CNode* root);
// The tree's nodes in preorder (the maps file's order).
std::vector<const CNode*> PreorderNodes(const CNode* root);

// Coefficient A[s][j] of a map.
inline int16_t LeafMapCoefficient(const int16_t* map, int s, int j) {
  return map[(16 * (j / 2) + s) * 2 + j % 2];
}

// value[s] += the map's term for the normalised residual q, as above, one sample at a time.
inline void ApplyLeafMap(const int16_t* map, uint32_t shift, const int32_t* q, int32_t* value) {
  int32_t clamped[16];
  for (int j = 0; j < 16; ++j)
    clamped[j] = q[j] < -kLeafMapQueryLimit ? -kLeafMapQueryLimit
                 : q[j] > kLeafMapQueryLimit ? kLeafMapQueryLimit
                                             : q[j];
  const int32_t half = int32_t{1} << (shift - 1);
  for (int s = 0; s < 16; ++s) {
    int32_t sum = 256 * int32_t{LeafMapCoefficient(map, s, 16)} + half;
    for (int j = 0; j < 16; ++j)
      sum += int32_t{LeafMapCoefficient(map, s, j)} * clamped[j];
    const int64_t mapped = int64_t{value[s]} + (sum >> shift);
    value[s] = static_cast<int32_t>(mapped < INT32_MIN ? INT32_MIN
                                    : mapped > INT32_MAX ? INT32_MAX
                                                         : mapped);
  }
}

// The most ApplyLeafMap's term can be in magnitude with these maps, whatever the query.
int64_t LeafMapLargestTerm(const LeafMaps& maps);

// Reads a maps file. False with *error (worded to follow "Cannot load the maps "NAME": ") when
// it cannot be read or is damaged; the count and fingerprint are not checked here.
bool ReadLeafMaps(const std::string& path, LeafMaps& maps, std::string& error);
// Writes one, through a temporary file beside path that is renamed over it.
bool WriteLeafMaps(const LeafMaps& maps, const std::string& path, std::string& error);

// The maps file of the dictionary at path: NAME.maps for NAME.dic, NAME.art.maps for a drawings'
// first level NAME.art; empty (none) for a file of another name, such as a level file.
std::string LeafMapsPath(const std::string& dictionaryPath);
