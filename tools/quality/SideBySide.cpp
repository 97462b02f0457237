/*
 * Builds colour comparison pictures in memory: a reference panel first, then one panel for each
 * magnifier's result. The resampling works on single integer planes, so a picture is split into
 * three channels, each is resampled, and they are merged again. MakeSideBySide degrades the truth
 * itself, while MakeDrawingPanels takes a ready input and first moves each magnification onto the
 * truth's samples. Both end in JoinPanels, which cuts the same region from every panel, and
 * StackRows can put such rows under each other.
 */
#include "tools/quality/SideBySide.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/Array2D.h"
#include "tools/support/Metrics.h"
#include "tools/support/PainterMagnifier.h"
#include "tools/support/Resample.h"

namespace {

using Channels = std::array<Array2D<int>, 3>;  // blue, green, red: the bytes of a pixel

// Pixels are four bytes apart and only the first three are read, so the fourth does not survive a
// Split and Merge.
Channels Split(const Bitmap& picture) {
  Channels planes;
  for (auto& plane : planes)
    plane.SetSize(picture.Width(), picture.Height());
  for (int y = 0; y < picture.Height(); ++y) {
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

// The picture's canvas, the picture filled with white.
Canvas& WhiteCanvas(Bitmap& picture) {
  // The canvas belongs to picture, so the reference must not outlive it. The fill matters because
  // gaps, short rows and uncovered margins are never drawn over later.
  Canvas& canvas = picture.GetCanvas();
  canvas.brush.color = kWhite;
  canvas.brush.style = BrushStyle::Solid;
  canvas.FillRect({0, 0, picture.Width(), picture.Height()});
  return canvas;
}

}  // namespace

Bitmap PrepareTruth(const Bitmap& picture, int maxSide, int factor) {
  Channels planes = Split(picture);
  for (auto& plane : planes) {
    Array2D<int> shrunk;
    ShrinkToMaxSide(plane, maxSide, 0, shrunk);
    plane = std::move(shrunk);
  }
  // The integer division drops the remainder at the right and bottom: with factor 4, a width of
  // 401 becomes 100 * 4 = 400. The degraded picture times factor then has the truth's size again,
  // and one region fits both.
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
  for (const Bitmap* picture : pictures)
    if (region.Right > picture->Width() || region.Bottom > picture->Height())
      throw std::invalid_argument("the side-by-side region " + std::to_string(region.Width()) +
                                  "x" + std::to_string(region.Height()) + " at " +
                                  std::to_string(region.Left) + "," + std::to_string(region.Top) +
                                  " does not fit in the " + std::to_string(picture->Width()) + "x" +
                                  std::to_string(picture->Height()) + " picture");
  const auto count = static_cast<int32_t>(pictures.size());
  // Three panels of 256 with a gap of 4 take 3 * 256 + 2 * 4 = 776 columns. The max keeps an empty
  // list from subtracting a gap.
  Bitmap joined(count * region.Width() + std::max(count - 1, 0) * gap, region.Height());
  Canvas& canvas = WhiteCanvas(joined);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t left = i * (region.Width() + gap);
    canvas.CopyRect({left, 0, left + region.Width(), region.Height()}, *pictures[i], region);
  }
  return joined;
}

Bitmap MakeSideBySide(const Bitmap& truth, int factor, const TRect& region,
                      const std::vector<PainterMagnifier*>& magnifiers) {
  const Bitmap degraded = DegradePicture(truth, factor);
  // Sized before the loop because panels keeps pointers to the elements; growing the vector would
  // leave them dangling.
  std::vector<Bitmap> magnified(magnifiers.size());
  std::vector<const Bitmap*> panels = {&truth};
  for (std::size_t i = 0; i < magnifiers.size(); ++i) {
    magnifiers[i]->MagnifyPicture(degraded, factor, magnified[i]);
    panels.push_back(&magnified[i]);
  }
  return JoinPanels(panels, region, kPanelGap);
}

Bitmap MakeDrawingPanels(const Bitmap& truth, const Bitmap& input, int factor, int32_t offsetX,
                         int32_t offsetY, const TRect& region,
                         const std::vector<PainterMagnifier*>& magnifiers) {
  std::vector<Bitmap> placed(magnifiers.size());
  std::vector<const Bitmap*> panels = {&truth};
  // Reused for each magnifier, so its samples must be copied into placed before the next round.
  Bitmap magnified;
  for (std::size_t i = 0; i < magnifiers.size(); ++i) {
    magnifiers[i]->MagnifyPicture(input, factor, magnified);
    // The magnification moved onto the truth's samples, so that one region fits every panel.
    placed[i].SetSize(truth.Width(), truth.Height());
    Canvas& canvas = WhiteCanvas(placed[i]);
    // The copy is limited to what both pictures have: a magnification 640 wide read from offset
    // 192 has 448 columns left, and a truth of 256 takes 256 of them. If fewer are left, the rest
    // of the panel stays white.
    const int32_t w = std::min(truth.Width(), magnified.Width() - offsetX);
    const int32_t h = std::min(truth.Height(), magnified.Height() - offsetY);
    if (offsetX < 0 || offsetY < 0 || w <= 0 || h <= 0)
      throw std::invalid_argument("the drawing's truth does not lie in its magnification");
    canvas.CopyRect({0, 0, w, h}, magnified, {offsetX, offsetY, offsetX + w, offsetY + h});
    panels.push_back(&placed[i]);
  }
  return JoinPanels(panels, region, kPanelGap);
}

Bitmap StackRows(const std::vector<const Bitmap*>& rows, int32_t gap) {
  int32_t width = 0;
  int32_t height = 0;
  for (const Bitmap* row : rows) {
    width = std::max(width, row->Width());
    height += row->Height();
  }
  height += std::max(static_cast<int32_t>(rows.size()) - 1, 0) * gap;
  Bitmap stacked(width, height);
  Canvas& canvas = WhiteCanvas(stacked);
  int32_t top = 0;
  for (const Bitmap* row : rows) {
    canvas.CopyRect({0, top, row->Width(), top + row->Height()}, *row,
                    {0, 0, row->Width(), row->Height()});
    // The gap is added after the last row too, but top is not used again.
    top += row->Height() + gap;
  }
  return stacked;
}

TRect MostEdgesRegion(const Bitmap& picture, int32_t width, int32_t height) {
  const Channels planes = Split(picture);
  const int32_t pw = picture.Width();
  const int32_t ph = picture.Height();
  width = std::min(width, pw);
  height = std::min(height, ph);
  // Edge samples, counted in a summed-area table.
  Array2D<int> luma;
  // The weights add up to 1000 and the 500 rounds to nearest, so white stays 255. Plane 2 is red
  // and plane 0 blue.
  luma.SetSize(pw, ph);
  for (int32_t y = 0; y < ph; ++y)
    for (int32_t x = 0; x < pw; ++x)
      luma.rows[y][x] = (planes[2].rows[y][x] * 299 + planes[1].rows[y][x] * 587 +
                         planes[0].rows[y][x] * 114 + 500) /
                        1000;
  Array2D<int> sums;
  // The extra zero row and column let sums[y][x] count the edges above y and left of x, with no
  // special case at the border.
  sums.SetSize(pw + 1, ph + 1);
  sums.Fill(0);
  for (int32_t y = 0; y < ph; ++y)
    for (int32_t x = 0; x < pw; ++x) {
      bool edge = false;
      // Central differences need a neighbour on both sides, so the outermost samples never count
      // as edges.
      if (x > 0 && y > 0 && x + 1 < pw && y + 1 < ph) {
        const double gx = (luma.rows[y][x + 1] - luma.rows[y][x - 1]) / 2.0;
        const double gy = (luma.rows[y + 1][x] - luma.rows[y - 1][x]) / 2.0;
        edge = gx * gx + gy * gy >= kEdgeGradient * kEdgeGradient;
      }
      sums.rows[y + 1][x + 1] =
          sums.rows[y][x + 1] + sums.rows[y + 1][x] - sums.rows[y][x] + (edge ? 1 : 0);
    }
  TRect best = {0, 0, width, height};
  // Starting below zero lets the first position win even when there are no edges; the strict
  // comparison below keeps the earliest of equals.
  int most = -1;
  for (int32_t top = 0; top + height <= ph; top += 16)
    for (int32_t left = 0; left + width <= pw; left += 16) {
      // Edges inside the rectangle: the bottom-right total less the parts above and to the left,
      // plus the corner that was subtracted twice. Each position costs four reads whatever its
      // size.
      const int count = sums.rows[top + height][left + width] - sums.rows[top][left + width] -
                        sums.rows[top + height][left] + sums.rows[top][left];
      if (count > most) {
        most = count;
        best = {left, top, left + width, top + height};
      }
    }
  return best;
}
