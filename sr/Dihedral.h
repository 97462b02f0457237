// The eight flips and rotations of a plane (the dihedral group of the square).
//
// Transform t (0 .. 7) mirrors the columns when bit 0 is set, the rows when bit 1 is set, and
// then, when bit 2 is set, swaps rows and columns. Transform 0 leaves the plane as it is.
#pragma once

#include <cstdint>

#include "core/Array2D.h"

inline constexpr int kDihedralTransforms = 8;

// Where sample (x, y) of a width x height plane lands under transform t.
struct DihedralPosition {
  int32_t x;
  int32_t y;
};
inline DihedralPosition DihedralMap(int t, int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t fx = (t & 1) ? width - 1 - x : x;
  const int32_t fy = (t & 2) ? height - 1 - y : y;
  return (t & 4) ? DihedralPosition{fy, fx} : DihedralPosition{fx, fy};
}

// dst becomes src under transform t (its width and height swapped when t swaps them).
template <typename T>
void DihedralTransform(const Array2D<T>& src, int t, Array2D<T>& dst) {
  if (t & 4)
    dst.SetSize(src.height, src.width);
  else
    dst.SetSize(src.width, src.height);
  if (src.width == 0 || src.height == 0)
    return;
  // Along a row of src, the samples land a fixed step apart in dst (rows are contiguous).
  const int64_t pitch = dst.width;
  for (int32_t y = 0; y < src.height; ++y) {
    const DihedralPosition first = DihedralMap(t, 0, y, src.width, src.height);
    const DihedralPosition second = DihedralMap(t, 1, y, src.width, src.height);
    const int64_t step = (second.y - first.y) * pitch + (second.x - first.x);
    T* out = dst.data + first.y * pitch + first.x;
    const T* in = src.rows[y];
    for (int32_t x = 0; x < src.width; ++x)
      out[x * step] = in[x];
  }
}
