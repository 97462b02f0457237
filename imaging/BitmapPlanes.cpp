#include "imaging/BitmapPlanes.h"

#include <algorithm>

#include "core/Simd.h"
#include "imaging/Colour.h"

namespace {

// Colours computed from scaled planes can leave the byte range: 270 becomes 255 here, where a bare
// cast would give 14.
uint8_t Clamp255(int32_t v) {
  return static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
}

// One row of pixels from the planes: blue, green and red clamped into the low three bytes of
// each little-endian pixel word, the fourth byte kept. Written for the vectoriser and compiled
// for each instruction-set level.
ZV_ALWAYS_INLINE void ConvertRowBody(const int* __restrict y, const int* __restrict cr,
                                     const int* __restrict cb, uint32_t* __restrict out,
                                     int64_t n) {
  for (int64_t j = 0; j < n; ++j) {
    int32_t r, g, b;
    YCbCrToRgb(y[j], cr[j], cb[j], r, g, b);
    out[j] = (out[j] & 0xFF000000u) | uint32_t{Clamp255(r)} << 16 | uint32_t{Clamp255(g)} << 8 |
             uint32_t{Clamp255(b)};
  }
}

}  // namespace

void BitmapToPlanes(const Bitmap& bitmap, Array2D<int>& y, Array2D<int>& cr, Array2D<int>& cb) {
  const int32_t width = bitmap.Empty() ? 0 : bitmap.Width();
  const int32_t height = bitmap.Empty() ? 0 : bitmap.Height();
  y.SetSize(width, height);
  cr.SetSize(width, height);
  cb.SetSize(width, height);
  for (int32_t row = 0; row < height; ++row)
    PixelsToPlaneRows(bitmap.ScanLine(row), width, y.rows[row], cr.rows[row], cb.rows[row]);
}

void PixelsToPlaneRows(const uint8_t* pixels, int32_t count, int* y, int* cr, int* cb) {
  for (int32_t i = 0; i < count; ++i, pixels += 4)
    RgbToYCbCr(pixels[2], pixels[1], pixels[0], y[i], cr[i], cb[i]);
}

void PlanesToBitmap(const Array2D<int>& y, const Array2D<int>& cr, const Array2D<int>& cb,
                    Bitmap& bitmap, int32_t dx, int32_t dy, simd::Level level) {
  PlanesToPixels(y, cr, cb, bitmap.Pixels(), dx, dy, level);
}

void PlanesToPixels(const Array2D<int>& y, const Array2D<int>& cr, const Array2D<int>& cb,
                    const BitmapPixels& pixels, int32_t dx, int32_t dy, simd::Level level) {
  // First plane column and row, and how many of them fit: the planes' extent, cut at the
  // bitmap's edges (64-bit, so offsets far off the bitmap cannot overflow).
  const int64_t firstColumn = dx < 0 ? -int64_t{dx} : 0;
  const int64_t firstRow = dy < 0 ? -int64_t{dy} : 0;
  // The smallest of the three planes sets the extent, so none is read past its end.
  const int64_t planeWidth = std::min({y.width, cr.width, cb.width});
  const int64_t planeHeight = std::min({y.height, cr.height, cb.height});
  const int64_t left = std::max<int64_t>(dx, 0);
  const int64_t top = std::max<int64_t>(dy, 0);
  // With dx = -3, planes 10 wide and a bitmap 5 wide, columns start at plane column 3 and min(7,
  // 5) = 5 are written from pixel 0. With dx = 2, min(10, 3) = 3 are written from pixel 2. An
  // offset beyond either edge gives a count of 0 or less.
  const int64_t columns = std::min(planeWidth - firstColumn, pixels.width - left);
  const int64_t rows = std::min(planeHeight - firstRow, pixels.height - top);
  if (columns <= 0 || rows <= 0)
    return;
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t planeRow = firstRow + i;
    simd::Dispatch<&ConvertRowBody>(
        level, y.rows[planeRow] + firstColumn, cr.rows[planeRow] + firstColumn,
        cb.rows[planeRow] + firstColumn,
        reinterpret_cast<uint32_t*>(pixels.Row(static_cast<int32_t>(top + i))) + left, columns);
  }
}

void DrawPlanes(const Array2D<int>& y, const Array2D<int>& cr, const Array2D<int>& cb, int32_t left,
                int32_t top, int32_t right, int32_t bottom, Canvas& canvas,
                const TRect& destination) {
  Bitmap bitmap;
  PrepareBitmap(bitmap, right - left, bottom - top);
  // The negated offset puts plane element (left, top) on pixel (0, 0), so the temporary bitmap
  // holds just the requested part.
  PlanesToBitmap(y, cr, cb, bitmap, -left, -top);
  canvas.CopyRect(destination, bitmap, TRect{0, 0, right - left, bottom - top});
}

// Call this before writing pixels: whatever the line draws stays wherever the caller does not
// write afterwards, including the fourth bytes, which PlanesToPixels keeps.
void PrepareBitmap(Bitmap& bitmap, int32_t width, int32_t height) {
  bitmap.SetSize(width, height);
  Canvas& canvas = bitmap.GetCanvas();
  canvas.MoveTo(0, 0);
  canvas.LineTo(width, height);
}
