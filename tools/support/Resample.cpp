#include "tools/support/Resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Taps of one output sample: the first source index (before clamping) and its weights.
struct Taps {
  int first = 0;
  std::vector<double> weights;
};

// One output position per entry: source position `centre(j)` (in sample-centre units, where
// source sample k sits at k), kernel stretched by `stretch` source samples per kernel unit.
template <typename Centre>
std::vector<Taps> MakeTaps(int outCount, double stretch, Centre centre) {
  std::vector<Taps> taps(outCount);
  const double support = 2.0 * stretch;
  for (int j = 0; j < outCount; ++j) {
    const double c = centre(j);
    const int first = static_cast<int>(std::floor(c - support)) + 1;
    const int last = static_cast<int>(std::ceil(c + support)) - 1;
    Taps& t = taps[j];
    t.first = first;
    double sum = 0.0;
    for (int k = first; k <= last; ++k) {
      const double w = CubicKernel((k - c) / stretch);
      t.weights.push_back(w);
      sum += w;
    }
    for (double& w : t.weights)
      w /= sum;
  }
  return taps;
}

int RoundTo8Bit(double v) {
  return static_cast<int>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Applies the taps along rows, then along columns, with edge samples repeated.
void Separable(const Array2D<int>& src, const std::vector<Taps>& horizontal,
               const std::vector<Taps>& vertical, Array2D<int>& dst) {
  const int w = src.width;
  const int h = src.height;
  const int outW = static_cast<int>(horizontal.size());
  const int outH = static_cast<int>(vertical.size());
  std::vector<double> pass(static_cast<std::size_t>(outW) * h);
  for (int y = 0; y < h; ++y) {
    const int* in = src.rows[y];
    double* out = pass.data() + static_cast<std::size_t>(y) * outW;
    for (int j = 0; j < outW; ++j) {
      const Taps& t = horizontal[j];
      double sum = 0.0;
      for (std::size_t k = 0; k < t.weights.size(); ++k)
        sum += t.weights[k] * in[std::clamp(t.first + static_cast<int>(k), 0, w - 1)];
      out[j] = sum;
    }
  }
  dst.SetSize(outW, outH);
  for (int i = 0; i < outH; ++i) {
    const Taps& t = vertical[i];
    int* out = dst.rows[i];
    for (int j = 0; j < outW; ++j) {
      double sum = 0.0;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const int y = std::clamp(t.first + static_cast<int>(k), 0, h - 1);
        sum += t.weights[k] * pass[static_cast<std::size_t>(y) * outW + j];
      }
      out[j] = RoundTo8Bit(sum);
    }
  }
}

}  // namespace

double CubicKernel(double t) {
  constexpr double a = -0.5;
  t = std::fabs(t);
  if (t < 1.0)
    return ((a + 2.0) * t - (a + 3.0)) * t * t + 1.0;
  if (t < 2.0)
    return ((a * t - 5.0 * a) * t + 8.0 * a) * t - 4.0 * a;
  return 0.0;
}

void DownscaleAntialiased(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  const double f = factor;
  // Output j covers source samples f j .. f j + f - 1, whose mean centre is f j + (f - 1) / 2.
  auto centre = [f](int j) { return f * j + (f - 1.0) / 2.0; };
  const auto horizontal = MakeTaps(src.width / factor, f, centre);
  const auto vertical = MakeTaps(src.height / factor, f, centre);
  Separable(src, horizontal, vertical, dst);
}

void BicubicEnlarge(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  const double f = factor;
  auto centre = [f](int j) { return (j + 0.5) / f - 0.5; };
  const auto horizontal = MakeTaps(src.width * factor, 1.0, centre);
  const auto vertical = MakeTaps(src.height * factor, 1.0, centre);
  Separable(src, horizontal, vertical, dst);
}

int ShrinkToMaxSide(const Array2D<int>& src, int maxSide, int minHalvings, Array2D<int>& dst) {
  dst.CopyFrom(src);
  int halvings = 0;
  Array2D<int> half;
  while ((halvings < minHalvings || std::max(dst.width, dst.height) > maxSide) &&
         std::min(dst.width, dst.height) >= 2) {
    DownscaleAntialiased(dst, 2, half);
    dst = std::move(half);
    ++halvings;
  }
  return halvings;
}
