// The kernels of Best quality's back-projection, which pulls a 2x result towards agreement
// with the source it was made from: the result is halved as the pictures we measure on are
// degraded (an antialiased bicubic halving), the halving is compared with the source, and the
// difference is doubled back with the step's bicubic weights and added.
//
// Pixel centres as in BiCubic2x2: sample j of the half-size plane lies midway between
// samples 2j and 2j + 1 of the full-size one.
#pragma once

#include <cstdint>

#include "core/Array2D.h"
#include "core/Simd.h"

// Weights in units of 1/256 of the halving along one direction, for full-size samples
// 2j - 3 .. 2j + 4: the bicubic kernel (a = -0.5) stretched by 2 and sampled at the distances
// 3.5, 2.5, 1.5 and 0.5 on either side, which is exact in 1/256. They add up to 256.
inline constexpr int32_t kHalvingWeights[8] = {-3, -9, 29, 111, 111, 29, -9, -3};

// dst becomes the W/2 x H/2 halving of src (W and H even): sample (j, i) is
// sum over a, b in 0 .. 7 of kHalvingWeights[a] x kHalvingWeights[b] x src[2i - 3 + b][2j - 3 + a],
// plus 32768, shifted right by 16 (rounded to the nearest, halves upward), saturated to
// int32. The sums are exact in 64 bits. Only the samples at least `border` from every edge of
// dst are computed, border <= j <= W/2 - 1 - border and the same for i, border being at least
// 2 so that the taps lie inside src; the others are 0. scratch holds a row of the vertical
// pass; level: the instruction-set level (every level gives the same samples).
void HalveAntialiased(const Array2D<int>& src, Array2D<int>& dst, Array2D<int64_t>& scratch,
                      simd::Level level = simd::Best(), int32_t border = 2);

// BiCubic2x2's interpolation with one rounding instead of one per pass, keeping `bits`
// fraction bits (0 to 8): dst becomes 2W x 2H, dst[y][x] = (the sum of the horizontal and
// vertical weights' products with the 4x4 source samples + 2^(31 - bits)) >> (32 - bits),
// computed for border <= x <= 2W - 1 - border and the same for y (0 elsewhere), border being
// at least 4 so that the taps lie inside src, and even (an odd one counts as the even one
// below it, since outputs come in pairs). Rounding once makes it
// treat rows and columns alike, so that it commutes with every flip and rotation, which the
// two-pass rounding does not under a transposition. The sums wrap as 64-bit two's-complement
// values, so they are exact while samples stay within +-2^29, and so is the result while it
// fits in 32 bits. scratch holds the horizontal pass; level as for HalveAntialiased.
void Interpolate2xRoundedOnce(const Array2D<int>& src, Array2D<int>& dst, int bits,
                              Array2D<int64_t>& scratch, simd::Level level = simd::Best(),
                              int32_t border = 4);
