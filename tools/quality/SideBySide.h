// The side-by-side picture of the quality benchmark: a region of a held-out picture next to
// the same region after the picture was degraded and magnified back through the viewer's
// painter, once per magnifier (an empty dictionary, a trained one), so that a reader sees at
// a glance what the dictionary adds. Everything in colour, as the viewer shows it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/Geometry.h"

class PainterMagnifier;

// The picture as the benchmark measures its luminance: each colour channel halved
// (antialiased) while the longer side exceeds maxSide, then cut to a multiple of factor.
Bitmap PrepareTruth(const Bitmap& picture, int maxSide, int factor);

// Each colour channel downscaled by factor with the antialiased bicubic filter.
Bitmap DegradePicture(const Bitmap& truth, int factor);

// region of every picture, side by side in the order given, `gap` white columns apart.
// Throws std::invalid_argument when region is empty or not wholly inside every picture.
Bitmap JoinPanels(const std::vector<const Bitmap*>& pictures, const TRect& region, int32_t gap);

// The panels: region of truth, then truth degraded by factor and magnified back by factor
// with each magnifier in turn.
Bitmap MakeSideBySide(const Bitmap& truth, int factor, const TRect& region,
                      const std::vector<PainterMagnifier*>& magnifiers);

// A row of panels for a drawing: region of truth (the drawing's vectors at factor), then input
// (the drawing's base picture, or the part of it around the truth) magnified by factor with
// each magnifier, each magnification read where truth's first sample lies in it, at
// (offsetX, offsetY).
Bitmap MakeDrawingPanels(const Bitmap& truth, const Bitmap& input, int factor, int32_t offsetX,
                         int32_t offsetY, const TRect& region,
                         const std::vector<PainterMagnifier*>& magnifiers);

// The width x height region of picture (clamped to it) on a grid of 16 samples that holds the
// most edge samples (a luminance gradient of at least kEdgeGradient), the first such in
// row order: the part of a drawing where its edges show.
TRect MostEdgesRegion(const Bitmap& picture, int32_t width, int32_t height);

// The pictures one below the other, `gap` white rows apart, on white as wide as the widest.
Bitmap StackRows(const std::vector<const Bitmap*>& rows, int32_t gap);

// White columns between two panels.
inline constexpr int32_t kPanelGap = 4;
