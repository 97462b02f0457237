#include "app/ViewState.h"

#include "app/Wrap.h"
#include "painters/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

const std::array<double, 60> ZoomSteps = {
    0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08,  0.09, 0.1,   0.125, 0.14,  0.16, 0.18, 0.2,
    0.25, 0.28, 0.31, 0.36, 0.4,  0.5,  0.56, 0.625, 0.75, 0.875, 1.0,   1.125, 1.25, 1.5,  1.75,
    2.0,  2.25, 2.5,  3.0,  3.5,  4.0,  4.5,  5.0,   6.0,  7.0,   8.0,   9.0,   10.0, 12.0, 14.0,
    16.0, 18.0, 20.0, 24.0, 28.0, 32.0, 36.0, 40.0,  48.0, 56.0,  64.0,  72.0,  80.0, 90.0, 100.0};

bool ViewState::SetScale(double s) {
  // The limits themselves are accepted; a NaN fails both comparisons and is refused too.
  if (!(s >= MinScale && s <= MaxScale))
    return false;
  // Where the anchor lies in scaled pixels before and after; the offset takes the difference
  // so that the anchor stays under the same client pixel.
  const PointD before = {Anchor.x * Scale, Anchor.y * Scale};
  Scale = s;
  const PointD after = {Anchor.x * s, Anchor.y * s};
  Offset.x = WrapAdd(Offset.x, ToInt32(NearestEven(after.x - before.x)));
  Offset.y = WrapAdd(Offset.y, ToInt32(NearestEven(after.y - before.y)));
  return true;
}

void ViewState::Reset() {
  Offset = {0, 0};
  Anchor = {0.0, 0.0};
  Scale = 1.0;
}

double FitScale(double width, double height, int32_t clientWidth, int32_t clientHeight,
                double minScale, double maxScale) {
  double s = std::min(clientWidth / width, clientHeight / height);
  // The quotient may round up by a unit in the last place, and the visible area rounds the
  // scaled edge up to a whole pixel: step down until the picture's pixels fit.
  while (s > minScale &&
         (std::ceil(width * s) > clientWidth || std::ceil(height * s) > clientHeight))
    s = std::nextafter(s, 0.0);
  return std::clamp(s, minScale, maxScale);
}

bool ViewState::Fit(int32_t clientWidth, int32_t clientHeight, const RectD& bounds) {
  const double width = bounds.right - bounds.left;
  const double height = bounds.bottom - bounds.top;
  if (!(width > 0 && height > 0))
    return false;
  Scale = FitScale(width, height, clientWidth, clientHeight, MinScale, MaxScale);
  // Centred: the spare client pixels split evenly, the odd one to the right and bottom. At
  // the lowest scale a picture may still be larger than the client, and its centre shows.
  const auto centre = [](double scaled, int32_t client) {
    const int64_t spare = int64_t{client} - static_cast<int64_t>(std::ceil(scaled));
    return ToInt32(-std::floor(static_cast<double>(spare) / 2));
  };
  Offset = {centre(width * Scale, clientWidth), centre(height * Scale, clientHeight)};
  Anchor = {bounds.left + width / 2, bounds.top + height / 2};
  return true;
}

double ViewState::ZoomInScale() const {
  // The walk ends at the last entry, 100, at the latest.
  size_t i = 0;
  while (!(ZoomSteps[i] > Scale || ZoomSteps[i] >= 100.0))
    ++i;
  return ZoomSteps[i];
}

double ViewState::ZoomOutScale() const {
  // The first entry not below Scale, at most the last; the step goes to the one before it.
  size_t i = 1;
  while (ZoomSteps[i] < Scale && ZoomSteps[i] < 100.0)
    ++i;
  return ZoomSteps[i - 1];
}

void ViewState::PressAt(int32_t x, int32_t y) {
  Dragging = true;
  LastDragPos = {x, y};
  Anchor = PictureAt(x, y);
}

void ViewState::ClampAnchor(const RectD& bounds) {
  if (Anchor.x < bounds.left)
    Anchor.x = bounds.left;
  else if (Anchor.x > bounds.right)
    Anchor.x = bounds.right;
  if (Anchor.y < bounds.top)
    Anchor.y = bounds.top;
  else if (Anchor.y > bounds.bottom)
    Anchor.y = bounds.bottom;
}

PointD ViewState::PictureAt(int32_t x, int32_t y) const {
  // As a press computes its anchor.
  const double k = 1.0 / Scale;
  return {(static_cast<double>(x) + Offset.x) * k, (static_cast<double>(y) + Offset.y) * k};
}

void ViewState::CentreOn(PointD p, int32_t clientWidth, int32_t clientHeight) {
  const auto offset = [this](double coordinate, int32_t client) {
    return ToInt32(NearestEven(coordinate * Scale - client / 2.0));
  };
  Offset = {offset(p.x, clientWidth), offset(p.y, clientHeight)};
  Anchor = p;
}

bool ViewState::ShowsWhole(int32_t clientWidth, int32_t clientHeight, const RectD& bounds) const {
  // In scaled pixels, as the visible area clips: the whole pixels that cover the picture.
  const double left = std::floor(bounds.left * Scale), top = std::floor(bounds.top * Scale);
  const double right = std::ceil(bounds.right * Scale), bottom = std::ceil(bounds.bottom * Scale);
  return Offset.x <= left && Offset.y <= top &&
         static_cast<double>(Offset.x) + clientWidth >= right &&
         static_cast<double>(Offset.y) + clientHeight >= bottom;
}

bool ViewState::DragTo(int32_t x, int32_t y) {
  if (!Dragging || TPoint{x, y} == LastDragPos)
    return false;
  // The mouse moved right, so the picture moves right: the view's left edge moves left.
  Offset.x = WrapSub(Offset.x, WrapSub(x, LastDragPos.x));
  Offset.y = WrapSub(Offset.y, WrapSub(y, LastDragPos.y));
  LastDragPos = {x, y};
  return true;
}

void ViewState::Release() {
  Dragging = false;
}

VisibleArea ViewState::ComputeVisibleArea(int32_t clientWidth, int32_t clientHeight,
                                          const RectD& bounds) const {
  VisibleArea area;
  // The view in scaled pixels, clipped to the scaled picture; floor and ceiling widen it to
  // the whole scaled pixels that cover the picture's edges. Each comparison is of the integer
  // edge with the scaled double.
  area.L = Offset.x;
  area.T = Offset.y;
  area.R = WrapAdd(Offset.x, clientWidth);
  area.B = WrapAdd(Offset.y, clientHeight);
  const double bl = bounds.left * Scale, bt = bounds.top * Scale;
  const double br = bounds.right * Scale, bb = bounds.bottom * Scale;
  if (area.L < bl)
    area.L = ToInt32(std::floor(bl));
  if (area.T < bt)
    area.T = ToInt32(std::floor(bt));
  if (area.R > br)
    area.R = ToInt32(std::ceil(br));
  if (area.B > bb)
    area.B = ToInt32(std::ceil(bb));
  // The same area in picture pixels, as products with 1 / Scale, and in client pixels.
  const double k = 1.0 / Scale;
  area.source = {area.L * k, area.T * k, area.R * k, area.B * k};
  area.dest = {WrapSub(area.L, Offset.x), WrapSub(area.T, Offset.y), WrapSub(area.R, Offset.x),
               WrapSub(area.B, Offset.y)};
  return area;
}

SaveSize ViewState::ComputeSaveSize(const RectD& bounds) const {
  return {ToInt32(bounds.right * Scale + 0.5), ToInt32(bounds.bottom * Scale + 0.5)};
}
