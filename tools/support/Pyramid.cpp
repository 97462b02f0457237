/*
 * Enlarges planes by repeated engine doublings or in one bicubic pass.
 */
#include "tools/support/Pyramid.h"

#include <utility>

#include "tools/support/Resample.h"

void EnginePyramid::Step(const Array2D<int>& src, Array2D<int>& dst) {
  PadEdges(padded_, src, kMargin, kMargin, kMargin, kMargin);
  engine_.Upscale2x(padded_, upscaled_);
  dst.SetSize(2 * src.width, 2 * src.height);
  // The margin doubles too: source sample 0 sits at 4 in padded_, at 8 in upscaled_.
  dst.Blit(upscaled_, -2 * kMargin, -2 * kMargin);
}

void EnginePyramid::Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  dst.CopyFrom(src);
  Array2D<int> next;
  // Factor 8 takes three steps (f = 1, 2, 4); factor 1 leaves the copy.
  for (int f = 1; f < factor; f *= 2) {
    Step(dst, next);
    std::swap(dst, next);
  }
}

void PlainBicubic::Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  BicubicEnlarge(src, factor, dst);
}
