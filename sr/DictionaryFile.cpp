#include "sr/DictionaryFile.h"

#include "core/Saturate.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>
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

namespace {

// "1 record", "2 records".
std::string Count(int64_t n, const char* singular, const char* plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

// Why a stream that failed to give its bytes could not be read.
std::string ReadFailure() {
  const int error = errno;
  return std::string("it cannot be read (") + (error != 0 ? std::strerror(error) : "read error") +
         ")";
}

// The part of a node record (its key or its detail patch) holding a sample that is not a
// finite number, or null when all 32 are finite.
const char* NonFinitePart(const unsigned char* record) {
  for (const auto& [offset, part] : {std::pair{kKeyOffset, "key"}, {kValueOffset, "detail patch"}})
    for (int i = 0; i < 16; ++i)
      if (!std::isfinite(ReadLE<float>(record + offset + 4 + 4 * i)))
        return part;
  return nullptr;
}

// Reads the tree's records in preorder into root, checking each; records receives how many
// were read. An explicit stack of the internal nodes whose second subtree is still to come
// stands for the recursion. A partly read tree hangs under root and goes with it.
std::string ReadTree(std::FILE* file, CNode& root, int64_t& records) {
  std::vector<CNode*> awaitingRight;
  CNode* node = &root;
  unsigned char record[kNodeRecordSize];
  for (records = 0;; ++records) {
    const std::size_t got = std::fread(record, 1, sizeof record, file);
    if (got < sizeof record) {
      if (std::ferror(file))
        return ReadFailure();
      if (records == 0 && got == 0)
        return "it ends after its header, which says a tree follows";
      if (got == 0)
        return "it ends after " + Count(records, "record", "records") +
               ", before its tree is complete";
      return "it ends " + Count(static_cast<int64_t>(got), "byte", "bytes") + " into record " +
             std::to_string(records + 1) + ", before its tree is complete";
    }
    if (const char* part = NonFinitePart(record))
      return "record " + std::to_string(records + 1) + " has a sample in its " + part +
             " that is not a finite number";
    DecodeNodeRecord(record, *node);
    if (!node->leaf) {
      node->left = new CNode;
      awaitingRight.push_back(node);
      node = node->left;
      continue;
    }
    if (awaitingRight.empty()) {
      ++records;
      return {};
    }
    CNode* parent = awaitingRight.back();
    awaitingRight.pop_back();
    parent->right = new CNode;
    node = parent->right;
  }
}

// How many bytes the stream holds from its position on, into bytes: 0 at its end, -1 when it
// holds some but cannot tell how many (it cannot seek). Leaves the position anywhere. A read
// error is returned as the reason.
std::string Leftover(std::FILE* file, int64_t& bytes) {
  bytes = 0;
  if (std::fgetc(file) == EOF)
    return std::ferror(file) ? ReadFailure() : std::string();
  const long after = std::ftell(file);
  if (after < 0 || std::fseek(file, 0, SEEK_END) != 0) {
    bytes = -1;
    return {};
  }
  const long end = std::ftell(file);
  bytes = end < after ? -1 : end - after + 1;
  return {};
}

// "1 more byte follows", "N more bytes follow" for a count of Leftover.
std::string MoreBytesFollow(int64_t bytes) {
  if (bytes < 0)
    return "more bytes follow";
  return Count(bytes, "more byte", "more bytes") + (bytes == 1 ? " follows" : " follow");
}

// Whether the header describes the one step the engine runs: factor 2, 4x4 patches on a step
// of 2, as every trainer writes. Nothing else depends on these fields, and a header may hold
// other values; but a file that is refused anyway and whose header is not this one is most
// likely no dictionary at all, and the message says so.
bool DescribesTheStep(const DictionaryHeader& header) {
  return header.magnifyX == 2 && header.magnifyY == 2 && header.patchWidth == 4 &&
         header.patchHeight == 4 && header.patchStepX == 2 && header.patchStepY == 2;
}

}  // namespace

std::string ReadDictionaryStream(std::FILE* file, DictionaryHeader& header,
                                 std::unique_ptr<CNode>& root) {
  unsigned char bytes[DictionaryHeader::kSize];
  const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
  if (got < sizeof bytes) {
    if (std::ferror(file))
      return ReadFailure();
    if (got == 0)
      return "it is empty";
    return "it ends after " + std::to_string(got) + " of its header's " +
           std::to_string(DictionaryHeader::kSize) + " bytes";
  }
  DictionaryHeader read;
  read.Decode(bytes, DictionaryHeader::kSize);
  const auto refused = [&read](const std::string& reason) {
    return DescribesTheStep(read) ? reason : "it is not a dictionary (" + reason + ")";
  };
  if (!std::isfinite(read.energyThreshold))
    return refused("the energy threshold in its header is not a finite number");
  std::unique_ptr<CNode> tree;
  int64_t records = 0;
  if (read.treeAbsent == 0) {
    tree = std::make_unique<CNode>();
    if (std::string error = ReadTree(file, *tree, records); !error.empty())
      return refused(error);
  }
  int64_t extra = 0;
  if (std::string error = Leftover(file, extra); !error.empty())
    return error;
  if (extra != 0) {
    if (tree == nullptr)
      return refused("its header says no tree follows, but " + MoreBytesFollow(extra));
    return refused("its tree is complete after " + Count(records, "record", "records") + ", but " +
                   MoreBytesFollow(extra));
  }
  header = read;
  root = std::move(tree);
  return {};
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
