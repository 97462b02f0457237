// Fixtures for painter tests: bitmaps whose pixel colours say which coordinates they came
// from, so a copied, stretched or offset result tells exactly where each pixel was taken.
#pragma once

#include <cstdint>

#include "platform/Bitmap.h"

// Colour of the pixel at (x, y) of a coordinate bitmap: x in red and green, y in blue,
// modulo 4096 and 256.
inline Color CoordinateColor(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(x) & 0xFFF) << 12 | (static_cast<uint32_t>(y) & 0xFF);
}

// Fills bitmap so that pixel (i, j) shows CoordinateColor(ox + i, oy + j).
inline void FillCoordinates(Bitmap& bitmap, int32_t ox, int32_t oy) {
  for (int32_t j = 0; j < bitmap.Height(); ++j) {
    uint8_t* row = bitmap.ScanLine(j);
    for (int32_t i = 0; i < bitmap.Width(); ++i) {
      const Color c = CoordinateColor(ox + i, oy + j);
      row[4 * i + 0] = c & 0xFF;
      row[4 * i + 1] = (c >> 8) & 0xFF;
      row[4 * i + 2] = (c >> 16) & 0xFF;
      row[4 * i + 3] = 0xFF;
    }
  }
}

// A picture with edges, gradients and texture in all three colours, so that a dictionary adds
// detail and the colour planes differ.
inline Bitmap TexturedPicture(int32_t w, int32_t h) {
  Bitmap picture(w, h);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const bool edge = (x * 3 + y * 2) % 17 < 8;
      row[4 * x + 0] = static_cast<uint8_t>(edge ? 230 : 20 + (x * 5) % 50);
      row[4 * x + 1] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
      row[4 * x + 2] = static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
    }
  }
  return picture;
}
