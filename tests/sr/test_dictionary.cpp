#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sr/BiTree.h"
#include "sr/FlatTree.h"
#include "sr/SuperResolution.h"
#include "tests/sr/DictionaryFixture.h"
#include "tests/sr/TreeFixture.h"

namespace {

std::array<float, 16> Filled(float v) {
  std::array<float, 16> a;
  a.fill(v);
  return a;
}

NodeRecord Leaf(float key, float value) {
  return {1, Filled(key), Filled(value)};
}
NodeRecord Internal(float key, float value) {
  return {0, Filled(key), Filled(value)};
}

TEST(PatchDistance, RoundsTheScaledSum) {
  int32_t a[16] = {}, b[16] = {};
  b[0] = 11, b[1] = 2, b[2] = 1, b[3] = -1;  // 121 + 4 + 1 + 1 = 127
  EXPECT_EQ(PatchDistance(a, b), 0);
  b[0] = 8, b[1] = 8, b[2] = 0, b[3] = 0;  // 128
  EXPECT_EQ(PatchDistance(a, b), 1);
  b[0] = 1000;  // large differences stay exact while the sum fits
  EXPECT_EQ(PatchDistance(a, b), (1000 * 1000 + 64 + 128) >> 8);
}

TEST(SampleConversion, TruncatesTowardZeroAndSaturates) {
  struct Case {
    float in;
    int32_t out;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (Case c : {Case{-0.01f, -2}, Case{0.5f, 128}, Case{-0.5f, -128}, Case{0.0f, 0},
                 Case{std::nanf(""), 0}, Case{inf, std::numeric_limits<int32_t>::max()},
                 Case{-inf, std::numeric_limits<int32_t>::min()},
                 Case{1e30f, std::numeric_limits<int32_t>::max()}}) {
    EXPECT_EQ(FloatToSample(c.in), c.out) << c.in;
  }
}

// The greedy descent's two tie rules decide which value a query gets; build small trees by
// hand where the distances are known exactly (keys k give distance 16 k^2 / 256 from zero).
TEST(Search, TiesGoRightAndEqualDistanceDoesNotReplaceBest) {
  auto node = [](int32_t keyValue, int32_t tag) {
    auto* n = new CNode;
    std::fill_n(n->key, 16, keyValue);
    std::fill_n(n->value, 16, tag);
    return n;
  };
  auto internal = [](CNode* n, CNode* l, CNode* r) {
    n->leaf = false;
    n->left = l;
    n->right = r;
    return n;
  };
  const int32_t query[16] = {};
  CBiTree tree;
  EXPECT_EQ(tree.Search(query), nullptr);
  auto plant = [&tree](CNode* root) { tree.Reset(std::unique_ptr<CNode>(root)); };

  // Both children nearer than the root at the same distance: right wins.
  plant(internal(node(64, 0), node(16, 1), node(16, 2)));
  EXPECT_EQ(tree.Search(query)[0], 2);

  // Right child at the root's distance: the descent goes right, but the root stays best.
  plant(internal(node(16, 0), node(32, 1), node(16, 2)));
  EXPECT_EQ(tree.Search(query)[0], 0);

  // Left nearer: the descent goes left; a deeper node farther than the best keeps the best.
  plant(internal(node(64, 0), internal(node(8, 1), node(48, 3), node(40, 4)), node(32, 2)));
  EXPECT_EQ(tree.Search(query)[0], 1);

  // The subtree not chosen is never examined, even when it holds the exact key.
  plant(internal(node(64, 0), internal(node(40, 1), node(0, 5), node(60, 6)),
                 internal(node(16, 2), node(24, 3), node(20, 4))));
  EXPECT_EQ(tree.Search(query)[0], 2);
}

// Cuts the subtree below each internal node of depth at least minDepth with the given chance
// (per mille), leaving a leaf: a tree that is complete above minDepth and ragged below.
void Prune(CNode* root, int minDepth, uint32_t perMille, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::pair<CNode*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->leaf)
      continue;
    if (depth >= minDepth && rng() % 1000 < perMille) {
      delete node->left;
      delete node->right;
      node->left = node->right = nullptr;
      node->leaf = true;
      continue;
    }
    stack.push_back({node->left, depth + 1});
    stack.push_back({node->right, depth + 1});
  }
}

