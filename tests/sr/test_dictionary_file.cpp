// The dictionary file's codec: what the writer produces, the engine's loader reads back
// unchanged, and the shipped dictionaries come out of it byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sr/DictionaryFile.h"
#include "sr/SuperResolution.h"
#include "tests/sr/DictionaryFixture.h"
#include "tests/sr/TreeFixture.h"

namespace {

// The bytes WriteDictionaryStream gives for the header and tree.
std::vector<unsigned char> Written(const DictionaryHeader& header, const CNode* root) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr)
    return {};
  EXPECT_TRUE(WriteDictionaryStream(stream, header, root));
  std::fclose(stream);
  std::vector<unsigned char> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

// A node whose key and value samples all differ from those of every other tag, so that a
// node written in the wrong place cannot read back as the right one.
CNode* Tagged(int tag) {
  auto* node = new CNode;
  for (int i = 0; i < 16; ++i) {
    node->key[i] = (tag * 16 + i) * ((i % 2) ? -1 : 1);
    node->value[i] = (tag * 7 - i) * PatchWindow[i];
  }
  return node;
}

// A tree that leans right: every internal node's first child is a leaf and its second child
// continues the chain, so preorder and breadth-first orders differ at every level.
std::unique_ptr<CNode> RightLeaning(int depth) {
  int tag = 0;
  auto root = std::unique_ptr<CNode>(Tagged(tag++));
  CNode* node = root.get();
  for (int level = 0; level < depth; ++level) {
    node->leaf = false;
    node->left = Tagged(tag++);
    node->right = Tagged(tag++);
    node = node->right;
  }
  return root;
}

// Same shape, leaf flags, keys and values, walked in preorder.
void ExpectSameTree(const CNode* expected, const CNode* actual) {
  ASSERT_EQ(expected == nullptr, actual == nullptr);
  std::vector<std::pair<const CNode*, const CNode*>> stack;
  if (expected != nullptr)
    stack.emplace_back(expected, actual);
  for (int index = 0; !stack.empty(); ++index) {
    auto [e, a] = stack.back();
    stack.pop_back();
    ASSERT_EQ(e->leaf, a->leaf) << "node " << index << " in preorder";
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(e->key[i], a->key[i]) << "node " << index << ", key sample " << i;
      ASSERT_EQ(e->value[i], a->value[i]) << "node " << index << ", value sample " << i;
    }
    if (!e->leaf) {
      stack.emplace_back(e->right, a->right);
      stack.emplace_back(e->left, a->left);
    }
  }
}

TEST(DictionaryFile, WrittenDictionaryLoadsBackIdentical) {
  DictionaryHeader unusual;  // every field away from its default
  unusual.magnifyX = -3;
  unusual.magnifyY = 7;
  unusual.reserved6 = 0x1234;
  unusual.patchWidth = -100000;
  unusual.patchHeight = 5;
  unusual.patchStepX = 1;
  unusual.patchStepY = 65536;
  unusual.energyThreshold = 3.25f;
  unusual.reserved28[0] = 0xAB;
  unusual.reserved28[3] = 0xCD;
  unusual.reserved32 = -1.5e-7;
  DictionaryHeader noTree = unusual;
  noTree.treeAbsent = 1;

  struct Case {
    const char* name;
    DictionaryHeader header;
    std::unique_ptr<CNode> root;
    int records;  // node records the file should hold
  };
  std::vector<Case> cases;
  cases.push_back({"one leaf", DictionaryHeader{}, std::unique_ptr<CNode>(Tagged(3)), 1});
  cases.push_back({"balanced, depth 6", unusual, MakeBalancedTree(6, 7), 127});
  cases.push_back({"leaning right, depth 5", DictionaryHeader{}, RightLeaning(5), 11});
  cases.push_back({"header saying no tree follows", noTree, MakeBalancedTree(2), 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> bytes = Written(c.header, c.root.get());
    EXPECT_EQ(bytes.size(), static_cast<std::size_t>(DictionaryHeader::kSize) +
                                static_cast<std::size_t>(kNodeRecordSize) * c.records);
    TempFile file(bytes);
    CSuperResolution sr;
    ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);

    unsigned char expectedHeader[DictionaryHeader::kSize];
    unsigned char loadedHeader[DictionaryHeader::kSize];
    c.header.Encode(expectedHeader);
    sr.Header().Encode(loadedHeader);
    EXPECT_EQ(std::vector<unsigned char>(expectedHeader, expectedHeader + DictionaryHeader::kSize),
              std::vector<unsigned char>(loadedHeader, loadedHeader + DictionaryHeader::kSize));
    const bool treeFollows = c.header.treeAbsent == 0;
    ExpectSameTree(treeFollows ? c.root.get() : nullptr, sr.Tree().Root());
    EXPECT_EQ(CountNodes(sr.Tree().Root()), c.records);
  }
}

// Every shipped dictionary was made by the trainer through the same writer, so loading one and
// writing the loaded tree again must give its bytes exactly: same preorder, same float
// samples, zeros in the uninterpreted fields.
TEST(DictionaryFile, ShippedDictionariesWriteBackByteForByte) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZV_SOURCE_DIR "/data")) {
    if (entry.path().extension() != ".dic")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<unsigned char> original{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
    CSuperResolution sr;
    ASSERT_EQ(sr.LoadDictionary(entry.path().string()), Status::Done);
    const std::vector<unsigned char> again = Written(sr.Header(), sr.Tree().Root());
    ASSERT_EQ(again.size(), original.size());
    EXPECT_TRUE(again == original);
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

}  // namespace
