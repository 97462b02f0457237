#include "imaging/BiCubic4CB.h"

#include <algorithm>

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

void CBiCubic4CB::ResizeRows(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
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
  for (int channel = 0; channel < 3; ++channel)
    ResizeChannel(src, srcRect, dst, dstRect, channel, first, last);
}

void CBiCubic4CB::ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                                const TRect& dstRect, int channel) {
  ResizeChannel(src, srcRect, dst, dstRect, channel, 0, vertical.dstLength);
}

void CBiCubic4CB::ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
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
  const int64_t columnLast = std::min<int64_t>(destWidth, int64_t{dst.Width()} - dstRect.Left);
  for (int32_t i = first; i < last; ++i) {
    const int64_t destRow = int64_t{dstRect.Top} + i;
    if (destRow < 0 || destRow >= dst.Height() || columnFirst >= columnLast)
      continue;
    uint8_t* pixel =
        dst.ScanLine(static_cast<int32_t>(destRow)) + 4 * (dstRect.Left + columnFirst) + channel;
    for (int64_t j = columnFirst; j < columnLast; ++j, pixel += 4) {
      const int32_t v = columnPass.rows[j][i - first];
      *pixel = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
  }
}
