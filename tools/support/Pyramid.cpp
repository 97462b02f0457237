/*
 * Builds large magnifications from repeated 2x steps, each padded, enlarged and cut back to its
 * centre, with optional edge shaping between steps. Scratch planes are members, so one pyramid
 * must not serve two threads at once.
 */
#include "tools/support/Pyramid.h"

#include <algorithm>
#include <utility>

#include "tools/support/Resample.h"

void EnginePyramid::Step(const Array2D<int>& src, Array2D<int>& dst, int level) {
  // With two engines, level 1 takes the first and levels 2 and up the second.
  const std::size_t k = std::min(static_cast<std::size_t>(std::max(level, 1)), levels_.size());
  PadEdges(padded_, src, kMargin, kMargin, kMargin, kMargin);
  // As the painter's luminance: the dictionary's maps at the first level only.
  work_.leafMaps = level == 1;
  levels_[k - 1]->Upscale2x(padded_, upscaled_, 0, work_);
  dst.SetSize(2 * src.width, 2 * src.height);
  // A width of 100 is padded to 108 and enlarged to 216; dropping 8 on each side leaves 200.
  dst.Blit(upscaled_, -2 * kMargin, -2 * kMargin);
}

void EnginePyramid::SetShaping(int level, const EdgeShaping& shaping) {
  if (level >= 1 && level <= kLevels)
    shaping_[level - 1] = shaping;
}

void EnginePyramid::Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  dst.CopyFrom(src);
  Array2D<int> next;
  int level = 1;
  for (int f = 1; f < factor; f *= 2, ++level) {
    Step(dst, next, level);
    // ShapeEdges writes its result into dst, so this path skips the swap.
    if (level <= kLevels && shaping_[level - 1].Active()) {
      ShapeEdges(next, dst, shaping_[level - 1], shapingWork_);
      continue;
    }
    std::swap(dst, next);
  }
  // A tool may hold many pyramids at once: the scratch of a deep magnification goes.
  padded_.SetSize(0, 0);
  upscaled_.SetSize(0, 0);
  work_.detailSum.SetSize(0, 0);
  shapingWork_.rowLow.SetSize(0, 0);
  shapingWork_.rowHigh.SetSize(0, 0);
}

void PlainBicubic::Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  BicubicEnlarge(src, factor, dst);
}
