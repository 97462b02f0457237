/*
 * Converts rendered 0xAARRGGBB words into the byte orders the output formats store. ToRgb and
 * ToBgr share one template whose arguments are the byte positions within a pixel, while ToRgba
 * writes four bytes; layout.alpha chooses between copying the colour and running each component
 * through Composite or Unpremultiply.
 */
#include "tools/upscale/PixelRows.h"

namespace {

// Writes the three colour bytes of each pixel at out[offsets], 3 bytes apart.
template <int kRed, int kGreen, int kBlue>
void ThreeBytes(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out) {
  if (!layout.alpha) {
    for (int64_t i = 0; i < n; ++i, out += 3) {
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
    // For example, 0x80400000 over white has p = 64 and a = 128, so red becomes 64 + (127 x 255 +
    // 127) / 255 = 191.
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
    // For example, p = 64 with a = 128 gives back (64 x 255 + 64) / 128 = 128.
    out[0] = Unpremultiply((w >> 16) & 255, a);
    out[1] = Unpremultiply((w >> 8) & 255, a);
    out[2] = Unpremultiply(w & 255, a);
    out[3] = static_cast<uint8_t>(a);
  }
}
