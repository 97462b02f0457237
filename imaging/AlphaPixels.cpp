#include "imaging/AlphaPixels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// The fourth byte of StraightColourPicture's pixels while it works: whether the pixel has its
// colour yet.
constexpr uint32_t kColoured = 0xFFu;  // the picture's own, or filled in an earlier ring
constexpr uint32_t kEmpty = 0x00u;     // fully transparent, not reached yet
constexpr uint32_t kQueued = 0x01u;    // fully transparent, in the ring being filled

uint32_t State(uint32_t word) {
  return word >> 24;
}

// Component `shift` of a pixel on white under alpha a, premultiplied: c_white - (255 - a).
uint32_t Premultiplied(uint32_t onWhite, uint32_t a, int shift) {
  const uint32_t c = (onWhite >> shift) & 255u;
  const uint32_t white = 255u - a;
  return c > white ? c - white : 0u;
}

// The straight colour components that the loader turns into premultiplied p under alpha a
// (0 < a < 255), floor((s x a + 127) / 255) = p, are lo..hi; the one of them nearest to want.
uint32_t NearestStraight(uint32_t p, uint32_t a, uint32_t want) {
  const int64_t low = 255 * int64_t{p} - 127;
  const int64_t lo = low <= 0 ? 0 : (low + a - 1) / a;
  const int64_t hi = std::min<int64_t>((255 * int64_t{p} + 128 + a - 1) / a - 1, 255);
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(want, lo), hi));
}

}  // namespace

Bitmap StraightColourPicture(const Bitmap& onWhite, const AlphaPlane& alpha) {
  Bitmap result;
  result.Assign(onWhite);
  const int32_t width = std::min(result.Width(), alpha.width);
  const int32_t height = std::min(result.Height(), alpha.height);
  if (width <= 0 || height <= 0)
    return result;
  const BitmapPixels out = result.Pixels();
  const auto word = [&out](int32_t x, int32_t y) -> uint32_t& {
    return reinterpret_cast<uint32_t*>(out.Row(y))[x];
  };
  const auto source = [&onWhite](int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(onWhite.ScanLine(y))[x];
  };

  // 1. Opaque pixels as they are; translucent ones the straight colour nearest to their
  //    neighbourhood's; fully transparent ones marked empty.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t a = alpha.At(x, y);
      if (a == 0) {
        word(x, y) = kEmpty << 24;
        continue;
      }
      if (a == 255) {
        word(x, y) = source(x, y) | kColoured << 24;
        continue;
      }
      uint32_t coverage = 0;
      uint32_t sums[3] = {};
      for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny)
        for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          const uint32_t na = alpha.At(nx, ny);
          coverage += na;
          for (int k = 0; k < 3; ++k)
            sums[k] += Premultiplied(source(nx, ny), na, 8 * k);
        }
      uint32_t colour = kColoured << 24;
      for (int k = 0; k < 3; ++k) {
        // The neighbourhood's colour, weighted by alpha and rounded: 255 x sum / coverage.
        const uint32_t want = (2 * 255 * sums[k] + coverage) / (2 * coverage);
        colour |= NearestStraight(Premultiplied(source(x, y), a, 8 * k), a, want) << (8 * k);
      }
      word(x, y) = colour;
    }

  // 2. The fully transparent pixels, ring by ring outwards: each ring takes the mean of its
  //    neighbours coloured before it, so the result does not depend on the order of a ring.
  const auto forNeighbours = [width, height](int32_t x, int32_t y, auto&& visit) {
    for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny)
      for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx)
        if (nx != x || ny != y)
          visit(nx, ny);
  };
  std::vector<int64_t> ring;  // y * width + x of each pixel in the ring
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      if (State(word(x, y)) != kEmpty)
        continue;
      bool reached = false;
      forNeighbours(x, y, [&](int32_t nx, int32_t ny) {
        reached = reached || State(word(nx, ny)) == kColoured;
      });
      if (reached) {
        word(x, y) = kQueued << 24;
        ring.push_back(int64_t{y} * width + x);
      }
    }
  std::vector<uint32_t> colours;
  std::vector<int64_t> next;
  while (!ring.empty()) {
    colours.resize(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto x = static_cast<int32_t>(ring[i] % width);
      const auto y = static_cast<int32_t>(ring[i] / width);
      uint32_t count = 0;
      uint32_t sums[3] = {};
      forNeighbours(x, y, [&](int32_t nx, int32_t ny) {
        const uint32_t w = word(nx, ny);
        if (State(w) != kColoured)
          return;
        ++count;
        for (int k = 0; k < 3; ++k)
          sums[k] += (w >> (8 * k)) & 255u;
      });
      uint32_t colour = kColoured << 24;
      for (int k = 0; k < 3; ++k)
        colour |= (2 * sums[k] + count) / (2 * count) << (8 * k);
      colours[i] = colour;
    }
    next.clear();
    for (std::size_t i = 0; i < ring.size(); ++i)
      word(static_cast<int32_t>(ring[i] % width), static_cast<int32_t>(ring[i] / width)) =
          colours[i];
    for (const int64_t at : ring)
      forNeighbours(static_cast<int32_t>(at % width), static_cast<int32_t>(at / width),
                    [&](int32_t nx, int32_t ny) {
                      if (State(word(nx, ny)) == kEmpty) {
                        word(nx, ny) = kQueued << 24;
                        next.push_back(int64_t{ny} * width + nx);
                      }
                    });
    ring.swap(next);
  }
  // 3. A picture without any colour stays black, opaque in its fourth bytes like the rest.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      word(x, y) |= kColoured << 24;
  return result;
}

void AlphaToPlane(const AlphaPlane& alpha, Array2D<int>& plane) {
  plane.SetSize(alpha.width, alpha.height);
  for (int32_t y = 0; y < alpha.height; ++y)
    for (int32_t x = 0; x < alpha.width; ++x)
      plane.rows[y][x] = alpha.At(x, y);
}

void FinishAlphaPixels(Bitmap& bitmap, const Array2D<int>& alpha, bool keepAlpha) {
  FinishAlphaPixels(bitmap.Pixels(), alpha, keepAlpha, 0, 0);
}

void FinishAlphaPixels(const BitmapPixels& pixels, const Array2D<int>& alpha, bool keepAlpha,
                       int32_t dx, int32_t dy) {
  const int64_t width = std::min<int64_t>(int64_t{pixels.width} - dx, alpha.width);
  const int64_t height = std::min<int64_t>(int64_t{pixels.height} - dy, alpha.height);
  for (int64_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels.Row(static_cast<int32_t>(dy + y))) + dx;
    const int* a = alpha.rows[y];
    for (int64_t x = 0; x < width; ++x) {
      // Magnified alpha overshoots 0..255 at sharp edges: clamped, or the sums below would
      // carry into the neighbouring bytes.
      const uint32_t coverage = static_cast<uint32_t>(std::clamp(a[x], 0, 255));
      const uint32_t white = keepAlpha ? 0 : 255 - coverage;
      uint32_t word = (keepAlpha ? coverage : 255u) << 24;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t straight = (row[x] >> shift) & 255u;
        word |= ((straight * coverage + 127) / 255 + white) << shift;
      }
      row[x] = word;
    }
  }
}
