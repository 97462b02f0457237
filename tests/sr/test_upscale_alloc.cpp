// Upscale2x runs once per computed tile: with the tile size of the previous call it must not
// allocate. This binary replaces the global allocator to count allocations.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sr/SuperResolution.h"
#include "tests/sr/DictionaryFixture.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

TEST(Upscale2x, RepeatedTileSizeAllocatesNothing) {
  NodeRecord root{0, {}, {}}, left{1, {}, {}}, right{1, {}, {}};
  left.key.fill(0.25f);
  right.key.fill(-0.25f);
  left.value.fill(0.5f);
  TempFile file(EncodeDictionary(DictionaryHeader{}, {root, left, right}));
  CSuperResolution sr;
  ASSERT_EQ(sr.LoadDictionary(file.path()), Status::Done);

  Array2D<int> src, dst;
  src.SetSize(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      src.rows[y][x] = (x * x + 7 * y) % 256;
  sr.Upscale2x(src, dst);  // sizes the scratch planes and dst

  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      src.rows[y][x] = (x * 13 + y * y) % 200;
  const long before = allocations.load();
  sr.Upscale2x(src, dst);
  EXPECT_EQ(allocations.load() - before, 0);
}
