// Conversions to 32-bit samples and coordinates that are defined for every input: values
// beyond the int32 range saturate instead of overflowing. Ordinary values convert exactly as a
// plain cast would; extreme ones come from hostile files or from views far off the picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// v saturated to the int32 range.
inline int32_t SaturateToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// v truncated toward zero and saturated to the int32 range; NaN gives 0.
inline int32_t ToInt32(double v) {
  if (std::isnan(v))
    return 0;
  if (v >= 2147483647.0)
    return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0)
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
