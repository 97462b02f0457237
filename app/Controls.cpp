#include "app/Controls.h"

#include "platform/QtBridge.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <utility>

TImage::TImage(QWidget* parent) : QWidget(parent) {
  // The right button drags too; the context menu opens on its release, not on the press.
  setContextMenuPolicy(Qt::PreventContextMenu);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Moves without a button tell the window what is under the pointer.
  setMouseTracking(true);
}

QSize TImage::DeviceSize() const {
  const qreal ratio = devicePixelRatio();
  return {qRound(width() * ratio), qRound(height() * ratio)};
}

void TImage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QImage& image = QtImage(Picture);
  const qreal ratio = devicePixelRatio();
  QRectF shown;
  if (!image.isNull()) {
    // The bitmap's pixels are device pixels: drawn into its size divided by the ratio, each
    // lands on exactly one pixel of the screen.
    shown = QRectF(0, 0, image.width() / ratio, image.height() / ratio);
    painter.drawImage(shown, image, QRectF(image.rect()));
  }
  // Before the first pass, or for a moment after a resize, the widget is larger than its bitmap.
  const QRegion rest = QRegion(rect()).subtracted(QRegion(shown.toAlignedRect()));
  for (const QRect& r : rest)
    painter.fillRect(r, palette().color(QPalette::Window));
}

void TImage::DevicePosition(const QMouseEvent& event, int32_t& x, int32_t& y) const {
  const qreal ratio = devicePixelRatio();
  x = static_cast<int32_t>(std::floor(event.position().x() * ratio));
  y = static_cast<int32_t>(std::floor(event.position().y() * ratio));
}

void TImage::mousePressEvent(QMouseEvent* event) {
  int32_t x, y;
  DevicePosition(*event, x, y);
  if (event->button() == Qt::RightButton) {
    rightPress_ = event->position();
    rightMoved_ = false;
  }
  emit mousePressed(x, y);
  if (event->button() == Qt::MiddleButton)
    emit middleButtonHeld(true);
}

void TImage::mouseMoveEvent(QMouseEvent* event) {
  int32_t x, y;
  DevicePosition(*event, x, y);
  if ((event->buttons() & Qt::RightButton) != 0 &&
      (event->position() - rightPress_).manhattanLength() >= QApplication::startDragDistance())
    rightMoved_ = true;
  emit mouseMoved(x, y);
}

void TImage::leaveEvent(QEvent* event) {
  emit pointerLeft();
  QWidget::leaveEvent(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
  emit mouseReleased();
  if (event->button() == Qt::MiddleButton)
    emit middleButtonHeld(false);
  // A right-button drag panned the picture: it asked for no menu.
  if (event->button() == Qt::RightButton && !rightMoved_)
    emit contextMenuRequested(event->globalPosition().toPoint());
}

TZoomBox::TZoomBox(QWidget* parent) : QLineEdit(parent) {}

void TZoomBox::LeaveShortcutsToWindow(QList<QKeySequence> keys) {
  windowShortcuts_ = std::move(keys);
}

bool TZoomBox::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // A line edit claims Ctrl+C and Ctrl+V for its own text; leaving them unclaimed lets the
    // window's copy and paste of the picture fire instead.
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    if (windowShortcuts_.contains(pressed)) {
      event->ignore();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void TZoomBox::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta &&
      key != Qt::Key_AltGr)
    emit anyKey();
  if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    emit escapePressed();
    event->accept();
    return;
  }
  if (key == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    emit spaceHeld(true);
    event->accept();
    return;
  }
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    emit keyDown(key);
    if (key == 0) {
      event->accept();
      return;
    }
  }
  // Keys that type a character (Enter, Backspace and Escape included) reach the window
  // first; keys that only move the caret or delete forward do not.
  QChar typed;
  if (key == Qt::Key_Return || key == Qt::Key_Enter)
    typed = QChar('\r');
  else if (key != Qt::Key_Delete && !event->text().isEmpty())
    typed = event->text().front();
  if (!typed.isNull())
    emit keyTyped(typed);
  QLineEdit::keyPressEvent(event);
}

void TZoomBox::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    if (!event->isAutoRepeat())
      emit spaceHeld(false);
    event->accept();
    return;
  }
  QLineEdit::keyReleaseEvent(event);
}
