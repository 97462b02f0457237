#include "sr/EdgeShaping.h"

#include <algorithm>
#include <cstdlib>

namespace {

// low[x] and high[x]: the least and greatest of in[x - r .. x + r] within [0, width).
void RowExtremes(const int32_t* in, int32_t width, int32_t r, int32_t* low, int32_t* high) {
  for (int32_t x = 0; x < width; ++x) {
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
  const int64_t gain = shaping.gain;
  const int64_t threshold = shaping.threshold;
  work.rowLow.SetSize(width, height);
  work.rowHigh.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    RowExtremes(src.rows[y], width, r, work.rowLow.rows[y], work.rowHigh.rows[y]);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t from = std::max(y - r, 0);
    const int32_t to = std::min(y + r, height - 1);
    const int32_t* in = src.rows[y];
    int32_t* out = dst.rows[y];
    for (int32_t x = 0; x < width; ++x) {
      int32_t lo = work.rowLow.rows[from][x];
      int32_t hi = work.rowHigh.rows[from][x];
      for (int32_t i = from + 1; i <= to; ++i) {
        lo = std::min(lo, work.rowLow.rows[i][x]);
        hi = std::max(hi, work.rowHigh.rows[i][x]);
      }
      const int64_t s = in[x];
      if (int64_t{hi} - lo < threshold) {
        out[x] = in[x];
        continue;
      }
      const int64_t moved = s + ((gain * (2 * s - lo - hi) + 8) >> 4);
      out[x] = static_cast<int32_t>(std::clamp<int64_t>(moved, lo, hi));
    }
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
  if (part.empty() || *stop != '\0' || part[0] == '-' || part[0] == '+' || v < low || v > high)
    return false;
  value = static_cast<int32_t>(v);
  pos = end + 1;
  return true;
}

}  // namespace

bool ParseEdgeShaping(const std::string& text, EdgeShaping& shaping) {
  if (std::count(text.begin(), text.end(), ':') != 2)
    return false;
  EdgeShaping read;
  std::size_t pos = 0;
  if (!ParsePart(text, pos, 1, 8, read.radius) || !ParsePart(text, pos, 0, 64, read.gain) ||
      !ParsePart(text, pos, 0, 1 << 20, read.threshold))
    return false;
  shaping = read;
  return true;
}

std::string EdgeShapingText(const EdgeShaping& shaping) {
  return std::to_string(shaping.radius) + ":" + std::to_string(shaping.gain) + ":" +
         std::to_string(shaping.threshold);
}
