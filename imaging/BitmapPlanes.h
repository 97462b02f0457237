// Conversion between 32-bit bitmaps and the three colour planes Y, Cr, Cb.
//
// The super-resolution painter converts each new picture's rows with PixelsToPlaneRows
// straight into its source tiles (BitmapToPlanes gives the whole planes, for the tools) and
// draws the planes it fetched from its layers with DrawPlanes; PrepareBitmap sizes the
// bitmaps that the display resampler writes. Pixel colours convert as in Colour.h; planes
// are always passed in the order Y, Cr, Cb, and plane element (x, y) belongs to bitmap
// pixel (x, y) unless an offset says otherwise. Only the first three bytes of each pixel
// (blue, green, red) are read or written; the fourth byte is left alone.
#pragma once

#include <cstdint>

#include "core/Array2D.h"
#include "core/Simd.h"
#include "platform/Bitmap.h"
#include "platform/Geometry.h"

// Sizes the three planes to the bitmap and fills them with its pixels' Y, Cr and Cb. An
// empty bitmap gives three planes of 0 x 0.
void BitmapToPlanes(const Bitmap& bitmap, Array2D<int>& y, Array2D<int>& cr, Array2D<int>& cb);
// The Y, Cr and Cb of `count` pixels in a row (4 bytes each, blue first) into y, cr and cb.
void PixelsToPlaneRows(const uint8_t* pixels, int32_t count, int* y, int* cr, int* cb);

// Writes the planes into bitmap so that plane element (0, 0) falls on pixel (dx, dy), each
// colour component clamped to 0..255. The extent is the Y plane's; Cr and Cb are at least
// as large. A negative offset skips the planes' first columns or rows; pixels outside the
// bitmap are skipped too, so a bitmap too small for the planes only receives their overlap.
// level: the instruction-set variant of the conversion (all give the same pixels).
void PlanesToBitmap(const Array2D<int>& y, const Array2D<int>& cr, const Array2D<int>& cb,
                    Bitmap& bitmap, int32_t dx, int32_t dy, simd::Level level = simd::Best());
// The same into the rows of a bitmap taken with Bitmap::Pixels, for threads that each write
// their own part of one bitmap.
void PlanesToPixels(const Array2D<int>& y, const Array2D<int>& cr, const Array2D<int>& cb,
                    const BitmapPixels& pixels, int32_t dx, int32_t dy,
                    simd::Level level = simd::Best());

// Draws the plane rectangle (left, top)-(right, bottom) onto canvas at destination through a
// temporary bitmap, stretching with the canvas's CopyRect when the sizes differ. The
// rectangle reaches the planes' right and bottom edges (the painter passes whole planes).
void DrawPlanes(const Array2D<int>& y, const Array2D<int>& cr, const Array2D<int>& cb, int32_t left,
                int32_t top, int32_t right, int32_t bottom, Canvas& canvas,
                const TRect& destination);

// Sizes bitmap to width x height and draws a line with its canvas's pen from (0, 0) towards
// (width, height).
void PrepareBitmap(Bitmap& bitmap, int32_t width, int32_t height);