// A tree whose every internal node has a leaf as its first child: depth = number of internal
// nodes. Keys from the fixed seed, scaled to the given norm.
std::unique_ptr<CNode> Lopsided(int depth, uint32_t seed) {
  auto root = MakeBalancedTree(0, seed);
  CNode* spine = root.get();
  for (int i = 0; i < depth; ++i) {
    auto left = MakeBalancedTree(0, seed + 2 * i + 1);
    auto right = MakeBalancedTree(0, seed + 2 * i + 2);
    spine->leaf = false;
    spine->left = left.release();
    spine->right = right.release();
    spine = spine->right;
  }
  return root;
}

// The search index against the tree's own greedy descent, for every instruction-set level, on
// trees that take the heap layout (complete, padded, tied keys) and trees that cannot (too
// lopsided, keys too large), with queries inside the heap's range, beyond it and beyond 16
// bits; groups mix them so that each layout also meets queries it must hand on.
TEST(FlatTree, EveryLayoutAndLevelFindsTheNodeOfTheGreedyDescent) {
  struct Case {
    const char* name;
    std::unique_ptr<CNode> root;
    bool heap;
  };
  std::vector<Case> cases;
  cases.push_back({"complete", MakeBalancedTree(9, 1), true});
  cases.push_back({"padded", MakeBalancedTree(10, 2), true});
  Prune(cases.back().root.get(), 5, 150, 3);
  cases.push_back({"one leaf", MakeBalancedTree(0, 4), true});
  // Keys from {-64, 0, 64}: sibling distances tie often, and so do distances to the best.
  cases.push_back({"ties", MakeBalancedTree(8, 5), true});
  std::mt19937 tieRng(6);
  std::vector<CNode*> stack{cases.back().root.get()};
  while (!stack.empty()) {
    CNode* n = stack.back();
    stack.pop_back();
    for (int32_t& k : n->key)
      k = 64 * static_cast<int32_t>(tieRng() % 3) - 64;
    if (!n->leaf) {
      stack.push_back(n->left);
      stack.push_back(n->right);
    }
  }
  cases.push_back({"lopsided", Lopsided(60, 7), false});
  cases.push_back({"large keys", MakeBalancedTree(7, 8, 9000.0), false});
  cases.push_back({"wide keys", MakeBalancedTree(7, 9, 80000.0), false});

  std::mt19937 rng(10);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<int32_t> queries;
  for (int n = 0; n < 3000; ++n) {
    // Mostly the norm of real queries; now and then one beyond the heap's range or 16 bits.
    const double norm = n % 97 == 0 ? 30000.0 : n % 13 == 0 ? 5000.0 : 256.0;
    double v[16], sum = 0;
    for (double& x : v) {
      x = normal(rng);
      sum += x * x;
    }
    for (double x : v)
      queries.push_back(static_cast<int32_t>(x / std::sqrt(sum) * norm));
    if (n % 5 == 0)  // exactly on a tied key
      std::fill_n(queries.end() - 16, 16, 64);
  }
  const int count = static_cast<int>(queries.size() / 16);
  for (Case& c : cases) {
    CBiTree tree(std::move(c.root));
    FlatTree index;
    index.Build(tree.Root());
    EXPECT_EQ(index.HasHeap(), c.heap) << c.name;
    for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
      if (!simd::Supported(level))
        continue;
      std::vector<const int32_t*> results(static_cast<std::size_t>(count));
      index.Search(queries.data(), count, results.data(), level);
      for (int i = 0; i < count; ++i) {
        const int32_t* expected = tree.Search(&queries[16 * static_cast<std::size_t>(i)]);
        ASSERT_TRUE(std::equal(expected, expected + 16, results[i]))
            << c.name << ", " << simd::Name(level) << ", query " << i;
      }
    }
  }
}

