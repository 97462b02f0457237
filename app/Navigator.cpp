// The navigator widget, and the window's side of it: the overview made from the painter's
// picture, when the navigator shows, and moving the view where it is clicked.
#include "app/Navigator.h"

#include "app/Controls.h"
#include "app/FormMapScan.h"
#include "painters/ImagePainter.h"
#include "painters/MapPainter.h"
#include "platform/QtBridge.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

TNavigator::TNavigator(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Navigator"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  hide();
}

void TNavigator::SetOverview(QImage overview) {
  overview_ = std::move(overview);
  const qreal ratio = std::max<qreal>(1, overview_.devicePixelRatio());
  resize(qRound(overview_.width() / ratio) + 2 * kBorder,
         qRound(overview_.height() / ratio) + 2 * kBorder);
  update();
}

void TNavigator::SetVisiblePart(const QRectF& part) {
  if (part == part_)
    return;
  part_ = part;
  update();
}

void TNavigator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(0x20, 0x20, 0x20));
  const QRectF inner = QRectF(rect()).adjusted(kBorder, kBorder, -kBorder, -kBorder);
  painter.drawImage(inner, overview_);
  // The part in view: a light frame with a dark one around it, visible on any picture.
  const QRectF frame(inner.left() + part_.left() * inner.width(),
                     inner.top() + part_.top() * inner.height(), part_.width() * inner.width(),
                     part_.height() * inner.height());
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(0, 0, 0, 160), 3));
  painter.drawRect(frame);
  painter.setPen(QPen(QColor(0x60, 0xFF, 0x60), 1));
  painter.drawRect(frame);
}

void TNavigator::Navigate(QPointF position) {
  const QRectF inner = QRectF(rect()).adjusted(kBorder, kBorder, -kBorder, -kBorder);
  if (inner.width() <= 0 || inner.height() <= 0)
    return;
  emit navigated({std::clamp((position.x() - inner.left()) / inner.width(), 0.0, 1.0),
                  std::clamp((position.y() - inner.top()) / inner.height(), 0.0, 1.0)});
}

void TNavigator::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  pressed_ = true;
  Navigate(event->position());
}

void TNavigator::mouseMoveEvent(QMouseEvent* event) {
  if (pressed_)
    Navigate(event->position());
}

void TNavigator::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    pressed_ = false;
}

void TFormMapScan::BuildOverview() {
  const auto* painter = dynamic_cast<const CImagePainter*>(Painter);
  // A picture too large to hold whole brings a small copy of its own.
  const Bitmap* whole = painter == nullptr               ? nullptr
                        : painter->sourceViews != nullptr ? &painter->sourceViews->overview
                                                          : &painter->sourceBitmap;
  if (whole == nullptr || whole->Width() <= 0 || whole->Height() <= 0) {
    Navigator->SetOverview({});
    return;
  }
  const QImage& picture = QtImage(*whole);
  const qreal ratio = devicePixelRatioF();
  const int side = qRound(TNavigator::kSide * ratio);
  const QSize size = picture.size().scaled(side, side, Qt::KeepAspectRatio).expandedTo({1, 1});
  // A large photo is first thinned to a few times the overview's size: a smooth scaling of all
  // its pixels would hold up the opening for no visible gain.
  QImage overview = picture;
  if (picture.width() > 4 * size.width() && picture.height() > 4 * size.height())
    overview = picture.scaled(size * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  overview = overview.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  overview.setDevicePixelRatio(ratio);
  Navigator->SetOverview(std::move(overview));
}

void TFormMapScan::CentreOn(PointD p) {
  View.CentreOn(p, ClientWidth(), ClientHeight());
  RenderView(true);
}
