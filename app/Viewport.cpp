// The viewport: scale around the anchor, the zoom ladder, the wheel (around the anchor, or at
// the pointer with that option), the zoom box (a factor out of range turns it red until the next
// key; Esc gives it back the factor), panning by dragging, fitting the picture (new pictures too
// with that option), its actual size, and full screen. The arithmetic is View's;
// these handlers pass it the events, show the scale in the zoom box and run the preview
// passes.
#include "app/FormMapScan.h"

#include "app/Controls.h"
#include "app/Guard.h"
#include "app/LocaleNumber.h"
#include "painters/MapPainter.h"

#include <QAction>
#include <QEvent>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>

void TFormMapScan::SetScale(double s) {
  if (!View.SetScale(s))
    return;
  // Formatted without the locale: the factor always shows a full stop.
  Edit1->setText(QString::asprintf("%7.3f", s));
}

void TFormMapScan::ResetView() {
  View.Reset();
  SetScale(1.0);  // the scale is 1 already: only the zoom box changes
  SyncNoiseMenu();
}

void TFormMapScan::ZoomIn() {
  SetScale(View.ZoomInScale());
  RenderView(true);
}

void TFormMapScan::ZoomOut() {
  SetScale(View.ZoomOutScale());
  RenderView(true);
}

bool TFormMapScan::FormMouseWheelUp() {
  if (!View.CanZoomIn())
    return false;
  ZoomIn();
  return true;
}

bool TFormMapScan::FormMouseWheelDown() {
  if (!View.CanZoomOut())
    return false;
  ZoomOut();
  return true;
}

void TFormMapScan::wheelEvent(QWheelEvent* event) {
  // One step per notch of 120; finer wheels and touchpads add up to whole notches.
  wheelAccumulator_ += event->angleDelta().y();
  bool handled = false;
  Guarded([&] {
    if (Options.zoomAtPointer && std::abs(wheelAccumulator_) >= 120) {
      // The picture point under the pointer, on the picture or off it, is what stays put.
      const qreal ratio = Image1->devicePixelRatio();
      const QPointF at = Image1->mapFrom(this, event->position()) * ratio;
      View.Anchor = View.PictureAt(static_cast<int32_t>(std::floor(at.x())),
                                   static_cast<int32_t>(std::floor(at.y())));
    }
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
    if (View.CanZoomIn())
      ZoomIn();
    key = 0;
  } else if (key == Qt::Key_Down) {
    if (View.CanZoomOut())
      ZoomOut();
    key = 0;
  }
}

void TFormMapScan::Edit1KeyPress(QChar key) {
  if (key == QChar('\r')) {
    Guarded([this] {
      const double value = StrToFloat(Edit1->text());
      // Refused as before, but said: the box turns red and tells the range.
      if (!(value >= View.MinScale && value <= View.MaxScale))
        RefuseFactor();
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
  View.PressAt(x, y);
  if (Painter != nullptr)
    View.ClampAnchor(Painter->GetBounds());
}

void TFormMapScan::Image1MouseMove(int32_t x, int32_t y) {
  pointerInside_ = true;
  pointer_ = {x, y};
  if (View.DragTo(x, y))
    RenderView(true);  // which brings the status line up to date
  else if (Options.statusLine)
    UpdateInformation();
}

void TFormMapScan::Edit1Escape() {
  SetScale(View.Scale);  // the scale is set already: only the zoom box changes
  ClearZoomBoxOnKey = true;
  Image1->setFocus(Qt::ShortcutFocusReason);
}

void TFormMapScan::RefuseFactor() {
  zoomBoxRefused_ = true;
  SetZoomBoxColor(ZoomBoxRestColor());
  const QString range = QStringLiteral("The factor must be from %1 to %2.")
                            .arg(View.MinScale, 0, 'g', 6)
                            .arg(View.MaxScale, 0, 'g', 6);
  Edit1->setToolTip(range);
  QToolTip::showText(Edit1->mapToGlobal(QPoint(0, Edit1->height())), range, Edit1);
}

void TFormMapScan::ClearRefusal() {
  if (!zoomBoxRefused_)
    return;
  zoomBoxRefused_ = false;
  SetZoomBoxColor(ZoomBoxRestColor());
  Edit1->setToolTip(QString());
  QToolTip::hideText();
}

void TFormMapScan::FitNewPicture() {
  if (!Options.fitNewPictures || Painter == nullptr)
    return;
  const RectD b = Painter->GetBounds();
  if (b.right - b.left <= ClientWidth() && b.bottom - b.top <= ClientHeight())
    return;
  if (View.Fit(ClientWidth(), ClientHeight(), b))
    SetScale(View.Scale);  // the scale is set already: only the zoom box changes
}

void TFormMapScan::Image1MouseUp() {
  View.Release();
}

void TFormMapScan::PopMenuFitClick() {
  if (Painter == nullptr || !View.Fit(ClientWidth(), ClientHeight(), Painter->GetBounds()))
    return;
  SetScale(View.Scale);  // the scale is set already: only the zoom box changes
  RenderView(true);
}

void TFormMapScan::PopMenuActualSizeClick() {
  SetScale(1.0);
  RenderView(true);
}

void TFormMapScan::PopMenuFullScreenClick() {
  if (isFullScreen())
    showNormal();
  else
    showFullScreen();
}

void TFormMapScan::LeaveFullScreen() {
  if (isFullScreen())
    showNormal();
}

void TFormMapScan::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    // Esc leaves full screen and is the zoom box's key otherwise.
    const bool fullScreen = isFullScreen();
    PopMenuFullScreen->setChecked(fullScreen);
    MenuLeaveFullScreen->setEnabled(fullScreen);
    SaveFullScreenSetting();
  } else if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
    // A key or button released while another window has the input never reaches this one.
    Guarded([this] {
      SetCompare(CompareSource::Key, false);
      SetCompare(CompareSource::Button, false);
    });
  }
  QWidget::changeEvent(event);
}
