#include "painters/MapPainter.h"

#include <cmath>
#include <cstdio>

#include "painters/Rounding.h"

namespace {

// Grid step for an axis where 500 destination pixels cover `a` picture units: a power of ten
// doubled or halved, so that 500 pixels hold between 1.5 and 5 steps.
double GridStep(double a) {
  const double e = std::trunc(std::log10(a) + 999) - 999;
  double step = std::pow(10.0, e);
  if (a / step >= 5)
    step = 2 * step;
  if (a / step <= 1.5)
    step = step / 2;
  return step;
}

// Grid values g = first, first + step, ... below end; at most `limit` of them, so that a
// degenerate step can never loop for long.
template <typename F>
void ForEachGridValue(double start, double end, double step, int limit, F f) {
  if (!(step > 0) || !std::isfinite(step))
    return;
  double g = std::ceil(start / step) * step;
  for (int i = 0; g < end && i < limit; ++i, g += step)
    f(g);
}

std::string Label(double g) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5g", g);
  return text;
}

}  // namespace

RectD CMapPainter::GetBounds() {
  return {-1000, -1000, 1000, 1000};
}

LoadResult CMapPainter::LoadFile(std::string) {
  return {};
}

void CMapPainter::PasteFromClipboard() {}

void CMapPainter::DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                              const TRect& dest) {
  Draw(x0, y0, x1, y1, canvas, dest);
}

Status CMapPainter::Draw(double x0, double y0, double x1, double y1, Canvas& canvas,
                         const TRect& dest) {
  canvas.brush.color = kWhite;
  canvas.brush.style = BrushStyle::Solid;
  canvas.FillRect(dest);
  if (x1 - x0 <= 0 || y1 - y0 <= 0 || dest.Width() <= 0 || dest.Height() <= 0)
    return Status::Failed;

  const double sx = dest.Width() / (x1 - x0);
  const double sy = dest.Height() / (y1 - y0);
  canvas.pen.width = 1;
  canvas.pen.color = kLime;
  const double stepX = GridStep(500 / sx);
  const double stepY = GridStep(500 / sy);
  // More lines than pixels cannot show; the limit only guards against a degenerate step.
  const int limitX = dest.Width() + 2;
  const int limitY = dest.Height() + 2;

  ForEachGridValue(x0, x1, stepX, limitX, [&](double g) {
    const int32_t px = ToInt32((g - x0) * sx + dest.Left);
    canvas.MoveTo(px, dest.Top);
    canvas.LineTo(px, dest.Bottom);
  });
  ForEachGridValue(y0, y1, stepY, limitY, [&](double g) {
    const int32_t py = ToInt32((g - y0) * sy + dest.Top);
    canvas.MoveTo(dest.Left, py);
    canvas.LineTo(dest.Right, py);
  });

  canvas.brush.style = BrushStyle::Clear;
  canvas.font.color = kLime;
  ForEachGridValue(y0, y1, stepY, limitY, [&](double g) {
    const int32_t py = ToInt32((g - y0) * sy + dest.Top);
    canvas.TextOut(dest.Left + 4, py + 4, Label(g));
  });
  ForEachGridValue(x0, x1, stepX, limitX, [&](double g) {
    const int32_t px = ToInt32((g - x0) * sx + dest.Left);
    canvas.TextOut(px + 4, dest.Top + 4, Label(g));
  });
  return Status::Done;
}
