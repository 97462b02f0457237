// The coverage (alpha) of a picture with transparency, kept beside its bitmap.
//
// Bitmaps hold pictures blended onto white (see PictureFile.h). A picture that has transparent
// or translucent pixels also brings its alpha, 0 (transparent) to 255 (opaque) per pixel, so
// that what is made of it can keep the transparency. Pictures without any such pixel have an
// empty plane. With the loader's blend, c_white = p + 255 - a exactly, where p = floor((c x a +
// 127) / 255) is the colour premultiplied by its alpha: the two together give p back.
#pragma once

#include <cstdint>
#include <vector>

struct AlphaPlane {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> values;  // row by row, top row first

  bool Empty() const { return values.empty(); }
  uint8_t At(int32_t x, int32_t y) const {
    return values[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};
