/*
 * Stores the per-node coefficient maps of a search tree on disk and ties them to the tree they
 * were made for. Maps carry no node names: block i belongs to the i-th node in preorder, so the
 * walk here fixes both the numbering and the fingerprint. Reader and writer share one header
 * layout, magic first and then little-endian words, and must change together. The fingerprint is
 * loaded but not compared here, so a caller has to match it against its own tree.
 */
#include "sr/LeafMaps.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

// Only the bulk read of coefficients depends on this; the header and the writer go byte by byte.
static_assert(std::endian::native == std::endian::little,
              "maps files are read straight into memory: a little-endian machine");

namespace {

constexpr char kMagic[8] = {'Z', 'V', 'M', 'A', 'P', 'S', '1', '\0'};
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

void Mix(uint64_t& hash, uint32_t word) {
  hash ^= word;
  hash *= kFnvPrime;
}

// Each byte is widened before its shift: a plain unsigned char would promote to int, and a top
// byte of 128 or more would shift into the sign bit. Bytes 1, 2, 0, 0 give 1 + 512 = 513.
uint32_t Get32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Put32(unsigned char* p, uint32_t v) {
  for (int b = 0; b < 4; ++b)
    p[b] = static_cast<unsigned char>(v >> (8 * b));
}

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// An explicit stack keeps a deep, lopsided tree from exhausting the call stack. A node not marked
// leaf must have both children, since they are pushed and dereferenced unchecked.
std::vector<const CNode*> PreorderNodes(const CNode* root) {
  std::vector<const CNode*> order;
  std::vector<const CNode*> stack;
  if (root != nullptr)
    stack.push_back(root);
  while (!stack.empty()) {
    const CNode* n = stack.back();
    stack.pop_back();
    order.push_back(n);
    if (!n->leaf) {
      // Right goes in first so that left comes out first: a root with leaves A and B yields root,
      // A, B.
      stack.push_back(n->right);
      stack.push_back(n->left);
    }
  }
  return order;
}

uint64_t LeafMapFingerprint(const CNode* root) {
  if (root == nullptr)
    return 0;
  uint64_t hash = kFnvOffset;
  for (const CNode* n : PreorderNodes(root)) {
    // With the preorder walk, the leaf flag pins down the tree's shape, so equal keys and values
    // arranged differently feed a different sequence into the hash.
    Mix(hash, n->leaf ? 1u : 0u);
    for (const int32_t k : n->key)
      Mix(hash, static_cast<uint32_t>(k));
    for (const int32_t v : n->value)
      Mix(hash, static_cast<uint32_t>(v));
  }
  return hash;
}

// An upper bound, not an exact maximum: it assumes every term of a sum peaks with the same sign.
// The shift must be at least 1, or the rounding constant would shift by a negative amount. A bound
// of 1000 at shift 4 gives (1000 + 8) >> 4 = 63, plus 1 is 64.
int64_t LeafMapLargestTerm(const LeafMaps& maps) {
  int64_t largest = 0;
  for (std::size_t node = 0; node < maps.NodeCount(); ++node) {
    // Per sample: the sum of its coefficients' magnitudes, each times the most its term can
    // be (a clamped query sample, 256 for the constant, 0 for the missing term 17).
    int64_t bound[16] = {};
    const int16_t* map = &maps.coefficients[node * kLeafMapSize];
    for (int p = 0; p < kLeafMapPairs; ++p)
      for (int s = 0; s < 16; ++s) {
        // Coefficients are grouped by pair, then by output sample: pair 1 of sample 3 starts at
        // (16 + 3) * 2 = 38.
        const int16_t* pair = map + (16 * p + s) * 2;
        bound[s] += p < 8 ? (std::abs(int64_t{pair[0]}) + std::abs(int64_t{pair[1]})) *
                                kLeafMapQueryLimit
                          : 256 * std::abs(int64_t{pair[0]});
      }
    for (int s = 0; s < 16; ++s)
      largest = std::max(largest, ((bound[s] + (int64_t{1} << (maps.shift - 1))) >> maps.shift) + 1);
  }
  return largest;
}

bool ReadLeafMaps(const std::string& path, LeafMaps& maps, std::string& error) {
  std::error_code kindError;
  const auto kind = std::filesystem::status(path, kindError).type();
  if (kind == std::filesystem::file_type::directory) {
    error = "it is a folder";
    return false;
  }
  // A missing path passes on purpose, so that fopen sets errno and the message below can say so.
  if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found) {
    error = "it is not a regular file";
    return false;
  }
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = errno == ENOENT ? "there is no such file" : std::strerror(errno);
    return false;
  }
  unsigned char header[kLeafMapHeaderSize];
  if (std::fread(header, 1, sizeof header, file.get()) != sizeof header ||
      std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    error = "it is no maps file";
    return false;
  }
  const uint32_t count = Get32(header + 8);
  const uint32_t shift = Get32(header + 12);
  if (shift < 1 || shift > 24 || count == 0 || count > (1u << 24)) {
    error = "its header is damaged";
    return false;
  }
  // The size first: a damaged count must not make us allocate what the file does not hold.
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(path, sizeError);
  // The product is taken in uintmax_t so that a large count cannot wrap around and match a small
  // file.
  if (sizeError || size != kLeafMapHeaderSize + std::uintmax_t{count} * kLeafMapSize * 2) {
    error = "its size does not match its header";
    return false;
  }
  // Read straight into the coefficients (little-endian, as the file), a few megabytes.
  LeafMaps read;
  read.shift = shift;
  read.fingerprint = uint64_t{Get32(header + 16)} | uint64_t{Get32(header + 20)} << 32;
  read.energy = static_cast<int32_t>(Get32(header + 24));
  read.coefficients.resize(std::size_t{count} * kLeafMapSize);
  const std::size_t bytes = read.coefficients.size() * sizeof(int16_t);
  if (std::fread(read.coefficients.data(), 1, bytes, file.get()) != bytes) {
    error = "it is cut short";
    return false;
  }
  // Assigned only once everything has been read, so a failure leaves the caller's maps untouched.
  maps = std::move(read);
  return true;
}

