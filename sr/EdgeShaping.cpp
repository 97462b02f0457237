/*
 * Sharpens an integer plane by moving each sample away from the midpoint between the least and
 * greatest values of the square window around it, and converts the settings to and from
 * colon-separated text. The window extremes are separable: ShapeEdges first has RowExtremes fill
 * two planes of the workspace with horizontal extremes, then merges those rows vertically into two
 * line buffers that ShapeRow reads. The horizontal pass covers the whole plane before any merging,
 * since an output row needs rows below it as well as above.
 */
#include "sr/EdgeShaping.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// low[x] and high[x]: the least and greatest of in[x - r .. x + r] within [0, width).
void RowExtremes(const int32_t* in, int32_t width, int32_t r, int32_t* __restrict low,
                 int32_t* __restrict high) {
  // Near the ends the window is cut to the row.
  const auto cut = [&](int32_t x) {
    const int32_t from = std::max(x - r, 0);
    const int32_t to = std::min(x + r, width - 1);
    int32_t lo = in[from];
    int32_t hi = in[from];
    for (int32_t i = from + 1; i <= to; ++i) {
      lo = std::min(lo, in[i]);
      hi = std::max(hi, in[i]);
    }
    low[x] = lo;
    high[x] = hi;
  };
  // Whole windows fit for x in [r, inner). Width 10 with r = 2 gives inner = 8; width 3 gives
  // inner = 2, so the middle loops run empty and every sample takes the cut path once.
  const int32_t inner = std::max(r, std::min(width - r, width));
  for (int32_t x = 0; x < std::min(r, width); ++x)
    cut(x);
  // Inside, whole windows, one offset at a time across the row (the vectoriser's form).
  for (int32_t x = r; x < inner; ++x) {
    low[x] = in[x - r];
    high[x] = in[x - r];
  }
  for (int32_t d = -r + 1; d <= r; ++d)
    for (int32_t x = r; x < inner; ++x) {
      low[x] = std::min(low[x], in[x + d]);
      high[x] = std::max(high[x], in[x + d]);
    }
  for (int32_t x = std::max(inner, std::min(r, width)); x < width; ++x)
    cut(x);
}

// out[x]: in[x] moved as ShapeEdges says, given its window's extremes lo[x] and hi[x].
void ShapeRow(const int32_t* in, const int32_t* lo, const int32_t* hi, int32_t width,
              int64_t gain, int64_t threshold, int64_t limit, int32_t* __restrict out) {
  for (int32_t x = 0; x < width; ++x) {
    const int64_t s = in[x];
    // Widened before subtracting, as the difference of two int32 values can need 33 bits.
    const int64_t range = int64_t{hi[x]} - lo[x];
    // The limit counts sixteenths of the window's range; 0 leaves the whole range as the cap.
    const int64_t most = limit > 0 ? (limit * range + 8) >> 4 : range;
    // The bracket is twice the distance from the midpoint. For lo 0, hi 100, s 70 and gain 8, the
    // push is (8 x 40 + 8) >> 4 = 20, giving 90; a limit of 2 cuts it to 13.
    const int64_t push = std::clamp<int64_t>((gain * (2 * s - lo[x] - hi[x]) + 8) >> 4, -most, most);
    // Staying within the window's extremes prevents overshoot and keeps the result in int32.
    const int64_t shaped = std::clamp<int64_t>(s + push, lo[x], hi[x]);
    out[x] = static_cast<int32_t>(range < threshold ? s : shaped);
  }
}

}  // namespace

void ShapeEdges(const Array2D<int>& src, Array2D<int>& dst, const EdgeShaping& shaping,
                EdgeShapingWorkspace& work) {
  dst.SetSize(src.width, src.height);
  if (!shaping.Active()) {
    dst.Blit(src, 0, 0);
    return;
  }
  const int32_t width = src.width;
  const int32_t height = src.height;
  const int32_t r = shaping.radius;
  work.rowLow.SetSize(width, height);
  work.rowHigh.SetSize(width, height);
  work.low.resize(static_cast<std::size_t>(width));
  work.high.resize(static_cast<std::size_t>(width));
  for (int32_t y = 0; y < height; ++y)
    RowExtremes(src.rows[y], width, r, work.rowLow.rows[y], work.rowHigh.rows[y]);
  int32_t* __restrict lo = work.low.data();
  int32_t* __restrict hi = work.high.data();
  for (int32_t y = 0; y < height; ++y) {
    const int32_t from = std::max(y - r, 0);
    const int32_t to = std::min(y + r, height - 1);
    // Seeding from the window's first row avoids sentinel values.
    std::copy_n(work.rowLow.rows[from], width, lo);
    std::copy_n(work.rowHigh.rows[from], width, hi);
    for (int32_t i = from + 1; i <= to; ++i) {
      const int32_t* rowLo = work.rowLow.rows[i];
      const int32_t* rowHi = work.rowHigh.rows[i];
      for (int32_t x = 0; x < width; ++x) {
        lo[x] = std::min(lo[x], rowLo[x]);
        hi[x] = std::max(hi[x], rowHi[x]);
      }
    }
    ShapeRow(src.rows[y], lo, hi, width, shaping.gain, shaping.threshold, shaping.limit,
             dst.rows[y]);
  }
}

namespace {

// A whole number in [low, high] from text[pos ..] up to the next ':' or the end; advances pos
// past the ':'.
bool ParsePart(const std::string& text, std::size_t& pos, long low, long high, int32_t& value) {
  const std::size_t end = std::min(text.find(':', pos), text.size());
  const std::string part = text.substr(pos, end - pos);
  char* stop = nullptr;
  const long v = std::strtol(part.c_str(), &stop, 10);
  // An overlong number is refused too, because strtol then returns an extreme of long, outside the
  // range.
  if (part.empty() || *stop != '\0' || part[0] == '-' || part[0] == '+' || v < low || v > high)
    return false;
  value = static_cast<int32_t>(v);
  pos = end + 1;
  return true;
}

}  // namespace

bool ParseEdgeShaping(const std::string& text, EdgeShaping& shaping) {
  // The count must match the parts read below: after the last part pos lies beyond the text, where
  // another substr would throw.
  const auto colons = std::count(text.begin(), text.end(), ':');
  if (colons != 2 && colons != 3)
    return false;
  // Parsed into a local so that a refused text leaves shaping unchanged.
  EdgeShaping read;
  std::size_t pos = 0;
  if (!ParsePart(text, pos, 1, 8, read.radius) || !ParsePart(text, pos, 0, 64, read.gain) ||
      !ParsePart(text, pos, 0, 1 << 20, read.threshold) ||
      (colons == 3 && !ParsePart(text, pos, 0, 16, read.limit)))
    return false;
  shaping = read;
  return true;
}

// Leaves out a limit of 0, giving the three-part form that ParseEdgeShaping also accepts.
std::string EdgeShapingText(const EdgeShaping& shaping) {
  char text[64];
  if (shaping.limit > 0)
    std::snprintf(text, sizeof text, "%d:%d:%d:%d", shaping.radius, shaping.gain,
                  shaping.threshold, shaping.limit);
  else
    std::snprintf(text, sizeof text, "%d:%d:%d", shaping.radius, shaping.gain, shaping.threshold);
  return text;
}
