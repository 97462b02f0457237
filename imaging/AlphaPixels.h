// Pictures with transparency in the painter: their colour premultiplied by alpha on the way in,
// and on the way out either kept premultiplied with the alpha beside it or blended onto white.
//
// The colour planes of such a picture are those of its premultiplied colour p (the picture
// composited onto black), and its alpha goes through a chain of layers of its own, so colour
// that meets transparency is magnified without a dark or light fringe. A magnified pixel with
// alpha a (clamped to 0..255) has its colour components clamped to 0..a, as premultiplied
// colour must be; shown in the window it is p + 255 - a, the picture on white as the loader
// blends it.
#pragma once

#include "core/Array2D.h"
#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

// The premultiplied colour of a picture that the loader blended onto white: each component
// c_white - (255 - a). The fourth bytes are 0xFF.
Bitmap PremultipliedPicture(const Bitmap& onWhite, const AlphaPlane& alpha);

// The alpha as a plane of samples 0..255, sized to the picture.
void AlphaToPlane(const AlphaPlane& alpha, Array2D<int>& plane);

// Completes the pixels that PlanesToBitmap wrote from premultiplied colour planes into bitmap
// (plane element (0, 0) on pixel (0, 0), the extent the bitmap's): with keepAlpha, the colour
// clamped to its alpha and the alpha in the fourth byte (premultiplied ARGB); otherwise the
// picture on white, fourth byte 0xFF.
void FinishAlphaPixels(Bitmap& bitmap, const Array2D<int>& alpha, bool keepAlpha);
// The same for the pixels that PlanesToPixels wrote with the offset (dx, dy), both at least 0:
// alpha element (0, 0) on pixel (dx, dy), the extent the alpha's cut at the bitmap's edges.
void FinishAlphaPixels(const BitmapPixels& pixels, const Array2D<int>& alpha, bool keepAlpha,
                       int32_t dx, int32_t dy);