bool WriteLeafMaps(const LeafMaps& maps, const std::string& path, std::string& error) {
  std::vector<unsigned char> bytes(kLeafMapHeaderSize + maps.coefficients.size() * 2);
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  Put32(bytes.data() + 8, static_cast<uint32_t>(maps.NodeCount()));
  Put32(bytes.data() + 12, maps.shift);
  Put32(bytes.data() + 16, static_cast<uint32_t>(maps.fingerprint));
  Put32(bytes.data() + 20, static_cast<uint32_t>(maps.fingerprint >> 32));
  Put32(bytes.data() + 24, static_cast<uint32_t>(maps.energy));
  Put32(bytes.data() + 28, 0);
  for (std::size_t i = 0; i < maps.coefficients.size(); ++i) {
    const auto v = static_cast<uint16_t>(maps.coefficients[i]);
    bytes[kLeafMapHeaderSize + 2 * i] = static_cast<unsigned char>(v);
    bytes[kLeafMapHeaderSize + 2 * i + 1] = static_cast<unsigned char>(v >> 8);
  }
  // Written beside the target and renamed at the end, so a failed write leaves an existing file at
  // path as it was.
  const std::string temporary = path + ".part";
  std::unique_ptr<std::FILE, CloseFile> file(std::fopen(temporary.c_str(), "wb"));
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // Closed by hand before the rename because buffered data may only fail to reach the disk here;
  // release() keeps the deleter from closing it twice.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// "a.dic" gives "a.maps" but "a.art" gives "a.art.maps", so the two can share a folder without
// sharing maps. Any other extension, including ".DIC", gives an empty string.
std::string LeafMapsPath(const std::string& dictionaryPath) {
  std::filesystem::path path(dictionaryPath);
  if (path.extension() == ".art")
    return dictionaryPath + ".maps";
  if (path.extension() != ".dic")
    return {};
  return path.replace_extension(".maps").string();
}
