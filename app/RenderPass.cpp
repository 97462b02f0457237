// The render pass, the visible-area computation and the refinement timer.
#include "app/FormMapScan.h"

#include "app/Controls.h"
#include "app/Guard.h"
#include "painters/MapPainter.h"

#include <QCursor>
#include <QGuiApplication>
#include <QResizeEvent>

int32_t TFormMapScan::ClientWidth() const {
  return Image1->DeviceSize().width();
}

int32_t TFormMapScan::ClientHeight() const {
  return Image1->DeviceSize().height();
}

VisibleArea TFormMapScan::ComputeVisibleArea() {
  return View.ComputeVisibleArea(ClientWidth(), ClientHeight(), Painter->GetBounds());
}

void TFormMapScan::RenderView(bool preview) {
  // Every pass starts from the cleared background, which stays outside the picture.
  Bitmap& picture = Image1->Picture;
  const QSize client = Image1->DeviceSize();
  picture.SetSize(client.width(), client.height());
  Canvas& canvas = picture.GetCanvas();
  canvas.brush.color = FormColor;
  canvas.brush.style = BrushStyle::Solid;
  canvas.FillRect({0, 0, client.width(), client.height()});
  if (Painter == nullptr)
    return;

  const VisibleArea area = ComputeVisibleArea();
  const RectD& s = area.source;
  if (preview) {
    Painter->DrawPreview(s.left, s.top, s.right, s.bottom, canvas, area.dest);
    RefinePending = true;
  } else {
    // The zoom box shows red while the full draw runs, grey again whatever happens.
    SetZoomBoxColor(kZoomBoxBusy);
    Edit1->repaint();
    struct BackToGray {
      TFormMapScan* form;
      ~BackToGray() { form->SetZoomBoxColor(kZoomBoxGray); }
    } backToGray{this};
    const Status result = Painter->Draw(s.left, s.top, s.right, s.bottom, canvas, area.dest);
    RefinePending = false;
    if (result != Status::Done) {
      Painter->DrawPreview(s.left, s.top, s.right, s.bottom, canvas, area.dest);
      RefinePending = true;
    }
  }
  Image1->repaint();
}

bool TFormMapScan::SetFormCursor(Qt::CursorShape shape) {
  if (shape == cursorShape_)
    return false;
  cursorShape_ = shape;
  setCursor(shape);
  return true;
}

void TFormMapScan::Timer1Timer() {
  if (RefinePending) {
    SetFormCursor(Qt::WaitCursor);
    // A pass that throws stops the refinement: retrying on every tick would only repeat the
    // message. The next change of the view starts it again.
    RefinePending = false;
    RenderView(false);
    return;
  }
  // Idle ticks must cost next to nothing: the pointer is written back only when the shape
  // changed, so that the new shape shows at once without the mouse moving. Wayland does not
  // let programs place the pointer.
  if (SetFormCursor(Qt::PointingHandCursor) &&
      QGuiApplication::platformName() != QLatin1String("wayland"))
    QCursor::setPos(QCursor::pos());
}

void TFormMapScan::FormResize() {
  RenderView(true);
}

void TFormMapScan::resizeEvent(QResizeEvent*) {
  Image1->setGeometry(rect());
  Guarded([this] { FormResize(); });
}
