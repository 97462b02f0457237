#include "app/Orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace {

// A pixel's move under an orientation, as an integer affine map of pixel indices:
// destination (x0 + x * xx + y * yx, y0 + x * xy + y * yy) for source (x, y).
struct PixelMap {
  int32_t x0 = 0, y0 = 0;
  int32_t xx = 1, xy = 0;  // one pixel right in the source
  int32_t yx = 0, yy = 1;  // one pixel down in the source
};

// Pixel (x, y) of a width x height picture, moved by orientation: the mirror first, then the
// quarter turns clockwise, each of which sends (x, y) of a w x h picture to (h - 1 - y, x).
void MovePixel(const Orientation& orientation, int32_t width, int32_t height, int32_t& x,
               int32_t& y) {
  int32_t w = width, h = height;
  if (orientation.mirrored)
    x = w - 1 - x;
  for (int turn = 0; turn < orientation.quarterTurns; ++turn) {
    const int32_t turnedX = h - 1 - y;
    y = x;
    x = turnedX;
    std::swap(w, h);
  }
}

PixelMap MapOf(const Orientation& orientation, int32_t width, int32_t height) {
  int32_t ox = 0, oy = 0, rx = 1, ry = 0, dx = 0, dy = 1;
  MovePixel(orientation, width, height, ox, oy);
  MovePixel(orientation, width, height, rx, ry);
  MovePixel(orientation, width, height, dx, dy);
  return {ox, oy, rx - ox, ry - oy, dx - ox, dy - oy};
}

// Moves every pixel of a width x height picture of bytesPerPixel-byte pixels (rows reached
// through sourceRow; the turned picture's rows from targetFirst, targetStride bytes apart) to its
// place in the turned picture. In blocks, so that the column-wise writes of a quarter turn stay
// within the cache; along a source row the target moves by one fixed step.
template <std::size_t bytesPerPixel, class SourceRow>
void MovePixels(const Orientation& orientation, int32_t width, int32_t height, SourceRow sourceRow,
                uint8_t* targetFirst, std::ptrdiff_t targetStride) {
  constexpr int32_t kBlock = 64;
  const PixelMap m = MapOf(orientation, width, height);
  const std::ptrdiff_t step =
      m.xx * static_cast<std::ptrdiff_t>(bytesPerPixel) + m.xy * targetStride;
  for (int32_t by = 0; by < height; by += kBlock) {
    for (int32_t bx = 0; bx < width; bx += kBlock) {
      const int32_t ex = std::min(width, bx + kBlock);
      for (int32_t y = by; y < std::min(height, by + kBlock); ++y) {
        const uint8_t* in = sourceRow(y) + static_cast<std::size_t>(bx) * bytesPerPixel;
        const std::ptrdiff_t tx = m.x0 + bx * m.xx + y * m.yx;
        const std::ptrdiff_t ty = m.y0 + bx * m.xy + y * m.yy;
        uint8_t* out =
            targetFirst + ty * targetStride + tx * static_cast<std::ptrdiff_t>(bytesPerPixel);
        for (int32_t x = bx; x < ex; ++x, in += bytesPerPixel, out += step)
          std::memcpy(out, in, bytesPerPixel);
      }
    }
  }
}

}  // namespace

Orientation Orientation::Then(Turn step) const {
  // A flip after q quarter turns is the flip before them with the turns reversed: mirroring
  // M after turning R^q equals R^-q M, and flipping upside down is turning twice after M.
  Orientation next = *this;
  switch (step) {
    case Turn::RotateRight:
      next.quarterTurns = (quarterTurns + 1) % 4;
      break;
    case Turn::RotateLeft:
      next.quarterTurns = (quarterTurns + 3) % 4;
      break;
    case Turn::FlipHorizontally:
      next.mirrored = !mirrored;
      next.quarterTurns = (4 - quarterTurns) % 4;
      break;
    case Turn::FlipVertically:
      next.mirrored = !mirrored;
      next.quarterTurns = (6 - quarterTurns) % 4;
      break;
  }
  return next;
}

void TurnedSize(const Orientation& orientation, int32_t width, int32_t height, int32_t& turnedWidth,
                int32_t& turnedHeight) {
  const bool across = orientation.quarterTurns % 2 == 1;
  turnedWidth = across ? height : width;
  turnedHeight = across ? width : height;
}

PointD TurnedPoint(Turn step, PointD p, double width, double height) {
  switch (step) {
    case Turn::RotateRight:
      return {height - p.y, p.x};
    case Turn::RotateLeft:
      return {p.y, width - p.x};
    case Turn::FlipHorizontally:
      return {width - p.x, p.y};
    case Turn::FlipVertically:
      return {p.x, height - p.y};
  }
  return p;
}

Bitmap Turned(const Bitmap& picture, const Orientation& orientation) {
  if (picture.Empty())
    return Bitmap();
  int32_t width = 0, height = 0;
  TurnedSize(orientation, picture.Width(), picture.Height(), width, height);
  Bitmap turned(width, height);
  const BitmapPixels target = turned.Pixels();
  MovePixels<4>(
      orientation, picture.Width(), picture.Height(),
      [&](int32_t y) { return picture.ScanLine(y); }, target.first, target.stride);
  return turned;
}

AlphaPlane Turned(const AlphaPlane& alpha, const Orientation& orientation) {
  AlphaPlane turned;
  if (alpha.Empty())
    return turned;
  TurnedSize(orientation, alpha.width, alpha.height, turned.width, turned.height);
  turned.values.resize(alpha.values.size());
  const auto row = [](int32_t width, int32_t y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  };
  MovePixels<1>(
      orientation, alpha.width, alpha.height,
      [&](int32_t y) { return alpha.values.data() + row(alpha.width, y); }, turned.values.data(),
      turned.width);
  return turned;
}
