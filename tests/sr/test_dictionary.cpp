#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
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

TEST(LoadDictionary, MissingFileOrFolderChangesNothing) {
  DictionaryHeader header;
  header.energyThreshold = 3.0f;
  TempFile file(EncodeDictionary(header, {Leaf(1.0f, 1.0f)}));
  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
  const CNode* root = sr.Tree().Root();

  EXPECT_EQ(sr.LoadDictionary(file.path() + ".missing"), Status::Failed);
  EXPECT_EQ(sr.LoadDictionary(std::filesystem::temp_directory_path().string()), Status::Failed);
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

// Truncated and degenerate files: what the file does not hold reads as zeros, and nodes whose
// leaf flag cannot be read stay leaves, so every internal node still gets two children.
TEST(LoadDictionary, TruncatedFilesGiveWhatTheyHold) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    int nodes;
  };
  auto full = EncodeDictionary(DictionaryHeader{}, {Internal(1, 1), Leaf(2, 2), Leaf(3, 3)});
  auto cut = [&](std::size_t n) {
    return std::vector<unsigned char>(full.begin(), full.begin() + n);
  };
  auto allInternal =
      EncodeDictionary(DictionaryHeader{}, {Internal(1, 1), Internal(1, 1), Internal(1, 1)});
  std::vector<Case> cases = {
      {"empty file", {}, 1},      {"header only", cut(40), 1},
      {"mid-header", cut(17), 1}, {"mid-record of second node", cut(40 + 137 + 60), 3},
      {"whole tree", full, 3},    {"leaf flags all zero", allInternal, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    CSuperResolution sr;
    ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
    ASSERT_NE(sr.Tree().Root(), nullptr);
    EXPECT_EQ(CountNodes(sr.Tree().Root()), c.nodes);
    const int32_t query[16] = {};
    EXPECT_NE(sr.Tree().Search(query), nullptr);
  }

  // The second node's key is complete in the cut file; its value lies beyond the cut.
  TempFile midRecord(cut(40 + 137 + 60));
  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(midRecord.path()), Status::Done);
  const CNode* left = sr.Tree().Root()->left;
  EXPECT_EQ(left->key[0], 512);
  EXPECT_EQ(left->key[13], 0);  // bytes 55.. of the key are past the cut
  EXPECT_EQ(left->value[0], 0);
  EXPECT_TRUE(sr.Tree().Root()->right->leaf);
  EXPECT_EQ(sr.Tree().Root()->right->key[0], 0);
}

TEST(LoadDictionary, HostileSamplesLoadAndSearchWithoutUndefinedBehaviour) {
  NodeRecord hostile = Internal(0, 0);
  const float inf = std::numeric_limits<float>::infinity();
  for (int i = 0; i < 16; ++i) {
    const float v[4] = {std::nanf(""), inf, -inf, 1e30f};
    hostile.key[i] = v[i % 4];
    hostile.value[i] = v[(i + 1) % 4];
  }
  NodeRecord leafA = hostile, leafB = hostile;
  leafA.leafFlag = leafB.leafFlag = 1;
  DictionaryHeader header;
  header.energyThreshold = std::nanf("");
  TempFile file(EncodeDictionary(header, {hostile, leafA, leafB}));
  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);
  EXPECT_EQ(sr.Tree().Root()->value[0], std::numeric_limits<int32_t>::max());  // inf
  EXPECT_EQ(sr.Tree().Root()->value[1], std::numeric_limits<int32_t>::min());  // -inf x 3
  const int32_t query[16] = {256, -256, 2147483647, -2147483647 - 1};
  EXPECT_NE(sr.Tree().Search(query), nullptr);

  // Upscaling with such a tree and threshold stays defined too.
  header.energyThreshold = 0.0f;
  TempFile zeroThreshold(EncodeDictionary(header, {hostile, leafA, leafB}));
  ASSERT_EQ(sr.LoadDictionary(zeroThreshold.path()), Status::Done);
  Array2D<int> src, dst;
  src.SetSize(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      src.rows[y][x] = (x * 53 + y * 31) % 256;
  sr.Upscale2x(src, dst);
  EXPECT_EQ(dst.width, 24);
}

// A million-deep chain: every internal node's first child is the next internal node, the file
// ends after the chain, and the missing second children read as zero-key leaves. Loading,
// searching down the whole chain and freeing must not recurse over the depth.
TEST(LoadDictionary, MillionDeepChainLoadsSearchesAndFrees) {
  constexpr int kDepth = 1000000;
  const std::string path =
      (std::filesystem::temp_directory_path() / ("zv_chain_" + std::to_string(::getpid()) + ".dic"))
          .string();
  {
    std::vector<unsigned char> record =
        EncodeDictionary(DictionaryHeader{}, {Internal(1.0f, 0.5f)});
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(record.data(), 1, DictionaryHeader::kSize, f);
    for (int i = 0; i < kDepth; ++i)
      std::fwrite(record.data() + DictionaryHeader::kSize, 1, 137, f);
    std::fclose(f);
  }
  {
    CSuperResolution sr;
    ASSERT_EQ(sr.LoadDictionary(path), Status::Done);
    // A query equal to the chain keys: every left child is at distance 0 and every right
    // leaf at 4096, so the descent walks the whole chain.
    int32_t query[16];
    std::fill_n(query, 16, 256);
    const int32_t* v = sr.Tree().Search(query);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, sr.Tree().Root()->value);  // nearer nodes are only as near, so the root stays
    EXPECT_EQ(CountNodes(sr.Tree().Root()), 2 * kDepth + 1);
  }
  std::filesystem::remove(path);
}

}  // namespace
