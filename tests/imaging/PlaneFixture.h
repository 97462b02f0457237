// Planes for the image-tool tests, their samples given by a function of the coordinates.
#pragma once

#include <functional>

#include "core/Array2D.h"

inline Array2D<int> MakePlane(int width, int height,
                              const std::function<int(int x, int y)>& value) {
  Array2D<int> plane;
  plane.SetSize(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      plane.rows[y][x] = value(x, y);
  return plane;
}
