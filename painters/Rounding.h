// Rounding shared by the painters and the window.
#pragma once

#include <cmath>

#include "core/Saturate.h"  // ToInt32: coordinates far off any real view stay defined

// v rounded to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
inline double NearestEven(double v) {
  return std::nearbyint(v);
}
