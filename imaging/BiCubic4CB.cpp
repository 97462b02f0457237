#include "imaging/BiCubic4CB.h"

#include <algorithm>

#include "core/Simd.h"
#include "imaging/BitmapPlanes.h"

void CBiCubic4CB::ResizeBitmap(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                               const TRect& dstRect) {
  Setup(srcRect.Width(), srcRect.Height(), dstRect.Width(), dstRect.Height());
  PrepareBitmap(dst, dstRect.Right, dstRect.Bottom);
  ResizeRows(src, srcRect, dst, dstRect, 0, vertical.dstLength);
}

void CBiCubic4CB::Setup(int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth,
                        int32_t destHeight) {
  horizontal.Setup(std::max(sourceWidth, 0), std::max(destWidth, 0));
  vertical.Setup(std::max(sourceHeight, 0), std::max(destHeight, 0));
}

void CBiCubic4CB::ResizeBitmapReference(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                                        const TRect& dstRect) {
  Setup(srcRect.Width(), srcRect.Height(), dstRect.Width(), dstRect.Height());
  PrepareBitmap(dst, dstRect.Right, dstRect.Bottom);
  ResizeRowsReference(src, srcRect, dst, dstRect, 0, vertical.dstLength);
}

void CBiCubic4CB::ResizeRowsReference(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                                      const TRect& dstRect, int32_t first, int32_t last) {
  first = std::max<int32_t>(first, 0);
  last = std::min(last, vertical.dstLength);
  if (first >= last)
    return;
  const Resize1D::Range rows = SourceRows(first, last);
  rowBuffer.resize(static_cast<std::size_t>(horizontal.srcLength));
  columnBuffer.resize(static_cast<std::size_t>(rows.last - rows.first));
  rowPass.SetSize(horizontal.dstLength, rows.last - rows.first);
  columnPass.SetSize(last - first, horizontal.dstLength);
  for (int channel = 0; channel < (resampleFourthByte ? 4 : 3); ++channel)
    ResizeChannel(src, srcRect, dst, dstRect, channel, first, last);
}

void CBiCubic4CB::ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                                const TRect& dstRect, int channel) {
  ResizeChannel(src, srcRect, dst, dstRect, channel, 0, vertical.dstLength);
}

void CBiCubic4CB::ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                                const TRect& dstRect, int channel, int32_t first, int32_t last) {
  ResizeChannel(src, srcRect, dst.Pixels(), dstRect, channel, first, last);
}

