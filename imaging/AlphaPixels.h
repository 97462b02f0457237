// Pictures with transparency in the painter: their straight colour, completed under full
// transparency, on the way in; on the way out the colour premultiplied by the magnified alpha,
// kept with the alpha beside it or blended onto white.
//
// The colour planes of such a picture are those of its straight (not premultiplied) colour,
// and its alpha goes through a chain of layers of its own. Under alpha 0 the colour carries no
// information, so it is filled from the nearest pixels that have some: across an edge between
// a shape and its transparent surroundings the colour is then continuous, and magnifying it
// can neither darken nor tint the edge, whatever detail the dictionary adds to the alpha. A
// magnified pixel with straight colour s and alpha a (clamped to 0..255) is p = floor((s x a
// + 127) / 255) premultiplied, as the loader forms it; shown in the window it is p + 255 - a,
// the picture on white as the loader blends it.
#pragma once

#include "core/Array2D.h"
#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

// The straight colour of a picture that the loader blended onto white, with its alpha of the
// same size. Fourth bytes are 0xFF.
//  - Opaque pixels keep their colour.
//  - A translucent pixel's premultiplied p = c_white - (255 - a) leaves its straight colour
//    known only to within 255 / a (many colours give the same p under a small alpha). Of those,
//    the one nearest to its 3 x 3 neighbourhood's colour weighted by alpha is taken, so that a
//    faint pixel at an edge takes the colour of the shape rather than the rounding of its own
//    few levels; blended back onto white it still gives exactly the loader's pixel.
//  - Fully transparent pixels take the mean colour of their 8-neighbours nearer to a pixel
//    with colour, ring by ring outwards from the picture's coloured pixels; a picture without
//    any is black.
// The same pixels on every machine; the work is linear in the picture's size.
Bitmap StraightColourPicture(const Bitmap& onWhite, const AlphaPlane& alpha);

// The alpha as a plane of samples 0..255, sized to the picture.
void AlphaToPlane(const AlphaPlane& alpha, Array2D<int>& plane);

// Completes the pixels that PlanesToBitmap wrote from straight colour planes into bitmap
// (plane element (0, 0) on pixel (0, 0), the extent the bitmap's): each colour premultiplied by
// its alpha (clamped to 0..255), with keepAlpha with the alpha in the fourth byte
// (premultiplied ARGB); otherwise the picture on white, fourth byte 0xFF.
void FinishAlphaPixels(Bitmap& bitmap, const Array2D<int>& alpha, bool keepAlpha);
// The same for the pixels that PlanesToPixels wrote with the offset (dx, dy), both at least 0:
// alpha element (0, 0) on pixel (dx, dy), the extent the alpha's cut at the bitmap's edges.
void FinishAlphaPixels(const BitmapPixels& pixels, const Array2D<int>& alpha, bool keepAlpha,
                       int32_t dx, int32_t dy);
