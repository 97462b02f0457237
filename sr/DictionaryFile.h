// The dictionary file, read by the engine and written by the trainer: one codec for both.
//
// Layout, little-endian throughout:
//   1. DictionaryHeader, 40 bytes.
//   2. Only when the header's treeAbsent is 0: the tree's node records in preorder (a node,
//      then its whole first subtree, then its whole second subtree).
// Nothing follows: the file ends with the last record the tree needs, or with the header when
// no tree follows it. (Bytes after them would be ignored by a lenient reader; here they mean a
// damaged tree, a leaf flag that ended it early, or a file that is no dictionary.)
//
// A node record is 137 bytes: the leaf flag (0: internal, its two subtrees follow; any other
// value: leaf), then the key and the detail patch, each as 4 uninterpreted bytes and 16
// float32 samples in row-major order. A file sample s is held in memory as trunc(s x 256);
// detail samples are further multiplied by their PatchWindow weight.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sr/BiTree.h"

// The dictionary file's 40-byte parameter block, little-endian, fields packed with no gaps.
// Only treeAbsent and energyThreshold are consulted: the step always works at factor 2 with
// 4x4 patches on a step of 2, whatever the other fields hold.
struct DictionaryHeader {
  int16_t magnifyX = 2;           // not consulted
  int16_t treeAbsent = 0;         // 0: the tree follows; otherwise the tree in memory stays
  int16_t magnifyY = 2;           // not consulted
  int16_t reserved6 = 0;          // not consulted
  int32_t patchWidth = 4;         // not consulted
  int32_t patchHeight = 4;        // not consulted
  int32_t patchStepX = 2;         // not consulted
  int32_t patchStepY = 2;         // not consulted
  float energyThreshold = 10.0f;  // smallest residual norm for which the tree is consulted
  uint8_t reserved28[4] = {};     // not consulted
  double reserved32 = 0.3;        // not consulted

  static constexpr int kSize = 40;

  // Reads the fields from the first `count` bytes of a little-endian header; fields that
  // those bytes do not reach keep their values.
  void Decode(const unsigned char* bytes, int count);
  // Writes the 40 little-endian bytes of the header.
  void Encode(unsigned char* bytes) const;
};

// Size in bytes of one node record, and where its parts start.
inline constexpr int kNodeRecordSize = 137;
inline constexpr int kLeafFlagOffset = 0;
inline constexpr int kKeyOffset = 1;     // 4 uninterpreted bytes, then 16 float32
inline constexpr int kValueOffset = 69;  // likewise

// trunc(s x 256) saturated to the int32 range; NaN gives 0. Ordinary samples convert exactly
// as the plain truncation would; hostile ones (infinities, 1e30) stay defined.
int32_t FloatToSample(float s);

// Decodes the 4 skipped bytes and 16 little-endian float32 samples of one vector of a node
// record (68 bytes from `bytes`) into `out`, converted with FloatToSample.
void ReadVector(const unsigned char* bytes, int32_t* out);

// Sets node's leaf flag, key and value from a whole record; the value is saturated to 32 bits
// after the window weighting. The children are left alone.
void DecodeNodeRecord(const unsigned char* record, CNode& node);

// The record of node: leaf flag 1 for a leaf and 0 otherwise, the uninterpreted bytes 0, and
// the samples key[i] / 256 and value[i] / PatchWindow[i] / 256 as float32. Decoding gives the
// node back exactly when every value sample is a multiple of its weight and every sample
// (after that division) is below 2^24 in magnitude, as for every tree made from a file by
// DecodeNodeRecord without saturation.
void EncodeNodeRecord(const CNode& node, unsigned char* record);

// Reads a whole dictionary from the stream's current position to its end, checking all of it:
// the 40-byte header, whose energy threshold must be a finite number; when its treeAbsent is
// 0, whole node records in preorder up to the last one the tree needs, every key and detail
// sample a finite number; and nothing after the last byte needed. Finite samples of any size
// are taken as they are (converted with saturation). On success, header and root receive what
// was read (root null when the header says no tree follows) and the result is empty. Otherwise
// header and root are untouched and the result says what is wrong, worded to follow "Cannot
// load the dictionary "NAME": " ("it ends after 747 records, before its tree is complete").
// Iterative: the tree's depth is bounded only by the file's length.
std::string ReadDictionaryStream(std::FILE* file, DictionaryHeader& header,
                                 std::unique_ptr<CNode>& root);

// Writes the header and, when its treeAbsent is 0, the records of the tree under root in
// preorder (none for a null root). Iterative. False when a write fails.
bool WriteDictionaryStream(std::FILE* file, const DictionaryHeader& header, const CNode* root);
