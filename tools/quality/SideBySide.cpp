/*
 * Puts the same region of several pictures side by side, to compare a true picture with
 * enlargements made from its reduced copy. PrepareTruth yields a truth whose sides are multiples
 * of the factor. MakeSideBySide degrades the truth it is given, has each magnifier enlarge that
 * one copy by the same factor, and hands truth and results to JoinPanels. Shrinking works on
 * separate colour planes, so pictures are split before it and merged after.
 */
#include "tools/quality/SideBySide.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Array2D.h"
#include "tools/support/PainterMagnifier.h"
#include "tools/support/Resample.h"

namespace {

using Channels = std::array<Array2D<int>, 3>;  // blue, green, red: the bytes of a pixel

Channels Split(const Bitmap& picture) {
  Channels planes;
  for (auto& plane : planes)
    plane.SetSize(picture.Width(), picture.Height());
  for (int y = 0; y < picture.Height(); ++y) {
    // Pixels are four bytes apart, but only the first three are read; the fourth is dropped here
    // and Merge does not set it.
    const uint8_t* pixel = picture.ScanLine(y);
    for (int x = 0; x < picture.Width(); ++x, pixel += 4)
      for (int c = 0; c < 3; ++c)
        planes[c].rows[y][x] = pixel[c];
  }
  return planes;
}

// The planes' top-left width x height as a picture; samples are already 0 .. 255.
Bitmap Merge(const Channels& planes, int width, int height) {
  Bitmap picture(width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* pixel = picture.ScanLine(y);
    for (int x = 0; x < width; ++x, pixel += 4)
      for (int c = 0; c < 3; ++c)
        pixel[c] = static_cast<uint8_t>(std::clamp(planes[c].rows[y][x], 0, 255));
  }
  return picture;
}

}  // namespace

Bitmap PrepareTruth(const Bitmap& picture, int maxSide, int factor) {
  Channels planes = Split(picture);
  for (auto& plane : planes) {
    Array2D<int> shrunk;
    ShrinkToMaxSide(plane, maxSide, 0, shrunk);
    plane = std::move(shrunk);
  }
  // The integer division comes first and rounds down, so surplus columns on the right and rows at
  // the bottom are cut: 101 x 67 with factor 4 becomes 100 x 64.
  return Merge(planes, planes[0].width / factor * factor, planes[0].height / factor * factor);
}

Bitmap DegradePicture(const Bitmap& truth, int factor) {
  Channels planes = Split(truth);
  for (auto& plane : planes) {
    Array2D<int> small;
    DownscaleAntialiased(plane, factor, small);
    plane = std::move(small);
  }
  return Merge(planes, planes[0].width, planes[0].height);
}

Bitmap JoinPanels(const std::vector<const Bitmap*>& pictures, const TRect& region, int32_t gap) {
  if (region.Width() <= 0 || region.Height() <= 0 || region.Left < 0 || region.Top < 0)
    throw std::invalid_argument("the side-by-side region is empty or starts outside the picture");
  // Every picture is checked before anything is drawn, since one region is copied from them all.
  for (const Bitmap* picture : pictures)
    if (region.Right > picture->Width() || region.Bottom > picture->Height())
      throw std::invalid_argument("the side-by-side region " + std::to_string(region.Width()) +
                                  "x" + std::to_string(region.Height()) + " at " +
                                  std::to_string(region.Left) + "," + std::to_string(region.Top) +
                                  " does not fit in the " + std::to_string(picture->Width()) + "x" +
                                  std::to_string(picture->Height()) + " picture");
  const auto count = static_cast<int32_t>(pictures.size());
  // Gaps lie only between panels: three of width 100 with gap 8 take 316, starting at 0, 108 and
  // 216. The max keeps an empty list from subtracting a gap.
  Bitmap joined(count * region.Width() + std::max(count - 1, 0) * gap, region.Height());
  Canvas& canvas = joined.GetCanvas();
  canvas.brush.color = kWhite;
  canvas.brush.style = BrushStyle::Solid;
  canvas.FillRect({0, 0, joined.Width(), joined.Height()});
  for (int32_t i = 0; i < count; ++i) {
    const int32_t left = i * (region.Width() + gap);
    canvas.CopyRect({left, 0, left + region.Width(), region.Height()}, *pictures[i], region);
  }
  return joined;
}

Bitmap MakeSideBySide(const Bitmap& truth, int factor, const TRect& region,
                      const std::vector<PainterMagnifier*>& magnifiers) {
  const Bitmap degraded = DegradePicture(truth, factor);
  // Sized in full up front: panels keeps pointers to these elements, which growing the vector
  // would invalidate.
  std::vector<Bitmap> magnified(magnifiers.size());
  std::vector<const Bitmap*> panels = {&truth};
  for (std::size_t i = 0; i < magnifiers.size(); ++i) {
    magnifiers[i]->MagnifyPicture(degraded, factor, magnified[i]);
    panels.push_back(&magnified[i]);
  }
  return JoinPanels(panels, region, kPanelGap);
}
