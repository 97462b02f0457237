/*
 * Moves pictures with transparency between blended-on-white pixels and premultiplied colour by
 * shifting each colour byte by 255 minus alpha: subtracted on the way in, added back on the way
 * out when the alpha is not kept. AlphaToPlane supplies the samples that, once scaled, come back
 * to FinishAlphaPixels.
 */
#include "imaging/AlphaPixels.h"

#include <algorithm>

Bitmap PremultipliedPicture(const Bitmap& onWhite, const AlphaPlane& alpha) {
  Bitmap result;
  result.Assign(onWhite);
  // Pixels outside the alpha plane keep the colour and fourth byte copied from onWhite.
  const int32_t width = std::min(result.Width(), alpha.width);
  const int32_t height = std::min(result.Height(), alpha.height);
  for (int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(result.ScanLine(y));
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t white = 255u - alpha.At(x, y);
      uint32_t word = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (row[x] >> shift) & 255u;
        // With alpha 100, white is 155 and a byte of 200 becomes 45. The floor at 0 stops an
        // unsigned wrap from spilling into the higher bytes.
        word |= (c > white ? c - white : 0u) << shift;
      }
      row[x] = word;
    }
  }
  return result;
}

void AlphaToPlane(const AlphaPlane& alpha, Array2D<int>& plane) {
  plane.SetSize(alpha.width, alpha.height);
  for (int32_t y = 0; y < alpha.height; ++y)
    for (int32_t x = 0; x < alpha.width; ++x)
      plane.rows[y][x] = alpha.At(x, y);
}

void FinishAlphaPixels(Bitmap& bitmap, const Array2D<int>& alpha, bool keepAlpha) {
  FinishAlphaPixels(bitmap.Pixels(), alpha, keepAlpha, 0, 0);
}

void FinishAlphaPixels(const BitmapPixels& pixels, const Array2D<int>& alpha, bool keepAlpha,
                       int32_t dx, int32_t dy) {
  const int64_t width = std::min<int64_t>(int64_t{pixels.width} - dx, alpha.width);
  const int64_t height = std::min<int64_t>(int64_t{pixels.height} - dy, alpha.height);
  for (int64_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels.Row(static_cast<int32_t>(dy + y))) + dx;
    const int* a = alpha.rows[y];
    for (int64_t x = 0; x < width; ++x) {
      // Scaled alpha can overshoot, so 270 counts as 255; unclamped, 255 - coverage would wrap.
      const uint32_t coverage = static_cast<uint32_t>(std::clamp(a[x], 0, 255));
      const uint32_t white = keepAlpha ? 0 : 255 - coverage;
      uint32_t word = (keepAlpha ? coverage : 255u) << 24;
      // A colour of at most coverage plus 255 - coverage stays within 255, so no byte carries into
      // the next.
      for (int shift = 0; shift <= 16; shift += 8)
        word |= (std::min((row[x] >> shift) & 255u, coverage) + white) << shift;
      row[x] = word;
    }
  }
}
