// Rounding shared by the painters and the window.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// v rounded to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline double NearestEven(double v) {
  return std::nearbyint(v);
}

// A double converted to int32 without undefined behaviour: truncated toward zero, saturated
// to the int32 range, NaN giving 0. Picture coordinates far outside any real view (a picture
// dragged far away at scale 100) stay defined this way.
inline int32_t ToInt32(double v) {
  if (std::isnan(v))
    return 0;
  if (v >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
