// Writes dictionary files for tests: a header and node records in preorder, in the file's
// little-endian layout, so that loading is exercised through the real reader.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "sr/SuperResolution.h"

struct NodeRecord {
  uint8_t leafFlag = 1;           // 0: internal, its two subtrees follow
  std::array<float, 16> key{};    // search key, about norm 1 (256 after conversion)
  std::array<float, 16> value{};  // detail patch
};

inline void AppendLE32(std::vector<unsigned char>& out, const void* p) {
  uint32_t bits;
  std::memcpy(&bits, p, 4);
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

inline std::vector<unsigned char> EncodeDictionary(const DictionaryHeader& header,
                                                   const std::vector<NodeRecord>& preorder) {
  std::vector<unsigned char> bytes(DictionaryHeader::kSize);
  header.Encode(bytes.data());
  const uint32_t filler = 0xDEADBEEF;  // the uninterpreted 4-byte fields
  for (const NodeRecord& node : preorder) {
    bytes.push_back(node.leafFlag);
    AppendLE32(bytes, &filler);
    for (float s : node.key)
      AppendLE32(bytes, &s);
    AppendLE32(bytes, &filler);
    for (float s : node.value)
      AppendLE32(bytes, &s);
  }
  return bytes;
}

// A full tree of the given depth in preorder: keys of norm 1 (like the normalised queries, 256
// after conversion) and details of about valueScale, from a fixed seed.
inline std::vector<NodeRecord> RandomTreeRecords(int depth, uint32_t seed, float valueScale) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<NodeRecord> preorder;
  std::vector<int> stack = {0};  // depths of the nodes still to write
  while (!stack.empty()) {
    const int level = stack.back();
    stack.pop_back();
    NodeRecord node;
    node.leafFlag = level == depth ? 1 : 0;
    float norm = 0;
    for (float& k : node.key) {
      k = normal(rng);
      norm += k * k;
    }
    for (float& k : node.key)
      k /= std::sqrt(norm);
    for (float& v : node.value)
      v = valueScale * normal(rng);
    preorder.push_back(node);
    if (level < depth) {
      stack.push_back(level + 1);
      stack.push_back(level + 1);
    }
  }
  return preorder;
}

// A file in the test's temporary folder holding the given bytes; removed on destruction.
class TempFile {
 public:
  explicit TempFile(const std::vector<unsigned char>& bytes, const std::string& name = "t.dic") {
    path_ = (std::filesystem::temp_directory_path() /
             ("zv_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++) + "_" + name))
                .string();
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (!bytes.empty())
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  static inline int counter_ = 0;
};
