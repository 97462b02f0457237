#include "sr/BiCubic2x2.h"

#include <algorithm>

namespace {

// The 4-sample border of the result is never computed. Zeroing it keeps results reproducible
// (the super-resolution step's edge patches read it) instead of leaving an earlier call's
// samples there.
void ZeroBorder(Array2D<int>& dst) {
  const int32_t w = dst.width;
  const int32_t h = dst.height;
  for (int32_t y = 0; y < h; ++y) {
    int32_t* row = dst.rows[y];
    if (y < 4 || y >= h - 4 || w < 8) {
      std::fill_n(row, w, 0);
    } else {
      std::fill_n(row, 4, 0);
      std::fill_n(row + w - 4, 4, 0);
    }
  }
}

}  // namespace

int BiCubic2x2::Interpolate2x(const Array2D<int>& src, Array2D<int>& dst) {
  const int32_t w = src.width;
  const int32_t h = src.height;

  // Horizontal pass: source row i becomes column i of the transposed plane.
  transposed.SetSize(h, 2 * w);
  for (int32_t i = 0; i < h; ++i) {
    const int32_t* s = src.rows[i];
    for (int32_t j = 2; j <= w - 3; ++j) {
      transposed.rows[2 * j][i] = BiCubicEven(s + j);
      transposed.rows[2 * j + 1][i] = BiCubicOdd(s + j);
    }
  }

  // Vertical pass over the rows of the transposed plane that the first pass filled.
  dst.SetSize(2 * w, 2 * h);
  ZeroBorder(dst);
  for (int32_t i = 4; i <= 2 * w - 5; ++i) {
    const int32_t* s = transposed.rows[i];
    for (int32_t j = 2; j <= h - 3; ++j) {
      dst.rows[2 * j][i] = BiCubicEven(s + j);
      dst.rows[2 * j + 1][i] = BiCubicOdd(s + j);
    }
  }
  return 0;
}
