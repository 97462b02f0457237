/*
 * Tests the integer maps that a super-resolution engine can hold beside its dictionary tree, from
 * the arithmetic of one map up to files on disk. The engine tests share one path: a balanced tree
 * goes in through SetDictionary, RandomMaps builds coefficients sized and fingerprinted for that
 * tree, and SetLeafMaps or LoadLeafMaps accepts or refuses them. That order matters, since maps
 * are tied to the tree they were built from and setting a dictionary drops them. Upscales of a
 * fixed set of tiles are then compared between the optimised and the reference step, or between
 * engines with different maps.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "sr/LeafMaps.h"
#include "sr/SuperResolution.h"
#include "tests/sr/DictionaryFixture.h"
#include "tests/sr/TreeFixture.h"

namespace {

// Random maps for the tree in sr, coefficients within +-range, the given shift.
LeafMaps RandomMaps(const CSuperResolution& sr, int range, uint32_t shift, uint32_t seed,
                    int32_t energy = 0) {
  LeafMaps maps;
  maps.shift = shift;
  maps.energy = energy;
  // Both the fingerprint and the size come from the tree sr holds now, so the dictionary must be
  // set before this is called. There is one block of kLeafMapSize coefficients for each node of
  // the preorder walk, inner nodes included.
  maps.fingerprint = LeafMapFingerprint(sr.Tree().Root());
  maps.coefficients.resize(PreorderNodes(sr.Tree().Root()).size() * kLeafMapSize);
  std::mt19937 rng(seed);
  // The modulus makes both ends reachable: range 2000 draws 0 to 4000 and shifts it to -2000 to
  // 2000. Range 0 gives all zeros, and 32767 is the widest range that still fits int16_t.
  for (int16_t& c : maps.coefficients)
    c = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
  return maps;
}

// Tiles of every kind of sample the layers give: smooth, textured, hostile.
std::vector<Array2D<int>> Tiles() {
  std::vector<Array2D<int>> tiles;
  // The fixed seed makes repeated calls return identical tiles, so the instruction-set levels and
  // the engines are compared on the same input.
  std::mt19937 rng(5);
  for (int kind = 0; kind < 4; ++kind) {
    Array2D<int> t;
    t.SetSize(37, 29);
    // Kind 0 is a ramp that wraps at 256 (x = 29, y = 0 gives 261, stored as 5), kind 1 is noise,
    // kind 2 is blocks of 0 and 255, and kind 3 leaves the picture range with -2000 to 2000.
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x)
        t.rows[y][x] = kind == 0   ? (x * 9 + y * 5) % 256
                       : kind == 1 ? static_cast<int>(rng() % 256)
                       : kind == 2 ? ((x / 3 + y / 4) % 2) * 255
                                   : static_cast<int>(rng() % 4001) - 2000;
    tiles.push_back(std::move(t));
  }
  return tiles;
}

// A failed ASSERT here returns from this helper only, so the calling test goes on with its next
// case. The engine is left at the last supported level.
void ExpectFastEqualsReference(CSuperResolution& sr, const char* what) {
  for (simd::Level level : {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512}) {
    if (!simd::Supported(level))
      continue;
    sr.level = level;
    int index = 0;
    for (const Array2D<int>& tile : Tiles()) {
      Array2D<int> fast, reference;
      sr.Upscale2x(tile, fast);
      sr.Upscale2xReference(tile, reference);
      for (int y = 0; y < fast.height; ++y)
        for (int x = 0; x < fast.width; ++x)
          ASSERT_EQ(fast.rows[y][x], reference.rows[y][x])
              << what << ", " << simd::Name(level) << ", tile " << index << " at " << x << "," << y;
      ++index;
    }
  }
}

}  // namespace

// The term a map adds, worked by hand: (256 x A16 + 2^(shift - 1) + sum A q) >> shift, rounding
// toward minus infinity, with the query clamped to +-1024.
TEST(LeafMaps, TermIsTheWorkedSum) {
  // The coefficient for sample s and input i sits at (16 x (i / 2) + s) x 2 + i % 2, so A[1][3] is
  // at index 35. Samples 2 to 15 keep zero rows, and their sum is the rounding term alone: 256 >>
  // 9 = 0.
  int16_t map[kLeafMapSize] = {};
  map[0] = 512;                  // A[0][0]: pair 0, sample 0, first
  map[(16 * 8 + 0) * 2] = 2;     // A[0][16]: pair 8, sample 0, first
  map[(16 * 1 + 1) * 2 + 1] = -7;  // A[1][3]: pair 1, sample 1, second
  EXPECT_EQ(LeafMapCoefficient(map, 1, 3), -7);
  struct Case {
    int32_t q0, q3;
    // For q0 = -5000 the clamp gives -1024, and (768 - 524288) >> 9 is -1022.5 rounded down to
    // -1023. For q3 = 37, (256 - 259) >> 9 is -1, where a division truncating toward zero would
    // give 0.
    int32_t expect0, expect1;
  };
  // s = 0: (512 + 256 + 512 q0) >> 9; s = 1: (256 - 7 q3) >> 9.
  for (const Case& c : {Case{100, 0, 101, 0}, Case{-100, 37, -99, -1}, Case{5000, 100, 1025, -1},
                        Case{-5000, -2000, -1023, 14}}) {
    int32_t q[16] = {};
    q[0] = c.q0;
    q[3] = c.q3;
    int32_t value[16] = {};
    // A nonzero start shows that the term is added to the value already there instead of replacing
    // it.
    value[0] = 1000;
    ApplyLeafMap(map, 9, q, value);
    EXPECT_EQ(value[0], 1000 + c.expect0) << c.q0;
    EXPECT_EQ(value[1], c.expect1) << c.q3;
    for (int s = 2; s < 16; ++s)
      EXPECT_EQ(value[s], 0);
  }
}

// The optimised step applies each node's map exactly as the straightforward one, at every
// instruction-set level, on the heap layout and the plain one, and with maps large enough to
// push the sums past 32 bits.
TEST(LeafMaps, EveryLevelMatchesTheReference) {
  struct Case {
    const char* name;
    int depth;
    double keyNorm;
    int range;
    uint32_t shift;
    int32_t energy;
  };
  // With coefficients up to 32767 and shift 1, a single term can reach (256 x 32767 + 1 + 16 x
  // 1024 x 32767) >> 1, about 272 million, so eight such terms added together would pass 2^31.
  for (const Case& c :
       {Case{"depth 11", 11, 256.0, 3000, 9, 0}, Case{"one leaf", 0, 256.0, 3000, 9, 0},
        Case{"wide keys", 6, 40000.0, 3000, 12, 0}, Case{"huge maps", 8, 256.0, 32767, 1, 0},
        Case{"strong patches only", 11, 256.0, 3000, 9, 40000},
        Case{"strong patches only, huge maps", 8, 256.0, 32767, 1, 40000}}) {
    CSuperResolution sr;
    DictionaryHeader header;
    header.energyThreshold = 2.0f;
    sr.SetDictionary(header, MakeBalancedTree(c.depth, 7, c.keyNorm));
    ASSERT_TRUE(sr.SetLeafMaps(RandomMaps(sr, c.range, c.shift, 11, c.energy)));
    ASSERT_TRUE(sr.HasLeafMaps());
    ExpectFastEqualsReference(sr, c.name);
  }
}

// Zero maps change nothing; other maps change the detail, and only of the patches searched.
TEST(LeafMaps, ZeroMapsKeepTheStepAndOthersChangeIt) {
  CSuperResolution plain, zero, mapped;
  DictionaryHeader header;
  header.energyThreshold = 2.0f;
  for (CSuperResolution* sr : {&plain, &zero, &mapped})
    sr->SetDictionary(header, MakeBalancedTree(9, 4));
  // Zero coefficients leave only the rounding term, 2^8 >> 9 = 0, so the output has to stay
  // identical bit for bit.
  ASSERT_TRUE(zero.SetLeafMaps(RandomMaps(zero, 0, 9, 1)));
  ASSERT_TRUE(mapped.SetLeafMaps(RandomMaps(mapped, 2000, 9, 1)));
  int changed = 0;
  for (const Array2D<int>& tile : Tiles()) {
    Array2D<int> a, b, c;
    plain.Upscale2x(tile, a);
    zero.Upscale2x(tile, b);
    mapped.Upscale2x(tile, c);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        ASSERT_EQ(a.rows[y][x], b.rows[y][x]);
        changed += a.rows[y][x] != c.rows[y][x];
      }
  }
  // The four tiles give 4 x 74 x 58 = 17168 output samples, so this asks for a change in roughly
  // 6% of them.
  EXPECT_GT(changed, 1000);
}

// Maps belong to one tree: those of another are refused, and a new dictionary takes them away.
TEST(LeafMaps, BelongToTheirTree) {
  CSuperResolution sr, other;
  DictionaryHeader header;
  sr.SetDictionary(header, MakeBalancedTree(5, 1));
  other.SetDictionary(header, MakeBalancedTree(5, 2));
  // The two trees share their depth and differ in seed, so the fingerprint has to tell them apart,
  // not the number of coefficients.
  EXPECT_FALSE(sr.SetLeafMaps(RandomMaps(other, 100, 9, 1)));
  LeafMaps shortOne = RandomMaps(sr, 100, 9, 1);
  // Here the fingerprint is right and one node's block is missing, so the count must be checked as
  // well.
  shortOne.coefficients.resize(shortOne.coefficients.size() - kLeafMapSize);
  EXPECT_FALSE(sr.SetLeafMaps(shortOne));
  EXPECT_FALSE(sr.HasLeafMaps());
  ASSERT_TRUE(sr.SetLeafMaps(RandomMaps(sr, 100, 9, 1)));
  // The same depth and seed rebuild an equal tree, yet the maps still go: SetDictionary drops them
  // without comparing trees.
  sr.SetDictionary(header, MakeBalancedTree(5, 1));
  EXPECT_FALSE(sr.HasLeafMaps());
  CSuperResolution empty;
  EXPECT_FALSE(empty.SetLeafMaps(LeafMaps()));
}

// A maps file reads back as written; damaged ones are refused with a reason, nothing changed.
TEST(LeafMaps, FileRoundTripsAndDamageIsRefused) {
  CSuperResolution sr;
  DictionaryHeader header;
  sr.SetDictionary(header, MakeBalancedTree(4, 3));
  const LeafMaps maps = RandomMaps(sr, 30000, 10, 2, 2560);
  TempFile file({}, "t.maps");
  std::string error;
  ASSERT_TRUE(WriteLeafMaps(maps, file.path(), error)) << error;
  EXPECT_EQ(std::filesystem::file_size(file.path()),
            kLeafMapHeaderSize + maps.coefficients.size() * 2);
  // This load also gives sr the maps that the failed loads at the end must leave in place.
  ASSERT_EQ(sr.LoadLeafMaps(file.path()), Status::Done);
  LeafMaps read;
  ASSERT_TRUE(ReadLeafMaps(file.path(), read, error));
  EXPECT_EQ(read.shift, maps.shift);
  EXPECT_EQ(read.fingerprint, maps.fingerprint);
  EXPECT_EQ(read.energy, 2560);
  EXPECT_EQ(read.coefficients, maps.coefficients);

  std::vector<unsigned char> bytes(std::filesystem::file_size(file.path()));
  {
    std::FILE* f = std::fopen(file.path().c_str(), "rb");
    ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* reason;
  };
  // Each call patches one byte of a fresh copy, so the damages do not add up.
  auto with = [&](std::size_t at, unsigned char v) {
    auto b = bytes;
    b[at] = v;
    return b;
  };
  const std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 1);
  std::vector<unsigned char> longer = bytes;
  longer.insert(longer.end(), 1, 0);
  // Bytes 8 to 11 hold the node count, lowest byte first, so 0x40 in byte 11 makes it over a
  // billion; that is refused as a damaged header before the file size is compared. Byte 12 holds
  // the shift, for which 0 and 25 are out of range, and byte 16 belongs to the fingerprint. Ten
  // bytes with the right magic are still too short to count as a maps file.
  const std::vector<Case> cases = {
      {"another magic", with(0, 'X'), "it is no maps file"},
      {"shift 0", with(12, 0), "its header is damaged"},
      {"shift 25", with(12, 25), "its header is damaged"},
      {"a count of a billion", with(11, 0x40), "its header is damaged"},
      {"one node more", with(8, static_cast<unsigned char>(bytes[8] + 1)),
       "its size does not match its header"},
      {"cut short", cut, "its size does not match its header"},
      {"a byte more", longer, "its size does not match its header"},
      {"header only", std::vector<unsigned char>(bytes.begin(), bytes.begin() + 10),
       "it is no maps file"},
      {"another tree", with(16, static_cast<unsigned char>(bytes[16] ^ 1)),
       "it was made for another dictionary"},
  };
  for (const Case& c : cases) {
    TempFile damaged(c.bytes, "d.maps");
    CSuperResolution engine;
    // This tree equals the one the file was written for, so the damage alone can cause the
    // refusal.
    engine.SetDictionary(header, MakeBalancedTree(4, 3));
    std::string reason;
    EXPECT_EQ(engine.LoadLeafMaps(damaged.path(), &reason), Status::Failed) << c.what;
    EXPECT_EQ(reason, c.reason) << c.what;
    EXPECT_FALSE(engine.HasLeafMaps()) << c.what;
  }
  std::string reason;
  EXPECT_EQ(sr.LoadLeafMaps(file.path() + ".missing", &reason), Status::Failed);
  EXPECT_EQ(reason, "there is no such file");
  EXPECT_EQ(sr.LoadLeafMaps(std::filesystem::temp_directory_path().string(), &reason),
            Status::Failed);
  EXPECT_EQ(reason, "it is a folder");
  EXPECT_TRUE(sr.HasLeafMaps());  // a failed load keeps the maps in use
  // A .dic ending is replaced, .art is kept with .maps appended, and .level2 yields an empty path.
  EXPECT_EQ(LeafMapsPath("/d/SR.dic"), "/d/SR.maps");
  EXPECT_EQ(LeafMapsPath("/d/SR.art"), "/d/SR.art.maps");
  EXPECT_EQ(LeafMapsPath("/d/SR.level2"), "");
}
