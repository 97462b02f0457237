#include "platform/Canvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/BitmapData.h"
#include "platform/PlatformError.h"

namespace {

uint32_t OpaqueWord(Color color) {
  return 0xFF000000u | (color & 0xFFFFFFu);
}

// For each destination index in [first, last) of a stretch of sourceLength samples starting at
// sourceStart over destLength samples starting at destStart, the source index under the
// destination sample's centre, or -1 where that index lies outside [0, sourceLimit).
std::vector<int32_t> NearestMap(int32_t first, int32_t last, int64_t destStart, int64_t destLength,
                                int64_t sourceStart, int64_t sourceLength, int32_t sourceLimit) {
  std::vector<int32_t> map;
  map.reserve(static_cast<std::size_t>(std::max(last - first, 0)));
  for (int32_t d = first; d < last; ++d) {
    // floor((d - destStart + 0.5) * sourceLength / destLength), exactly; the numerator is never
    // negative here, and 128 bits hold it for any pair of 32-bit rectangles.
    const __int128 offset = (2 * static_cast<__int128>(d - destStart) + 1) * sourceLength;
    const __int128 s = sourceStart + offset / (2 * destLength);
    map.push_back(s >= 0 && s < sourceLimit ? static_cast<int32_t>(s) : -1);
  }
  return map;
}

void StretchCopy(BitmapData& target, const TRect& dest, const BitmapData& source,
                 const TRect& sourceRect) {
  // Sizes in 64 bits: a rectangle spanning the 32-bit range is wider than int32_t holds.
  const int64_t destWidth = int64_t{dest.Right} - dest.Left;
  const int64_t destHeight = int64_t{dest.Bottom} - dest.Top;
  const int64_t sourceWidth = int64_t{sourceRect.Right} - sourceRect.Left;
  const int64_t sourceHeight = int64_t{sourceRect.Bottom} - sourceRect.Top;
  if (destWidth <= 0 || destHeight <= 0 || sourceWidth <= 0 || sourceHeight <= 0 ||
      target.image.isNull() || source.image.isNull()) {
    return;
  }
  const int32_t x0 = std::max(dest.Left, 0);
  const int32_t x1 = std::min(dest.Right, target.width);
  const int32_t y0 = std::max(dest.Top, 0);
  const int32_t y1 = std::min(dest.Bottom, target.height);
  if (x0 >= x1 || y0 >= y1)
    return;
  const std::vector<int32_t> columns =
      NearestMap(x0, x1, dest.Left, destWidth, sourceRect.Left, sourceWidth, source.width);
  const std::vector<int32_t> rows =
      NearestMap(y0, y1, dest.Top, destHeight, sourceRect.Top, sourceHeight, source.height);
  // Copying within one bitmap reads from a snapshot, so overlapping rectangles work.
  const QImage snapshot = &target == &source ? source.image.copy() : QImage();
  const QImage& from = &target == &source ? snapshot : source.image;
  // Without horizontal stretching each row is one run: the columns whose source lies inside.
  int32_t runStart = x1, runEnd = x1;
  if (sourceWidth == destWidth) {
    runStart = x0;
    while (runStart < x1 && columns[static_cast<std::size_t>(runStart - x0)] < 0)
      ++runStart;
    runEnd = runStart;
    while (runEnd < x1 && columns[static_cast<std::size_t>(runEnd - x0)] >= 0)
      ++runEnd;
  }
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t sy = rows[static_cast<std::size_t>(y - y0)];
    if (sy < 0)
      continue;
    const auto* in = reinterpret_cast<const uint32_t*>(from.constScanLine(sy));
    auto* out = reinterpret_cast<uint32_t*>(target.image.scanLine(y));
    if (sourceWidth == destWidth) {
      if (runEnd > runStart) {
        std::memcpy(out + runStart, in + columns[static_cast<std::size_t>(runStart - x0)],
                    static_cast<std::size_t>(runEnd - runStart) * 4);
      }
      continue;
    }
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = columns[static_cast<std::size_t>(x - x0)];
      if (sx >= 0)
        out[x] = in[sx];
    }
  }
}

}  // namespace

void Canvas::FillRect(const TRect& rect) {
  BitmapData& t = *target_;
  if (brush.style != BrushStyle::Solid || t.image.isNull())
    return;
  const int32_t x0 = std::max(rect.Left, 0);
  const int32_t x1 = std::min(rect.Right, t.width);
  const int32_t y0 = std::max(rect.Top, 0);
  const int32_t y1 = std::min(rect.Bottom, t.height);
  if (x0 >= x1)
    return;
  const uint32_t word = OpaqueWord(brush.color);
  for (int32_t y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(t.image.scanLine(y));
    std::fill(row + x0, row + x1, word);
  }
}

