/*
 * Scores a test plane against a reference by squared error, by windowed statistics and by gradient
 * steepness. Ssim and EdgeStrength work on cropped, clamped copies in doubles, while Psnr reads
 * the planes in place. Planes of equal size are a precondition: one index addresses both. Areas
 * too small to measure give infinity from Psnr and NaN from the other two.
 */
#include "tools/support/Metrics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

int Clamp8(int v) {
  return std::clamp(v, 0, 255);
}

// The cropped area of `plane` as doubles, clamped to 8 bits.
std::vector<double> Cropped(const Array2D<int>& plane, int crop, int& w, int& h) {
  // A crop that eats the whole plane gives size 0, not a negative one: width 10 with crop 6 would
  // be -2.
  w = std::max(plane.width - 2 * crop, 0);
  h = std::max(plane.height - 2 * crop, 0);
  std::vector<double> out(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<std::size_t>(y) * w + x] = Clamp8(plane.rows[y + crop][x + crop]);
  return out;
}

// Gaussian filter over 'valid' windows of size 11: result is (w - 10) x (h - 10).
std::vector<double> Blur(const std::vector<double>& in, int w, int h) {
  constexpr int kSize = 11;
  double kernel[kSize];
  double sum = 0.0;
  for (int i = 0; i < kSize; ++i) {
    // The integer division gives 5, so d runs from -5 to 5 around the middle tap.
    const double d = i - kSize / 2;
    kernel[i] = std::exp(-d * d / (2.0 * 1.5 * 1.5));
    sum += kernel[i];
  }
  // Weights summing to 1 leave flat areas unchanged, which the variances in Ssim rely on.
  for (double& k : kernel)
    k /= sum;
  // Callers must ensure w and h are at least 11; a smaller size would turn negative and then into
  // a huge allocation.
  const int ow = w - kSize + 1;
  const int oh = h - kSize + 1;
  // The Gaussian is separable, so two passes of 11 taps replace 121. This pass keeps all h rows
  // because the vertical one reads ten rows beyond its own.
  std::vector<double> rows(static_cast<std::size_t>(ow) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < ow; ++x) {
      double s = 0.0;
      for (int k = 0; k < kSize; ++k)
        s += kernel[k] * in[static_cast<std::size_t>(y) * w + x + k];
      rows[static_cast<std::size_t>(y) * ow + x] = s;
    }
  std::vector<double> out(static_cast<std::size_t>(ow) * oh);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      double s = 0.0;
      for (int k = 0; k < kSize; ++k)
        s += kernel[k] * rows[static_cast<std::size_t>(y + k) * ow + x];
      out[static_cast<std::size_t>(y) * ow + x] = s;
    }
  return out;
}

}  // namespace

double Psnr(const Array2D<int>& reference, const Array2D<int>& test, int crop) {
  double sum = 0.0;
  std::size_t count = 0;
  for (int y = crop; y < reference.height - crop; ++y)
    for (int x = crop; x < reference.width - crop; ++x) {
      const double d = Clamp8(reference.rows[y][x]) - Clamp8(test.rows[y][x]);
      sum += d * d;
      ++count;
    }
  // Identical planes and an empty cropped area both end here, before a division by zero.
  if (count == 0 || sum == 0.0)
    return std::numeric_limits<double>::infinity();
  // If every sample is off by 1, the mean square is 1 and the result about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

double Ssim(const Array2D<int>& reference, const Array2D<int>& test, int crop) {
  int w = 0;
  int h = 0;
  const std::vector<double> a = Cropped(reference, crop, w, h);
  const std::vector<double> b = Cropped(test, crop, w, h);
  if (w < 11 || h < 11)
    return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    aa[i] = a[i] * a[i];
    bb[i] = b[i] * b[i];
    ab[i] = a[i] * b[i];
  }
  const auto ma = Blur(a, w, h);
  const auto mb = Blur(b, w, h);
  const auto maa = Blur(aa, w, h);
  const auto mbb = Blur(bb, w, h);
  const auto mab = Blur(ab, w, h);
  // These constants keep the quotient defined in flat black windows, where it becomes c1 * c2 /
  // (c1 * c2) = 1.
  constexpr double c1 = (0.01 * 255) * (0.01 * 255);
  constexpr double c2 = (0.03 * 255) * (0.03 * 255);
  double sum = 0.0;
  for (std::size_t i = 0; i < ma.size(); ++i) {
    // Variance is the mean of squares less the square of the mean; covariance follows the same
    // pattern.
    const double va = maa[i] - ma[i] * ma[i];
    const double vb = mbb[i] - mb[i] * mb[i];
    const double cov = mab[i] - ma[i] * mb[i];
    sum += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) /
           ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
  }
  return sum / static_cast<double>(ma.size());
}

namespace {

// Gradient magnitudes of the cropped plane's inner samples (one sample in from the crop).
std::vector<double> Gradients(const Array2D<int>& plane, int crop) {
  int w = 0, h = 0;
  const std::vector<double> p = Cropped(plane, crop, w, h);
  std::vector<double> out;
  // Central differences need a neighbour on both sides; the empty result makes EdgeStrength return
  // NaN.
  if (w < 3 || h < 3)
    return out;
  out.reserve(static_cast<std::size_t>(w - 2) * (h - 2));
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      const double gx = (p[i + 1] - p[i - 1]) / 2.0;
      const double gy = (p[i + w] - p[i - w]) / 2.0;
      out.push_back(std::sqrt(gx * gx + gy * gy));
    }
  return out;
}

}  // namespace

double EdgeStrength(const Array2D<int>& reference, const Array2D<int>& test, int crop) {
  const std::vector<double> r = Gradients(reference, crop);
  std::vector<double> t = Gradients(test, crop);
  double sumR = 0.0;
  std::size_t n = 0;
  for (double g : r)
    if (g >= kEdgeGradient) {
      sumR += g;
      ++n;
    }
  // Equal sizes also guarantee that n does not exceed t.size(), which the selection below needs.
  if (n == 0 || t.size() != r.size())
    return std::numeric_limits<double>::quiet_NaN();
  // Moves the n largest gradients to the front in no particular order, which is enough for a sum
  // and cheaper than sorting.
  std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n - 1), t.end(),
                   std::greater<double>());
  double sumT = 0.0;
  for (std::size_t i = 0; i < n; ++i)
    sumT += t[i];
  // Both sums cover n samples, so their ratio is that of the means: 30 + 15 against 40 + 20 gives
  // 0.75.
  return sumT / sumR;
}
