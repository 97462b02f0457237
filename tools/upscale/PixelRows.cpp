#include "tools/upscale/PixelRows.h"

#include <cstring>

#include "core/Simd.h"

namespace {

// The pixel's three colour bytes in the order of the output, in the low three bytes of a
// little-endian word: blue, green, red as they lie in the pixel, or swapped to red first.
template <int kRed>
ZV_ALWAYS_INLINE uint32_t Ordered(uint32_t w) {
  return kRed == 2 ? w : __builtin_bswap32(w) >> 8;
}

// Writes the three colour bytes of each pixel at out[offsets], 3 bytes apart.
template <int kRed, int kGreen, int kBlue>
void ThreeBytes(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out) {
  static_assert((kRed == 2 && kGreen == 1 && kBlue == 0) ||
                (kRed == 0 && kGreen == 1 && kBlue == 2));
  if (!layout.alpha) {
    // Four pixels into three words at a time: byte stores one by one took 3% of a 2x batch
    // run with BMP output.
    int64_t i = 0;
    for (; i + 4 <= n; i += 4, out += 12) {
      const uint32_t a = Ordered<kRed>(words[i]), b = Ordered<kRed>(words[i + 1]);
      const uint32_t c = Ordered<kRed>(words[i + 2]), d = Ordered<kRed>(words[i + 3]);
      const uint32_t packed[3] = {(a & 0xFFFFFFu) | b << 24, (b >> 8 & 0xFFFFu) | c << 16,
                                  (c >> 16 & 0xFFu) | d << 8};
      std::memcpy(out, packed, sizeof packed);
    }
    for (; i < n; ++i, out += 3) {
      const uint32_t w = words[i];
      out[kRed] = static_cast<uint8_t>(w >> 16);
      out[kGreen] = static_cast<uint8_t>(w >> 8);
      out[kBlue] = static_cast<uint8_t>(w);
    }
    return;
  }
  const uint32_t br = (layout.background >> 16) & 255;
  const uint32_t bg = (layout.background >> 8) & 255;
  const uint32_t bb = layout.background & 255;
  for (int64_t i = 0; i < n; ++i, out += 3) {
    const uint32_t w = words[i];
    const uint32_t a = w >> 24;
    out[kRed] = Composite((w >> 16) & 255, a, br);
    out[kGreen] = Composite((w >> 8) & 255, a, bg);
    out[kBlue] = Composite(w & 255, a, bb);
  }
}

}  // namespace

void ToRgb(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out) {
  ThreeBytes<0, 1, 2>(words, n, layout, out);
}

void ToBgr(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out) {
  ThreeBytes<2, 1, 0>(words, n, layout, out);
}

void ToRgba(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out) {
  for (int64_t i = 0; i < n; ++i, out += 4) {
    const uint32_t w = words[i];
    if (!layout.alpha) {
      out[0] = static_cast<uint8_t>(w >> 16);
      out[1] = static_cast<uint8_t>(w >> 8);
      out[2] = static_cast<uint8_t>(w);
      out[3] = 255;
      continue;
    }
    const uint32_t a = w >> 24;
    out[0] = Unpremultiply((w >> 16) & 255, a);
    out[1] = Unpremultiply((w >> 8) & 255, a);
    out[2] = Unpremultiply(w & 255, a);
    out[3] = static_cast<uint8_t>(a);
  }
}
