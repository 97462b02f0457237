// Canvases and planes whose samples tell where they came from, shared by the canvas tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"

using Tile = std::pair<int32_t, int32_t>;

// Computes every sample as x + 1000 * y of its canvas position and records the origin of each
// tile it computes; can be told to fail with a code at the n-th computation.
class PositionCanvas : public VirtualMegaCanvas {
 public:
  Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override {
    computed.emplace_back(x, y);
    if (computed.size() == failAt)
      return failCode;
    for (int32_t j = 0; j < 64; ++j)
      for (int32_t i = 0; i < 64; ++i)
        tile.rows[j][i] = Expected(x + i, y + j);
    return Status::Done;
  }
  static int Expected(int32_t x, int32_t y) { return x + 1000 * y; }

  std::vector<Tile> computed;  // tile origins, in the order computed
  std::size_t failAt = 0;      // 1-based; 0 never fails
  Status failCode = static_cast<Status>(5);
};

inline Array2D<int> Plane(int32_t width, int32_t height, int fill) {
  Array2D<int> plane;
  plane.SetSize(width, height);
  plane.Fill(fill);
  return plane;
}
