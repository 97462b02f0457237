// The viewport: scale around the anchor, the zoom ladder, the wheel, the zoom box, and
// panning by dragging.
#include "app/FormMapScan.h"

#include "app/Controls.h"
#include "app/Guard.h"
#include "app/LocaleNumber.h"
#include "app/Wrap.h"
#include "painters/MapPainter.h"
#include "painters/Rounding.h"

#include <QWheelEvent>

const std::array<double, 60> ZoomSteps = {
    0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08,  0.09, 0.1,   0.125, 0.14,  0.16, 0.18, 0.2,
    0.25, 0.28, 0.31, 0.36, 0.4,  0.5,  0.56, 0.625, 0.75, 0.875, 1.0,   1.125, 1.25, 1.5,  1.75,
    2.0,  2.25, 2.5,  3.0,  3.5,  4.0,  4.5,  5.0,   6.0,  7.0,   8.0,   9.0,   10.0, 12.0, 14.0,
    16.0, 18.0, 20.0, 24.0, 28.0, 32.0, 36.0, 40.0,  48.0, 56.0,  64.0,  72.0,  80.0, 90.0, 100.0};

void TFormMapScan::SetScale(double s) {
  if (s > MaxScale || s < MinScale)
    return;
  const double old = Scale;
  const PointD before = {Anchor.x * old, Anchor.y * old};
  Scale = s;
  // Formatted without the locale: the factor always shows a full stop.
  Edit1->setText(QString::asprintf("%7.3f", s));
  const PointD after = {Anchor.x * s, Anchor.y * s};
  Offset.x = WrapAdd(Offset.x, ToInt32(NearestEven(after.x - before.x)));
  Offset.y = WrapAdd(Offset.y, ToInt32(NearestEven(after.y - before.y)));
}

void TFormMapScan::ResetView() {
  Offset = {0, 0};
  Anchor = {0.0, 0.0};
  Scale = 1.0;
  SetScale(1.0);
  SyncNoiseMenu();
}

void TFormMapScan::ZoomIn() {
  size_t i = 0;
  while (!(ZoomSteps[i] > Scale || ZoomSteps[i] >= 100.0))
    ++i;
  SetScale(ZoomSteps[i]);
  RenderView(true);
}

void TFormMapScan::ZoomOut() {
  size_t i = 1;
  while (ZoomSteps[i] < Scale && ZoomSteps[i] < 100.0)
    ++i;
  SetScale(ZoomSteps[i - 1]);
  RenderView(true);
}

bool TFormMapScan::FormMouseWheelUp() {
  if (!(Scale < MaxScale))
    return false;
  ZoomIn();
  return true;
}

bool TFormMapScan::FormMouseWheelDown() {
  if (!(Scale > MinScale))
    return false;
  ZoomOut();
  return true;
}

void TFormMapScan::wheelEvent(QWheelEvent* event) {
  // One step per notch of 120; finer wheels and touchpads add up to whole notches.
  wheelAccumulator_ += event->angleDelta().y();
  bool handled = false;
  Guarded([&] {
    while (wheelAccumulator_ >= 120) {
      wheelAccumulator_ -= 120;
      handled = FormMouseWheelUp() || handled;
    }
    while (wheelAccumulator_ <= -120) {
      wheelAccumulator_ += 120;
      handled = FormMouseWheelDown() || handled;
    }
  });
  event->setAccepted(handled);
}

void TFormMapScan::Edit1KeyDown(int& key) {
  if (key == Qt::Key_Up) {
    if (Scale < MaxScale)
      ZoomIn();
    key = 0;
  } else if (key == Qt::Key_Down) {
    if (Scale > MinScale)
      ZoomOut();
    key = 0;
  }
}

void TFormMapScan::Edit1KeyPress(QChar key) {
  if (key == QChar('\r')) {
    Guarded([this] {
      const double value = StrToFloat(Edit1->text());
      SetScale(value);
      RenderView(true);
    });
    ClearZoomBoxOnKey = true;
    return;
  }
  if (ClearZoomBoxOnKey)
    Edit1->setText(QString());
  ClearZoomBoxOnKey = false;
}

void TFormMapScan::Image1MouseDown(int32_t x, int32_t y) {
  Dragging = true;
  LastDragPos = {x, y};
  const double k = 1.0 / Scale;
  Anchor = {(static_cast<double>(x) + Offset.x) * k, (static_cast<double>(y) + Offset.y) * k};
  if (Painter == nullptr)
    return;
  const RectD b = Painter->GetBounds();
  if (Anchor.x < b.left)
    Anchor.x = b.left;
  else if (Anchor.x > b.right)
    Anchor.x = b.right;
  if (Anchor.y < b.top)
    Anchor.y = b.top;
  else if (Anchor.y > b.bottom)
    Anchor.y = b.bottom;
}

void TFormMapScan::Image1MouseMove(int32_t x, int32_t y) {
  if (!Dragging || (TPoint{x, y} == LastDragPos))
    return;
  Offset.x = WrapSub(Offset.x, WrapSub(x, LastDragPos.x));
  Offset.y = WrapSub(Offset.y, WrapSub(y, LastDragPos.y));
  RenderView(true);
  LastDragPos = {x, y};
}

void TFormMapScan::Image1MouseUp() {
  Dragging = false;
}