void Canvas::MoveTo(int32_t x, int32_t y) {
  penX_ = x;
  penY_ = y;
}

void Canvas::LineTo(int32_t x, int32_t y) {
  const int64_t startX = penX_;
  const int64_t startY = penY_;
  penX_ = x;
  penY_ = y;
  BitmapData& t = *target_;
  if (t.image.isNull())
    return;

  // Step t = 0 .. n - 1 along the major axis (the end point is left out); the minor
  // coordinate is the line's value at that step rounded half up. Only the steps whose major
  // coordinate can touch the bitmap are walked, so far-off end points cost nothing.
  const int64_t dx = x - startX;
  const int64_t dy = y - startY;
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
  if (n == 0)
    return;
  const bool alongX = std::llabs(dx) >= std::llabs(dy);
  const int64_t majorStart = alongX ? startX : startY;
  const int64_t majorStep = (alongX ? dx : dy) > 0 ? 1 : -1;
  const int64_t minorStart = alongX ? startY : startX;
  const int64_t minorDelta = alongX ? dy : dx;
  const int64_t majorLimit = alongX ? t.width : t.height;

  const int64_t width = std::max<int32_t>(pen.width, 1);
  const int64_t before = (width - 1) / 2;  // pen square: [p - before, p - before + width)
  const int64_t lowMajor = -width;
  const int64_t highMajor = majorLimit + width;
  int64_t tFirst = 0;
  int64_t tLast = n;  // exclusive
  if (majorStep > 0) {
    tFirst = std::max(tFirst, lowMajor - majorStart);
    tLast = std::min(tLast, highMajor - majorStart);
  } else {
    tFirst = std::max(tFirst, majorStart - highMajor);
    tLast = std::min(tLast, majorStart - lowMajor);
  }

  const uint32_t word = OpaqueWord(pen.color);
  for (int64_t s = tFirst; s < tLast; ++s) {
    const int64_t major = majorStart + majorStep * s;
    // 128 bits: with end points across the whole 32-bit range the product needs 65.
    const auto offset =
        static_cast<int64_t>((2 * static_cast<__int128>(s) * std::llabs(minorDelta) + n) / (2 * n));
    const int64_t minor = minorStart + (minorDelta >= 0 ? offset : -offset);
    const int64_t px = alongX ? major : minor;
    const int64_t py = alongX ? minor : major;
    const int64_t left = std::max<int64_t>(px - before, 0);
    const int64_t right = std::min<int64_t>(px - before + width, t.width);
    const int64_t top = std::max<int64_t>(py - before, 0);
    const int64_t bottom = std::min<int64_t>(py - before + width, t.height);
    for (int64_t yy = top; yy < bottom; ++yy) {
      auto* row = reinterpret_cast<uint32_t*>(t.image.scanLine(static_cast<int>(yy)));
      for (int64_t xx = left; xx < right; ++xx)
        row[xx] = word;
    }
  }
}

void Canvas::TextOut(int32_t x, int32_t y, const std::string& text) {
  if (QGuiApplication::instance() == nullptr)
    throw PlatformError("Drawing text needs a running application.");
  BitmapData& t = *target_;
  if (t.image.isNull())
    return;
  const QString string = QString::fromStdString(text);
  QFont qfont;
  qfont.setPixelSize(std::max<int32_t>(font.height, 1));
  const QFontMetrics metrics(qfont);
  QPainter painter(&t.image);
  if (brush.style == BrushStyle::Solid) {
    painter.fillRect(QRect(x, y, metrics.horizontalAdvance(string), metrics.height()),
                     QColor::fromRgb(OpaqueWord(brush.color)));
  }
  painter.setFont(qfont);
  painter.setPen(QColor::fromRgb(OpaqueWord(font.color)));
  painter.drawText(x, y + metrics.ascent(), string);
}

void Canvas::CopyRect(const TRect& dest, const Canvas& source, const TRect& sourceRect) {
  StretchCopy(*target_, dest, *source.target_, sourceRect);
}

void Canvas::CopyRect(const TRect& dest, const Bitmap& source, const TRect& sourceRect) {
  StretchCopy(*target_, dest, BitmapAccess::Of(source), sourceRect);
}