TEST(LoadDictionary, OneRecordFileGivesOneNodeTree) {
  DictionaryHeader header;
  NodeRecord only = Leaf(0.25f, 0.0f);
  only.value[6] = 0.5f;    // row 1, column 2: window weight 9
  only.value[0] = -0.01f;  // weight 1
  only.leafFlag = 255;     // any nonzero flag marks a leaf
  auto bytes = EncodeDictionary(header, {only});
  ASSERT_EQ(bytes.size(), 177u);
  TempFile file(bytes);

  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
  ASSERT_NE(sr.Tree().Root(), nullptr);
  EXPECT_TRUE(sr.Tree().Root()->leaf);
  EXPECT_EQ(sr.Tree().Root()->key[0], 64);
  const int32_t query[16] = {1000};
  const int32_t* v = sr.Tree().Search(query);
  ASSERT_EQ(v, sr.Tree().Root()->value);
  EXPECT_EQ(v[6], 1152);
  EXPECT_EQ(v[0], -2);
}

// Files that cannot be opened, and names that are no regular file, are refused with the reason
// before anything is read (a pipe must not hold the loader up), and nothing changes.
TEST(LoadDictionary, WhatCannotBeOpenedIsRefusedAndChangesNothing) {
  DictionaryHeader header;
  header.energyThreshold = 3.0f;
  TempFile file(EncodeDictionary(header, {Leaf(1.0f, 1.0f)}));
  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
  const CNode* root = sr.Tree().Root();

  const std::string pipe = file.path() + ".pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  for (const Case& c : {Case{file.path() + ".missing", "there is no such file"},
                        Case{std::filesystem::temp_directory_path().string(), "it is a folder"},
                        Case{pipe, "it is not a regular file"},
                        Case{file.path() + "/x.dic", "a part of its path is not a folder"}}) {
    std::string reason;
    EXPECT_EQ(sr.LoadDictionary(c.path, &reason), Status::Failed) << c.path;
    EXPECT_EQ(reason, c.reason);
  }
  std::filesystem::remove(pipe);
  EXPECT_EQ(sr.Tree().Root(), root);
  EXPECT_EQ(sr.Header().energyThreshold, 3.0f);
}

