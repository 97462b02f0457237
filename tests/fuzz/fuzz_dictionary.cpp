// Fuzz target: a dictionary file from the fuzzer's bytes, then a few 2x steps on a fixed plane
// with whatever tree and threshold it produced.
#include <cstdint>
#include <cstdio>

#include "sr/SuperResolution.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t empty = 0;
  std::FILE* file = fmemopen(size ? const_cast<uint8_t*>(data) : &empty, size ? size : 1, "rb");
  if (file == nullptr)
    return 0;
  if (size == 0)
    std::fgetc(file);  // an empty stream

  CSuperResolution sr;
  sr.ReadDictionary(file);
  std::fclose(file);

  // A plane with edges and texture, then one with extreme samples.
  Array2D<int> src, dst;
  src.SetSize(24, 20);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x)
      src.rows[y][x] = ((x * 37) ^ (y * 11)) % 256 - (x > 12 ? 100 : 0);
  sr.Upscale2x(src, dst);
  sr.Upscale2x(dst, src);  // a second level on the first one's output
  src.SetSize(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      src.rows[y][x] = (x + y) % 2 ? 2147483647 : -2147483647 - 1;
  sr.Upscale2x(src, dst);
  return 0;
}
