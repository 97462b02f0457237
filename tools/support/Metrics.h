// Picture quality measures between a reference plane and a test plane of the same size, on
// 8-bit samples: both planes are clamped to 0 .. 255 first, as a bitmap would store them, and
// `crop` samples along every edge are left out.
#pragma once

#include "core/Array2D.h"

// Peak signal-to-noise ratio in dB for a peak of 255; infinity for identical planes.
double Psnr(const Array2D<int>& reference, const Array2D<int>& test, int crop);

// Mean structural similarity: 11x11 Gaussian windows of deviation 1.5, K1 = 0.01, K2 = 0.03,
// over every window that lies wholly inside the cropped area.
double Ssim(const Array2D<int>& reference, const Array2D<int>& test, int crop);
