// Rectangles shared by the platform, the image code and the painters.
//
// TRect is an integer rectangle of bitmap or window pixels, exclusive at Right and Bottom:
// (0, 0, 4, 3) covers pixels 0..3 across and 0..2 down. RectD is a request rectangle of four
// doubles in picture coordinates, where pixel (i, j) covers [i, i + 1) x [j, j + 1).
#pragma once

#include <cstdint>

struct TRect {
  int32_t Left = 0;    // first column
  int32_t Top = 0;     // first row
  int32_t Right = 0;   // one past the last column
  int32_t Bottom = 0;  // one past the last row

  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool operator==(const TRect&) const = default;
};

struct RectD {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;

  constexpr double Width() const { return right - left; }
  constexpr double Height() const { return bottom - top; }
  constexpr bool operator==(const RectD&) const = default;
};
