// The bytes that output files hold, from the rendered rows.
//
// Rendered pixels are 32-bit words 0xAARRGGBB (blue first in memory). For a picture without
// transparency the top byte means nothing and the colour is the picture's. For a picture with
// transparency the top byte is the coverage (alpha) and the colour is premultiplied by it; a
// component above its alpha (the resampler's overshoot at an edge) counts as the alpha. The
// writers turn that into what their format holds:
//
//   - formats with an alpha channel get the colour back, unpremultiplied:
//       c = 0 where a = 0, else floor((min(p, a) x 255 + floor(a / 2)) / a)
//     which inverts the loader's premultiplication p = floor((c x a + 127) / 255) exactly
//     wherever a is 255 and to the nearest step elsewhere;
//   - formats without one get the picture composited onto a background colour b:
//       c = min(p, a) + floor(((255 - a) x b + 127) / 255)
//     which for a white background is exactly what the loader shows for such a picture.
#pragma once

#include <cstdint>

// How the rows of one output are turned into bytes.
struct PixelLayout {
  bool alpha = false;              // the rows carry premultiplied colour and coverage
  uint32_t background = 0xFFFFFF;  // 0xRRGGBB behind a picture written without alpha
};

// n pixels as red, green, blue bytes (composited onto the background when layout.alpha).
void ToRgb(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out);
// n pixels as red, green, blue, alpha bytes, unpremultiplied (alpha 255 without layout.alpha).
void ToRgba(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out);
// n pixels as blue, green, red bytes (composited as in ToRgb), the order of BMP files.
void ToBgr(const uint32_t* words, int64_t n, const PixelLayout& layout, uint8_t* out);

// The rules above, one component at a time.
inline uint8_t Unpremultiply(uint32_t p, uint32_t a) {
  if (a == 0)
    return 0;
  p = p < a ? p : a;
  const uint32_t c = (p * 255 + a / 2) / a;
  return static_cast<uint8_t>(c > 255 ? 255 : c);
}
inline uint8_t Composite(uint32_t p, uint32_t a, uint32_t b) {
  const uint32_t c = (p < a ? p : a) + ((255 - a) * b + 127) / 255;
  return static_cast<uint8_t>(c > 255 ? 255 : c);
}
