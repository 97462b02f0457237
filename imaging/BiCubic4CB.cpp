#include "imaging/BiCubic4CB.h"

#include <algorithm>

#include "imaging/BitmapPlanes.h"

void CBiCubic4CB::ResizeBitmap(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                               const TRect& dstRect) {
  const int32_t sourceWidth = std::max(srcRect.Width(), 0);
  const int32_t sourceHeight = std::max(srcRect.Height(), 0);
  const int32_t destWidth = std::max(dstRect.Width(), 0);
  const int32_t destHeight = std::max(dstRect.Height(), 0);
  rowBuffer.resize(static_cast<std::size_t>(sourceWidth));
  columnBuffer.resize(static_cast<std::size_t>(sourceHeight));
  rowPass.SetSize(destWidth, sourceHeight);
  columnPass.SetSize(destHeight, destWidth);
  horizontal.Setup(sourceWidth, destWidth);
  vertical.Setup(sourceHeight, destHeight);
  PrepareBitmap(dst, dstRect.Right, dstRect.Bottom);
  for (int channel = 0; channel < 3; ++channel)
    ResizeChannel(src, srcRect, dst, dstRect, channel);
}

void CBiCubic4CB::ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                                const TRect& dstRect, int channel) {
  const int32_t sourceWidth = horizontal.srcLength;
  const int32_t sourceHeight = vertical.srcLength;
  const int32_t destWidth = horizontal.dstLength;
  const int32_t destHeight = vertical.dstLength;

  // Horizontal pass over the source rows. Only the columns inside src are read; the rest of
  // the row buffer stays 0 (black).
  const int64_t readFirst = std::max<int64_t>(0, -int64_t{srcRect.Left});
  const int64_t readLast = std::min<int64_t>(sourceWidth, int64_t{src.Width()} - srcRect.Left);
  for (int32_t i = 0; i < sourceHeight; ++i) {
    std::fill(rowBuffer.begin(), rowBuffer.end(), 0);
    const int64_t sourceRow = int64_t{srcRect.Top} + i;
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
    for (int32_t j = 0; j < sourceHeight; ++j)
      columnBuffer[static_cast<std::size_t>(j)] = rowPass.rows[j][i];
    vertical.Resample(columnBuffer.data(), columnPass.rows[i]);
  }

  // Clamped bytes into dstRect, cut at dst's edges.
  const int64_t columnFirst = std::max<int64_t>(0, -int64_t{dstRect.Left});
  const int64_t columnLast = std::min<int64_t>(destWidth, int64_t{dst.Width()} - dstRect.Left);
  for (int32_t i = 0; i < destHeight; ++i) {
    const int64_t destRow = int64_t{dstRect.Top} + i;
    if (destRow < 0 || destRow >= dst.Height() || columnFirst >= columnLast)
      continue;
    uint8_t* pixel =
        dst.ScanLine(static_cast<int32_t>(destRow)) + 4 * (dstRect.Left + columnFirst) + channel;
    for (int64_t j = columnFirst; j < columnLast; ++j, pixel += 4) {
      const int32_t v = columnPass.rows[j][i];
      *pixel = static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
    }
  }
}