TEST(LoadDictionary, HeaderWithoutTreeKeepsTheTreeInUse) {
  CSuperResolution sr;
  TempFile withTree(EncodeDictionary(DictionaryHeader{}, {Internal(1, 2), Leaf(0, 3), Leaf(2, 4)}));
  ASSERT_EQ(sr.LoadDictionary(withTree.path()), Status::Done);
  const CNode* root = sr.Tree().Root();

  DictionaryHeader noTree;
  noTree.treeAbsent = 1;
  noTree.energyThreshold = 2.5f;
  noTree.patchWidth = 99;
  TempFile headerOnly(EncodeDictionary(noTree, {}));
  ASSERT_EQ(sr.LoadDictionary(headerOnly.path()), Status::Done);
  EXPECT_EQ(sr.Tree().Root(), root);
  EXPECT_EQ(sr.Header().energyThreshold, 2.5f);
  EXPECT_EQ(sr.Header().patchWidth, 99);
  EXPECT_EQ(sr.EnergyThreshold(), 640);
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Damaged and foreign files: each is refused with what is wrong with it, and the dictionary in
// use stays as it was, header and tree.
TEST(LoadDictionary, DamagedOrForeignFilesAreRefusedWithTheirReason) {
  const auto full = EncodeDictionary(DictionaryHeader{}, {Internal(1, 1), Leaf(2, 2), Leaf(3, 3)});
  const auto cut = [](const std::vector<unsigned char>& bytes, std::size_t n) {
    return std::vector<unsigned char>(bytes.begin(), bytes.begin() + n);
  };
  const auto plus = [](std::vector<unsigned char> bytes, std::size_t n) {
    bytes.insert(bytes.end(), n, 0x5A);
    return bytes;
  };
  const float nan = std::nanf("");
  const float inf = std::numeric_limits<float>::infinity();
  NodeRecord nanKey = Leaf(2, 2);
  nanKey.key[7] = nan;
  NodeRecord infDetail = Leaf(3, 3);
  infDetail.value[15] = -inf;
  DictionaryHeader nanThreshold;
  nanThreshold.energyThreshold = nan;
  DictionaryHeader noTree;
  noTree.treeAbsent = 1;
  const std::string text =
      "A dictionary holds pairs of patches; this file only talks about them, at some length.\n";
  const std::vector<unsigned char> sr = ReadAll(ZV_SOURCE_DIR "/data/SR.dic");
  const std::vector<unsigned char> png = ReadAll(ZV_SOURCE_DIR "/data/sample.png");
  ASSERT_GT(sr.size(), 102400u);
  ASSERT_GT(png.size(), 40u);

  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "it is empty"},
      {"cut in the header", cut(full, 17), "it ends after 17 of its header's 40 bytes"},
      {"header alone, saying a tree follows", cut(full, 40),
       "it ends after its header, which says a tree follows"},
      {"cut inside the second record", cut(full, 40 + 137 + 60),
       "it ends 60 bytes into record 2, before its tree is complete"},
      {"cut after the second record", cut(full, 40 + 2 * 137),
       "it ends after 2 records, before its tree is complete"},
      // (102400 - 40) / 137 = 747 whole records and 21 bytes of the next.
      {"SR.dic cut to its first 100 KB", cut(sr, 102400),
       "it ends 21 bytes into record 748, before its tree is complete"},
      {"internal nodes only",
       EncodeDictionary(DictionaryHeader{}, {Internal(1, 1), Internal(1, 1), Internal(1, 1)}),
       "it ends after 3 records, before its tree is complete"},
      {"a leaf flag where an internal node belongs",
       EncodeDictionary(DictionaryHeader{}, {Leaf(1, 1), Leaf(2, 2), Leaf(3, 3)}),
       "its tree is complete after 1 record, but 274 more bytes follow"},
      {"bytes after the tree", plus(full, 5),
       "its tree is complete after 3 records, but 5 more bytes follow"},
      {"a byte after a header saying no tree follows", plus(EncodeDictionary(noTree, {}), 1),
       "its header says no tree follows, but 1 more byte follows"},
      {"a key sample that is not a number",
       EncodeDictionary(DictionaryHeader{}, {Internal(1, 1), nanKey, Leaf(3, 3)}),
       "record 2 has a sample in its key that is not a finite number"},
      {"an infinite detail sample",
       EncodeDictionary(DictionaryHeader{}, {Internal(1, 1), Leaf(2, 2), infDetail}),
       "record 3 has a sample in its detail patch that is not a finite number"},
      {"a threshold that is not a number", EncodeDictionary(nanThreshold, {Leaf(1, 1)}),
       "the energy threshold in its header is not a finite number"},
      {"a text file", std::vector<unsigned char>(text.begin(), text.end()),
       "it is not a dictionary (its header says no tree follows, but " +
           std::to_string(text.size() - 40) + " more bytes follow)"},
      {"a PNG picture", png,
       "it is not a dictionary (its header says no tree follows, but " +
           std::to_string(png.size() - 40) + " more bytes follow)"},
  };

  DictionaryHeader inUse;
  inUse.energyThreshold = 7.0f;
  TempFile good(EncodeDictionary(inUse, {Internal(4, 4), Leaf(5, 5), Leaf(6, 6)}));
  CSuperResolution engine;
  ASSERT_EQ(engine.LoadDictionary(good.path()), Status::Done);
  const CNode* root = engine.Tree().Root();
  const int32_t query[16] = {};
  const int32_t* found = engine.Tree().Search(query);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    std::string reason;
    EXPECT_EQ(engine.LoadDictionary(file.path(), &reason), Status::Failed);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(engine.Tree().Root(), root);
    EXPECT_EQ(engine.Header().energyThreshold, 7.0f);
    EXPECT_EQ(engine.Tree().Search(query), found);
  }
}

