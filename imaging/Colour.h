// Pixel colour conversion between red, green, blue and the three integer planes Y, Cr, Cb.
//
// Fixed point with 10 fraction bits: Y = 0.299 R + 0.587 G + 0.114 B (weights 306, 601, 117
// out of 1024), Cr = 0.713 (R - Y) and Cb = 0.564 (B - Y). For 8-bit input Y lies in
// 0..255 and Cr, Cb in -128..128. The way back is not clamped; clamping happens only when
// samples are written into a bitmap. Converting any 8-bit colour there and back and clamping
// gives every component within 1 of where it started.
//
// Arithmetic is that of 32-bit two's-complement integers: products and sums wrap (computed
// unsigned so the wrap is defined) and >> 10 is an arithmetic shift, rounding towards minus
// infinity also for negative values.
#pragma once

#include <cstdint>

namespace colour_detail {

// (a * x + b * y + c * z + bias) >> 10 with 32-bit wrap-around.
inline int32_t Mix(int32_t a, int32_t x, int32_t b, int32_t y, int32_t c, int32_t z, int32_t bias) {
  const uint32_t sum = static_cast<uint32_t>(a) * static_cast<uint32_t>(x) +
                       static_cast<uint32_t>(b) * static_cast<uint32_t>(y) +
                       static_cast<uint32_t>(c) * static_cast<uint32_t>(z) +
                       static_cast<uint32_t>(bias);
  return static_cast<int32_t>(sum) >> 10;
}

inline int32_t Difference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace colour_detail

inline void RgbToYCbCr(int32_t r, int32_t g, int32_t b, int32_t& y, int32_t& cr, int32_t& cb) {
  using colour_detail::Difference;
  using colour_detail::Mix;
  y = Mix(306, r, 601, g, 117, b, 512);
  cr = Mix(730, Difference(r, y), 0, 0, 0, 0, 511);
  cb = Mix(578, Difference(b, y), 0, 0, 0, 0, 511);
}

inline void YCbCrToRgb(int32_t y, int32_t cr, int32_t cb, int32_t& r, int32_t& g, int32_t& b) {
  using colour_detail::Mix;
  r = Mix(1024, y, 1436, cr, 0, 0, 512);
  g = Mix(1024, y, -732, cr, -353, cb, 512);
  b = Mix(1024, y, 1816, cb, 0, 0, 512);
}
