// BiCubic2x2: doubles an integer plane in both directions by separable four-tap
// interpolation with fixed integer weights. It is the prediction that the super-resolution
// step corrects with dictionary detail.
//
// Pixel centres: output sample 2j lies a quarter of a source sample before the centre of
// source sample j, output 2j + 1 a quarter after it, so the output grid is centred on the
// source grid. Only dst[y][x] with 4 <= x <= 2W - 5 and 4 <= y <= 2H - 5 is computed (the rest
// is set to 0); taps
// never reach outside the source and there is no edge extension.
#pragma once

#include <cstdint>

#include "core/Array2D.h"
#include "core/Simd.h"

// Weights in units of 1/65536 by the distance from the output position to the source
// sample's centre: 0.25, 0.75, 1.25 and 1.75 source samples. They add up to 65536.
inline constexpr int32_t kBiCubicW025 = 51019;
inline constexpr int32_t kBiCubicW075 = 21154;
inline constexpr int32_t kBiCubicW125 = -2489;
inline constexpr int32_t kBiCubicW175 = -4148;

// Even output 2j of a line, at j - 0.25: taps s[j-2] .. s[j+1].
// Sums wrap as 32-bit two's-complement values (computed unsigned, so wrapping is defined);
// the shift is arithmetic, giving the floor of (sum + 32768) / 65536.
inline int32_t BiCubicEven(const int32_t* s) {
  const uint32_t sum = static_cast<uint32_t>(s[-2]) * static_cast<uint32_t>(kBiCubicW175) +
                       static_cast<uint32_t>(s[-1]) * static_cast<uint32_t>(kBiCubicW075) +
                       static_cast<uint32_t>(s[0]) * static_cast<uint32_t>(kBiCubicW025) +
                       static_cast<uint32_t>(s[1]) * static_cast<uint32_t>(kBiCubicW125) + 32768u;
  return static_cast<int32_t>(sum) >> 16;
}

// Odd output 2j + 1 of a line, at j + 0.25: taps s[j-1] .. s[j+2].
inline int32_t BiCubicOdd(const int32_t* s) {
  const uint32_t sum = static_cast<uint32_t>(s[-1]) * static_cast<uint32_t>(kBiCubicW125) +
                       static_cast<uint32_t>(s[0]) * static_cast<uint32_t>(kBiCubicW025) +
                       static_cast<uint32_t>(s[1]) * static_cast<uint32_t>(kBiCubicW075) +
                       static_cast<uint32_t>(s[2]) * static_cast<uint32_t>(kBiCubicW175) + 32768u;
  return static_cast<int32_t>(sum) >> 16;
}

class BiCubic2x2 {
 public:
  // Resizes dst to 2W x 2H and writes the bicubic prediction of src into its computed part.
  // Always returns 0. A source with fewer than 5 samples in a direction computes nothing.
  int Interpolate2x(const Array2D<int>& src, Array2D<int>& dst);

  // The straightforward form of Interpolate2x, kept as the reference that the optimised
  // kernels are tested against: the horizontal pass is stored transposed, so that both passes
  // read four consecutive samples of one row.
  int Interpolate2xReference(const Array2D<int>& src, Array2D<int>& dst);

  // Instruction-set level of the optimised kernels; the best one the processor has.
  simd::Level level = simd::Best();

  // Reference scratch: the horizontal pass, transposed (H wide, 2W high).
  Array2D<int> transposed;
  // Optimised scratch: the horizontal pass in row order (2W wide, H high), so that the
  // vertical pass runs along rows, and two line buffers for its even and odd outputs.
  Array2D<int> horizontal;
  Array2D<int> lines;
};