// Finite samples of any size are used as they stand: converted and weighted with saturation,
// never wrapping to the opposite sign. A detail sample of 1e6 is 2.56e8 in memory; at a window
// weight of 9 that leaves 32 bits, and saturates.
TEST(LoadDictionary, HugeFiniteSamplesLoadSaturated) {
  NodeRecord huge = Leaf(1e30f, 1e6f);
  for (int i = 8; i < 16; ++i) {
    huge.key[i] = -1e30f;
    huge.value[i] = -1e6f;
  }
  TempFile file(EncodeDictionary(DictionaryHeader{}, {huge}));
  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
  const CNode& node = *sr.Tree().Root();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  // Weights 1, 3, 3, 1, 3, 9, 9, 3 above; 3, 9, 9, 3, 1, 3, 3, 1 below, negated.
  const int32_t expected[16] = {
      256000000,  768000000, 768000000, 256000000,  768000000,  kMax,       kMax,       768000000,
      -768000000, kMin,      kMin,      -768000000, -256000000, -768000000, -768000000, -256000000};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(node.value[i], expected[i]) << i;
    EXPECT_EQ(node.key[i], i < 8 ? kMax : kMin) << i;
  }
}

// The bytes of a dictionary whose tree is a chain `depth` internal nodes deep, made as they are
// read, so that no file of a quarter of a gigabyte is written: every internal node's first child
// is the next internal node, and every second child, as well as the last first child, is a
// leaf with a zero key.
class ChainStream {
 public:
  explicit ChainStream(int64_t depth) : depth_(depth) {
    const auto bytes =
        EncodeDictionary(DictionaryHeader{}, {Internal(1.0f, 0.5f), Leaf(0.0f, 0.25f)});
    header_.assign(bytes.begin(), bytes.begin() + DictionaryHeader::kSize);
    internal_.assign(bytes.begin() + DictionaryHeader::kSize,
                     bytes.begin() + DictionaryHeader::kSize + kNodeRecordSize);
    leaf_.assign(bytes.begin() + DictionaryHeader::kSize + kNodeRecordSize, bytes.end());
  }

  // A stream of the bytes, which must not outlive this object.
  std::FILE* Open() {
    return fopencookie(this, "rb", {&ChainStream::Read, nullptr, nullptr, nullptr});
  }

 private:
  static ssize_t Read(void* cookie, char* out, size_t size) {
    auto& self = *static_cast<ChainStream*>(cookie);
    const int64_t total = DictionaryHeader::kSize + kNodeRecordSize * (2 * self.depth_ + 1);
    int64_t n = 0;
    // A piece at a time: the rest of the header or of the record at the position.
    while (n < static_cast<int64_t>(size) && self.at_ < total) {
      const std::vector<unsigned char>* part = &self.header_;
      int64_t offset = self.at_;
      if (self.at_ >= DictionaryHeader::kSize) {
        const int64_t record = (self.at_ - DictionaryHeader::kSize) / kNodeRecordSize;
        offset = (self.at_ - DictionaryHeader::kSize) % kNodeRecordSize;
        part = record < self.depth_ ? &self.internal_ : &self.leaf_;
      }
      const int64_t piece =
          std::min(static_cast<int64_t>(part->size()) - offset, static_cast<int64_t>(size) - n);
      std::memcpy(out + n, part->data() + offset, static_cast<std::size_t>(piece));
      n += piece;
      self.at_ += piece;
    }
    return static_cast<ssize_t>(n);
  }

  int64_t depth_;
  int64_t at_ = 0;  // bytes read so far
  std::vector<unsigned char> header_, internal_, leaf_;
};

// A million-deep chain: loading, searching down the whole chain and freeing must not recurse
// over the depth.
TEST(LoadDictionary, MillionDeepChainLoadsSearchesAndFrees) {
  constexpr int kDepth = 1000000;
  ChainStream chain(kDepth);
  std::FILE* stream = chain.Open();
  ASSERT_NE(stream, nullptr);
  CSuperResolution sr;
  std::string reason;
  ASSERT_EQ(sr.ReadDictionary(stream, &reason), Status::Done) << reason;
  std::fclose(stream);
  // A query equal to the chain keys: every left child is at distance 0 and every right
  // leaf at 4096, so the descent walks the whole chain.
  int32_t query[16];
  std::fill_n(query, 16, 256);
  const int32_t* v = sr.Tree().Search(query);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, sr.Tree().Root()->value);  // nearer nodes are only as near, so the root stays
  EXPECT_EQ(CountNodes(sr.Tree().Root()), 2 * kDepth + 1);
}

}  // namespace
