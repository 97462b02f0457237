/*
 * Converts the dictionary's header and tree nodes between their byte layout and memory, and moves
 * them through a stdio stream. On reading, a block is fetched into a zeroed buffer and then
 * decoded; node samples pass from float32 to integers scaled by 256, and detail samples also take
 * their window weight. Writing reverses this, dividing the weight out before scaling down. Records
 * carry no child positions, so the tree's shape rests on the leaf flags and on writer and reader
 * visiting nodes in the same preorder.
 */
#include "sr/DictionaryFile.h"

#include "core/Saturate.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// Assembles the value by shifts, so the host's byte order and the alignment of p do not matter:
// bytes 0x02 0x01 give 0x0102 = 258.
template <typename T>
T ReadLE(const unsigned char* p) {
  uint64_t bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bits |= uint64_t{p[i]} << (8 * i);
  T value;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&value, &bits, 8);
  } else {
    // Narrowing by value first keeps the low-order bits; copying the first bytes of the 64-bit
    // word would take the wrong end on a big-endian host.
    const auto narrow = static_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>(bits);
    std::memcpy(&value, &narrow, sizeof(T));
  }
  return value;
}

template <typename T>
void WriteLE(unsigned char* p, T value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[i] = static_cast<unsigned char>(bits >> (8 * i));
}

// The 4 uninterpreted bytes (written as 0) and 16 float32 samples of one vector.
void WriteVector(const float* samples, unsigned char* bytes) {
  std::memset(bytes, 0, 4);
  for (int i = 0; i < 16; ++i)
    WriteLE(bytes + 4 + 4 * i, samples[i]);
}

}  // namespace

void DictionaryHeader::Decode(const unsigned char* bytes, int count) {
  // A field is read only when all its bytes are there: with count 26, patchStepY (20 to 23) is
  // read and energyThreshold (24 to 27) keeps its value.
  auto reaches = [count](int offset, int size) { return offset + size <= count; };
  if (reaches(0, 2))
    magnifyX = ReadLE<int16_t>(bytes + 0);
  if (reaches(2, 2))
    treeAbsent = ReadLE<int16_t>(bytes + 2);
  if (reaches(4, 2))
    magnifyY = ReadLE<int16_t>(bytes + 4);
  if (reaches(6, 2))
    reserved6 = ReadLE<int16_t>(bytes + 6);
  if (reaches(8, 4))
    patchWidth = ReadLE<int32_t>(bytes + 8);
  if (reaches(12, 4))
    patchHeight = ReadLE<int32_t>(bytes + 12);
  if (reaches(16, 4))
    patchStepX = ReadLE<int32_t>(bytes + 16);
  if (reaches(20, 4))
    patchStepY = ReadLE<int32_t>(bytes + 20);
  if (reaches(24, 4))
    energyThreshold = ReadLE<float>(bytes + 24);
  if (reaches(28, 4))
    std::memcpy(reserved28, bytes + 28, 4);
  if (reaches(32, 8))
    reserved32 = ReadLE<double>(bytes + 32);
}

void DictionaryHeader::Encode(unsigned char* bytes) const {
  WriteLE(bytes + 0, magnifyX);
  WriteLE(bytes + 2, treeAbsent);
  WriteLE(bytes + 4, magnifyY);
  WriteLE(bytes + 6, reserved6);
  WriteLE(bytes + 8, patchWidth);
  WriteLE(bytes + 12, patchHeight);
  WriteLE(bytes + 16, patchStepX);
  WriteLE(bytes + 20, patchStepY);
  WriteLE(bytes + 24, energyThreshold);
  std::memcpy(bytes + 28, reserved28, 4);
  WriteLE(bytes + 32, reserved32);
}

int32_t FloatToSample(float s) {
  // The product is formed in double, where scaling a float by 256 is exact and cannot overflow;
  // 0.3 gives 76.8 and so 76.
  return ToInt32(static_cast<double>(s) * 256.0);
}

void ReadVector(const unsigned char* bytes, int32_t* out) {
  const unsigned char* p = bytes + 4;  // 4 bytes the system does not interpret
  for (int i = 0; i < 16; ++i, p += 4)
    out[i] = FloatToSample(ReadLE<float>(p));
}

void DecodeNodeRecord(const unsigned char* record, CNode& node) {
  node.leaf = record[kLeafFlagOffset] != 0;
  ReadVector(record + kKeyOffset, node.key);
  ReadVector(record + kValueOffset, node.value);
  for (int i = 0; i < 16; ++i) {
    // Saturate: a hostile sample times a window weight of 9 must not overflow.
    const int64_t v = int64_t{node.value[i]} * PatchWindow[i];
    node.value[i] = SaturateToInt32(v);
  }
}

void EncodeNodeRecord(const CNode& node, unsigned char* record) {
  record[kLeafFlagOffset] = node.leaf ? 1 : 0;
  float key[16];
  float value[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<float>(node.key[i]) / 256.0f;
    // The integer division undoes the window weight: at weight 9 a value of 2304 becomes 256 and
    // is written as 1.0, which decodes to 256 x 9 = 2304 again.
    value[i] = static_cast<float>(node.value[i] / PatchWindow[i]) / 256.0f;
  }
  WriteVector(key, record + kKeyOffset);
  WriteVector(value, record + kValueOffset);
}

void ReadDictionaryHeader(std::FILE* file, DictionaryHeader& header) {
  unsigned char bytes[DictionaryHeader::kSize] = {};
  // Passing on the count actually read keeps the buffer's zeros from replacing field values after
  // a short read.
  const std::size_t count = std::fread(bytes, 1, sizeof bytes, file);
  header.Decode(bytes, static_cast<int>(count));
}

bool ReadNodeRecord(std::FILE* file, CNode& node) {
  unsigned char record[kNodeRecordSize] = {};
  // One byte is enough to succeed, because the leaf flag comes first; the samples of a cut record
  // then decode from the zeroed remainder.
  if (std::fread(record, 1, sizeof record, file) == 0)
    return false;
  DecodeNodeRecord(record, node);
  return true;
}

bool WriteDictionaryStream(std::FILE* file, const DictionaryHeader& header, const CNode* root) {
  unsigned char bytes[DictionaryHeader::kSize];
  header.Encode(bytes);
  if (std::fwrite(bytes, 1, sizeof bytes, file) != sizeof bytes)
    return false;
  if (header.treeAbsent != 0)
    return true;
  // Preorder with an explicit stack: the second subtree waits under the first.
  std::vector<const CNode*> pending;
  if (root != nullptr)
    pending.push_back(root);
  unsigned char record[kNodeRecordSize];
  while (!pending.empty()) {
    const CNode* node = pending.back();
    pending.pop_back();
    EncodeNodeRecord(*node, record);
    if (std::fwrite(record, 1, sizeof record, file) != sizeof record)
      return false;
    // An internal node must have both children, since popped pointers are dereferenced unchecked.
    // The left child is pushed last so that it is popped first, and its whole subtree is written
    // before the right one.
    if (!node->leaf) {
      pending.push_back(node->right);
      pending.push_back(node->left);
    }
  }
  // The stream is not flushed here, so buffered bytes can still fail to reach the file when the
  // caller flushes or closes it.
  return true;
}
