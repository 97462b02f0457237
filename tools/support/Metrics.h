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

// Gradient magnitude, in grey levels per sample, that makes a sample of the reference an edge
// sample for EdgeStrength.
constexpr double kEdgeGradient = 8.0;

// How steep the test plane's edges are against the reference's: the mean gradient magnitude
// of the test's N steepest samples over the mean of the reference's N edge samples (those
// whose gradient is at least kEdgeGradient), N the number of the reference's edge samples.
// 1 when the test is as steep as the reference, about 1/f for an edge blurred over f times
// its width. Gradients are central differences, ((p[x+1] - p[x-1]) / 2, (p[y+1] - p[y-1]) / 2),
// over the cropped area less one more sample on every side. NaN when the reference has no
// edge sample.
double EdgeStrength(const Array2D<int>& reference, const Array2D<int>& test, int crop);
