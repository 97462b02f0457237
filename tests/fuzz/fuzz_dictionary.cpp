// Fuzz target: a dictionary file from the fuzzer's bytes, loaded or refused, then one 2x step
// of a small plane with whatever tree and threshold it produced. Kept lean so that a run reaches
// millions of inputs: one engine serves every input (its scratch planes stay allocated) and is
// cleared first, so that no input sees the tree of the one before.
#include <cstdint>
#include <cstdio>
#include <string>

#include "sr/SuperResolution.h"

namespace {

// Edges, texture and a few extreme samples: patches above any threshold a file can hold,
// residuals near the int32 limits.
const Array2D<int>& Plane() {
  static const Array2D<int> plane = [] {
    Array2D<int> p;
    p.SetSize(14, 14);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.rows[y][x] = ((x * 37) ^ (y * 11)) % 256 - (x > 7 ? 100 : 0);
    p.rows[6][6] = 2147483647;
    p.rows[7][7] = -2147483647 - 1;
    return p;
  }();
  return plane;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t empty = 0;
  static CSuperResolution sr;
  static Array2D<int> dst;
  std::FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
  if (file == nullptr)
    return 0;
  if (size == 0)
    std::fgetc(file);  // an empty stream

  sr.ClearDictionary();
  std::string reason;
  const Status status = sr.ReadDictionary(file, &reason);
  std::fclose(file);
  // A refused file changes nothing and says why; one that loads says nothing.
  if ((status == Status::Done) == !reason.empty() ||
      (status != Status::Done && sr.Tree().Root() != nullptr))
    __builtin_trap();
  sr.Upscale2x(Plane(), dst);
  return 0;
}