void CBiCubic4CB::ResizeChannel(const Bitmap& src, const TRect& srcRect, const BitmapPixels& dst,
                                const TRect& dstRect, int channel, int32_t first, int32_t last) {
  const int32_t sourceWidth = horizontal.srcLength;
  const int32_t destWidth = horizontal.dstLength;
  const Resize1D::Range rows = SourceRows(first, last);
  const int32_t rowCount = rows.last - rows.first;

  // Horizontal pass over the source rows that the vertical taps read. Only the columns inside
  // src are read; the rest of the row buffer stays 0 (black).
  const int64_t readFirst = std::max<int64_t>(0, -int64_t{srcRect.Left});
  const int64_t readLast = std::min<int64_t>(sourceWidth, int64_t{src.Width()} - srcRect.Left);
  for (int32_t i = 0; i < rowCount; ++i) {
    std::fill(rowBuffer.begin(), rowBuffer.end(), 0);
    const int64_t sourceRow = int64_t{srcRect.Top} + rows.first + i;
    if (sourceRow >= 0 && sourceRow < src.Height() && readFirst < readLast) {
      const uint8_t* pixel =
          src.ScanLine(static_cast<int32_t>(sourceRow)) + 4 * (srcRect.Left + readFirst) + channel;
      for (int64_t j = readFirst; j < readLast; ++j, pixel += 4)
        rowBuffer[static_cast<std::size_t>(j)] = *pixel;
    }
    horizontal.Resample(rowBuffer.data(), rowPass.rows[i]);
  }

  // Vertical pass over the columns of rowPass, stored transposed.
  for (int32_t i = 0; i < destWidth; ++i) {
    for (int32_t j = 0; j < rowCount; ++j)
      columnBuffer[static_cast<std::size_t>(j)] = rowPass.rows[j][i];
    vertical.ResampleRange(columnBuffer.data(), rows.first, columnPass.rows[i], first, last);
  }

  // Clamped bytes into the rows of dstRect, cut at dst's edges.
  const int64_t columnFirst = std::max<int64_t>(0, -int64_t{dstRect.Left});
  const int64_t columnLast = std::min<int64_t>(destWidth, int64_t{dst.width} - dstRect.Left);
  for (int32_t i = first; i < last; ++i) {
    const int64_t destRow = int64_t{dstRect.Top} + i;
    if (destRow < 0 || destRow >= dst.height || columnFirst >= columnLast)
      continue;
    uint8_t* pixel =
        dst.Row(static_cast<int32_t>(destRow)) + 4 * (dstRect.Left + columnFirst) + channel;
    for (int64_t j = columnFirst; j < columnLast; ++j, pixel += 4) {
      const int32_t v = columnPass.rows[j][i - first];
      *pixel = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
  }
}

namespace {

// The fast form works on whole pixels: every source pixel is read once for all three channels,
// out-of-range taps become taps of weight 0 on a clamped index (adding 0, as leaving them out
// does), and the vertical pass runs along destination rows. The sums are the same 32-bit
// wrapping sums in another order, so every byte equals the reference's.
struct Taps {
  const int32_t* index;   // 4 per output: input positions, clamped into the input
  const int32_t* weight;  // 4 per output: weights, 0 for taps outside the input
};

ZV_ALWAYS_INLINE int32_t Round16(uint32_t acc) {
  return static_cast<int32_t>(acc + 32768u) >> 16;
}

ZV_ALWAYS_INLINE uint32_t Clamp255(int32_t v) {
  return static_cast<uint32_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
}

// One source row (its pixels, black outside the bitmap) resampled horizontally into the three
// channel rows b, g, r.
ZV_ALWAYS_INLINE void HorizontalRow(const uint32_t* __restrict pixels, Taps taps, int32_t n,
                                    int32_t* __restrict b, int32_t* __restrict g,
                                    int32_t* __restrict r) {
  for (int32_t x = 0; x < n; ++x) {
    uint32_t ab = 0, ag = 0, ar = 0;
    for (int j = 0; j < 4; ++j) {
      const uint32_t p = pixels[taps.index[4 * x + j]];
      const auto w = static_cast<uint32_t>(taps.weight[4 * x + j]);
      ab += (p & 255u) * w;
      ag += ((p >> 8) & 255u) * w;
      ar += ((p >> 16) & 255u) * w;
    }
    b[x] = Round16(ab);
    g[x] = Round16(ag);
    r[x] = Round16(ar);
  }
}

// One destination row from up to four rows of each channel's horizontal pass: clamped bytes
// packed into the pixels' low three bytes, the fourth byte kept.
ZV_ALWAYS_INLINE void VerticalRow(const int32_t* const* b, const int32_t* const* g,
                                  const int32_t* const* r, const uint32_t* w, int taps, int32_t x0,
                                  int32_t x1, uint32_t* __restrict out) {
  for (int32_t x = x0; x < x1; ++x) {
    uint32_t ab = 0, ag = 0, ar = 0;
    for (int j = 0; j < taps; ++j) {
      ab += static_cast<uint32_t>(b[j][x]) * w[j];
      ag += static_cast<uint32_t>(g[j][x]) * w[j];
      ar += static_cast<uint32_t>(r[j][x]) * w[j];
    }
    out[x] = (out[x] & 0xFF000000u) | Clamp255(Round16(ar)) << 16 | Clamp255(Round16(ag)) << 8 |
             Clamp255(Round16(ab));
  }
}

struct RowsJob {
  const Bitmap& src;
  const TRect& srcRect;
  const BitmapPixels& dst;
  const TRect& dstRect;
  int32_t first, last;
  const Resize1D& horizontal;
  const Resize1D& vertical;
  Resize1D::Range rows;
  Taps taps;
  uint32_t* pixels;      // one source row, sourceWidth pixels
  Array2D<int>* passes;  // three planes: destWidth x rows of the horizontal pass
};

ZV_ALWAYS_INLINE void RunRows(RowsJob& job) {
  const int32_t sourceWidth = job.horizontal.srcLength;
  const int32_t destWidth = job.horizontal.dstLength;
  const int32_t sourceHeight = job.vertical.srcLength;
  const int64_t readFirst = std::max<int64_t>(0, -int64_t{job.srcRect.Left});
  const int64_t readLast =
      std::min<int64_t>(sourceWidth, int64_t{job.src.Width()} - job.srcRect.Left);
  for (int32_t i = 0; i < job.rows.last - job.rows.first; ++i) {
    std::fill_n(job.pixels, sourceWidth, 0u);
    const int64_t sourceRow = int64_t{job.srcRect.Top} + job.rows.first + i;
    if (sourceRow >= 0 && sourceRow < job.src.Height() && readFirst < readLast) {
      const auto* line =
          reinterpret_cast<const uint32_t*>(job.src.ScanLine(static_cast<int32_t>(sourceRow)));
      std::copy(line + job.srcRect.Left + readFirst, line + job.srcRect.Left + readLast,
                job.pixels + readFirst);
    }
    HorizontalRow(job.pixels, job.taps, destWidth, job.passes[0].rows[i], job.passes[1].rows[i],
                  job.passes[2].rows[i]);
  }
  const int64_t columnFirst = std::max<int64_t>(0, -int64_t{job.dstRect.Left});
  const int64_t columnLast =
      std::min<int64_t>(destWidth, int64_t{job.dst.width} - job.dstRect.Left);
  for (int32_t i = job.first; i < job.last; ++i) {
    const int64_t destRow = int64_t{job.dstRect.Top} + i;
    if (destRow < 0 || destRow >= job.dst.height || columnFirst >= columnLast)
      continue;
    const int32_t* b[4];
    const int32_t* g[4];
    const int32_t* r[4];
    uint32_t w[4];
    int taps = 0;
    const int32_t position = job.vertical.positions[static_cast<std::size_t>(i)];
    for (int j = 0; j < 4; ++j) {
      const int32_t k = position - j;
      if (k < 0 || k >= sourceHeight)
        continue;
      b[taps] = job.passes[0].rows[k - job.rows.first];
      g[taps] = job.passes[1].rows[k - job.rows.first];
      r[taps] = job.passes[2].rows[k - job.rows.first];
      w[taps++] = static_cast<uint32_t>(job.vertical.weights.rows[i][j]);
    }
    auto* out =
        reinterpret_cast<uint32_t*>(job.dst.Row(static_cast<int32_t>(destRow))) + job.dstRect.Left;
    VerticalRow(b, g, r, w, taps, static_cast<int32_t>(columnFirst),
                static_cast<int32_t>(columnLast), out);
  }
}

}  // namespace

void CBiCubic4CB::ResizeRows(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                             const TRect& dstRect, int32_t first, int32_t last) {
  ResizeRows(src, srcRect, dst.Pixels(), dstRect, first, last);
}

void CBiCubic4CB::ResizeRows(const Bitmap& src, const TRect& srcRect, const BitmapPixels& dst,
                             const TRect& dstRect, int32_t first, int32_t last) {
  first = std::max<int32_t>(first, 0);
  last = std::min(last, vertical.dstLength);
  if (first >= last)
    return;
  const int32_t sourceWidth = horizontal.srcLength;
  const int32_t destWidth = horizontal.dstLength;
  const Resize1D::Range rows = SourceRows(first, last);
  // Tap tables of the horizontal pass; an input of length 0 reads one black pixel.
  tapTable.SetSize(4 * destWidth, 2);
  pixelRow.resize(static_cast<std::size_t>(std::max(sourceWidth, 1)));
  for (int32_t x = 0; x < destWidth; ++x) {
    const int32_t position = horizontal.positions[static_cast<std::size_t>(x)];
    for (int j = 0; j < 4; ++j) {
      const int32_t k = position - j;
      const bool inside = k >= 0 && k < sourceWidth;
      tapTable.rows[0][4 * x + j] = inside ? k : 0;
      tapTable.rows[1][4 * x + j] = inside ? horizontal.weights.rows[x][j] : 0;
    }
  }
  if (sourceWidth == 0)
    pixelRow[0] = 0;
  for (Array2D<int>& pass : channelPasses)
    pass.SetSize(destWidth, rows.last - rows.first);
  RowsJob job{src,
              srcRect,
              dst,
              dstRect,
              first,
              last,
              horizontal,
              vertical,
              rows,
              {tapTable.rows[0], tapTable.rows[1]},
              pixelRow.data(),
              channelPasses};
  simd::Dispatch<&RunRows>(level, job);
  if (resampleFourthByte) {
    // The fourth byte is rare enough to take the straightforward form's pass, which gives the
    // same bytes as the fast one for every channel.
    rowBuffer.resize(static_cast<std::size_t>(sourceWidth));
    columnBuffer.resize(static_cast<std::size_t>(rows.last - rows.first));
    rowPass.SetSize(destWidth, rows.last - rows.first);
    columnPass.SetSize(last - first, destWidth);
    ResizeChannel(src, srcRect, dst, dstRect, 3, first, last);
  }
}
