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

// Rings of fully transparent pixels filled with their neighbours' mean around the coloured
// ones. A magnified pixel reads source samples up to some reach r around it (the noise
// reduction 5, the first 2x step at most 32, the steps above 4 in all), and it has alpha only
// within r of a source pixel that has some; so colour further than 2 r = 82 from every
// coloured pixel only ever meets alpha 0, and is filled more cheaply.
constexpr int kFillRings = 96;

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
  // Pixels as words: pixel (x, y) at words[y * stride + x].
  auto* const words = reinterpret_cast<uint32_t*>(out.first);
  const std::ptrdiff_t stride = out.stride / 4;
  const uint8_t* const alphas = alpha.values.data();

  // 1. Opaque pixels as they are; translucent ones the straight colour nearest to their
  //    neighbourhood's; fully transparent ones marked empty. Read from the picture on white,
  //    written into the result.
  for (int32_t y = 0; y < height; ++y) {
    const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
    const auto* sourceRow = reinterpret_cast<const uint32_t*>(onWhite.ScanLine(y));
    const uint8_t* alphaRow = alphas + std::ptrdiff_t{y} * alpha.width;
    uint32_t* row = words + y * stride;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t a = alphaRow[x];
      if (a == 0) {
        row[x] = kEmpty << 24;
        continue;
      }
      if (a == 255) {
        row[x] = sourceRow[x] | kColoured << 24;
        continue;
      }
      uint32_t coverage = 0;
      uint32_t sums[3] = {};
      for (int32_t ny = y0; ny <= y1; ++ny) {
        const auto* neighbours = reinterpret_cast<const uint32_t*>(onWhite.ScanLine(ny));
        const uint8_t* neighbourAlphas = alphas + std::ptrdiff_t{ny} * alpha.width;
        for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx) {
          const uint32_t na = neighbourAlphas[nx];
          coverage += na;
          for (int k = 0; k < 3; ++k)
            sums[k] += Premultiplied(neighbours[nx], na, 8 * k);
        }
      }
      uint32_t colour = kColoured << 24;
      for (int k = 0; k < 3; ++k) {
        // The neighbourhood's colour, weighted by alpha and rounded: 255 x sum / coverage.
        const uint32_t want = (2 * 255 * sums[k] + coverage) / (2 * coverage);
        colour |= NearestStraight(Premultiplied(sourceRow[x], a, 8 * k), a, want) << (8 * k);
      }
      row[x] = colour;
    }
  }

  // 2. The fully transparent pixels, ring by ring outwards up to kFillRings: each ring takes
  //    the mean of its neighbours coloured before it, so the result does not depend on the
  //    order of a ring. Ring entries pack x in the low and y in the high 32 bits.
  const auto visitNeighbours = [&](uint64_t at, auto&& visit) {
    const auto x = static_cast<int32_t>(at & 0xFFFFFFFFu);
    const auto y = static_cast<int32_t>(at >> 32);
    uint32_t* centre = words + y * stride + x;
    if (x > 0 && y > 0 && x + 1 < width && y + 1 < height) {
      // Inside: the eight neighbours without bounds checks.
      for (const std::ptrdiff_t dy : {-stride, std::ptrdiff_t{0}, stride})
        for (const std::ptrdiff_t dx : {-1, 0, 1})
          if (dx != 0 || dy != 0)
            visit(centre[dy + dx], at + static_cast<uint64_t>(dx) +
                                       (dy < 0   ? 0 - (uint64_t{1} << 32)
                                        : dy > 0 ? uint64_t{1} << 32
                                                 : 0));
      return;
    }
    for (int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, height - 1); ++ny)
      for (int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, width - 1); ++nx)
        if (nx != x || ny != y)
          visit(words[ny * stride + nx],
                uint64_t{static_cast<uint32_t>(ny)} << 32 | static_cast<uint32_t>(nx));
  };
  std::vector<uint64_t> ring;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t& word = words[y * stride + x];
      if (State(word) != kEmpty)
        continue;
      const uint64_t at = uint64_t{static_cast<uint32_t>(y)} << 32 | static_cast<uint32_t>(x);
      bool reached = false;
      if (x > 0 && y > 0 && x + 1 < width && y + 1 < height) {
        // Inside, the common case: only kColoured has the top bit of the fourth byte.
        const uint32_t* up = &word - stride;
        const uint32_t* down = &word + stride;
        reached =
            ((up[-1] | up[0] | up[1] | (&word)[-1] | (&word)[1] | down[-1] | down[0] | down[1]) >>
             31) != 0;
      } else {
        visitNeighbours(at, [&](uint32_t neighbour, uint64_t) {
          reached = reached || State(neighbour) == kColoured;
        });
      }
      if (reached) {
        word = kQueued << 24;
        ring.push_back(at);
      }
    }
  std::vector<uint32_t> colours;
  std::vector<uint64_t> next;
  const auto wordAt = [&](uint64_t at) -> uint32_t& {
    return words[static_cast<int32_t>(at >> 32) * stride + static_cast<int32_t>(at & 0xFFFFFFFFu)];
  };
  for (int filled = 0; filled < kFillRings && !ring.empty(); ++filled) {
    colours.resize(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
      uint32_t count = 0;
      uint32_t sums[3] = {};
      visitNeighbours(ring[i], [&](uint32_t neighbour, uint64_t) {
        if (State(neighbour) != kColoured)
          return;
        ++count;
        sums[0] += neighbour & 255u;
        sums[1] += (neighbour >> 8) & 255u;
        sums[2] += (neighbour >> 16) & 255u;
      });
      uint32_t colour = kColoured << 24;
      for (int k = 0; k < 3; ++k)
        colour |= (2 * sums[k] + count) / (2 * count) << (8 * k);
      colours[i] = colour;
    }
    for (std::size_t i = 0; i < ring.size(); ++i)
      wordAt(ring[i]) = colours[i];
    next.clear();
    for (const uint64_t at : ring)
      visitNeighbours(at, [&](uint32_t neighbour, uint64_t neighbourAt) {
        if (State(neighbour) == kEmpty) {
          wordAt(neighbourAt) = kQueued << 24;
          next.push_back(neighbourAt);
        }
      });
    ring.swap(next);
  }
  // 3. What lies further out is seen by no magnified pixel that has any alpha: each row's
  //    rest copies the row's nearest coloured pixel on its left, else the one on its right;
  //    a row without any copies the nearest row above that has some, else the one below. A
  //    picture without any colour stays black. Fourth bytes end opaque like the rest.
  std::vector<bool> rowHasColour(static_cast<std::size_t>(height), false);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = words + y * stride;
    uint32_t last = 0;
    bool seen = false;
    for (int32_t x = 0; x < width; ++x) {
      if (State(row[x]) == kColoured) {
        last = row[x];
        seen = true;
      } else if (seen) {
        row[x] = last;
      }
    }
    rowHasColour[static_cast<std::size_t>(y)] = seen;
    for (int32_t x = width - 1; seen && x >= 0; --x) {
      if (State(row[x]) == kColoured)
        last = row[x];
      else
        row[x] = last;
    }
  }
  int32_t above = -1;  // the nearest row above with colour
  for (int32_t y = 0; y < height; ++y) {
    if (rowHasColour[static_cast<std::size_t>(y)])
      above = y;
    else if (above >= 0)
      std::copy_n(words + above * stride, width, words + y * stride);
  }
  const auto first = std::find(rowHasColour.begin(), rowHasColour.end(), true);
  const auto firstRow = static_cast<int32_t>(first - rowHasColour.begin());
  for (int32_t y = 0; first != rowHasColour.end() && y < firstRow; ++y)
    std::copy_n(words + firstRow * stride, width, words + y * stride);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      words[y * stride + x] |= kColoured << 24;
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
