// The 8 flips and transposes of the trainer, one numbering for patches and for planes: bit 2
// of t transposes, bit 0 flips the rows, bit 1 the columns.
#pragma once

#include <array>
#include <utility>

#include "core/Array2D.h"

// Index tables of the 8 flips and transposes of a 4x4 patch: symmetry t takes sample
// table[t][i] of the original to position i. The step is symmetric under them (its
// interpolation weights depend only on distance, and patches sit on an even grid), so a flipped
// training patch is as true an example as the original.
constexpr std::array<std::array<int, 16>, 8> MakeSymmetries() {
  std::array<std::array<int, 16>, 8> tables{};
  for (int t = 0; t < 8; ++t)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        int rr = r;
        int cc = c;
        if (t & 4)
          std::swap(rr, cc);
        if (t & 1)
          rr = 3 - rr;
        if (t & 2)
          cc = 3 - cc;
        tables[t][r * 4 + c] = rr * 4 + cc;
      }
  return tables;
}

inline constexpr std::array<std::array<int, 16>, 8> kSymmetries = MakeSymmetries();

// The plane seen through symmetry t, numbered as in kSymmetries.
inline void TurnPlane(const Array2D<int>& in, int t, Array2D<int>& out) {
  const bool transpose = (t & 4) != 0;
  const int w = transpose ? in.height : in.width;
  const int h = transpose ? in.width : in.height;
  out.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = (t & 2) ? w - 1 - x : x;
      int sy = (t & 1) ? h - 1 - y : y;
      if (transpose)
        std::swap(sx, sy);
      out.rows[y][x] = in.rows[sy][sx];
    }
}
