// The two controls of the window with behaviour of their own: TImage, the picture area that
// fills the client, and TZoomBox, the box that shows and takes the zoom factor. Both report
// their input as signals, which the window connects to its handlers, and leave every decision
// to the window.
#pragma once

#include <QKeySequence>
#include <QLineEdit>
#include <QList>
#include <QWidget>

#include <cstdint>

#include "platform/Bitmap.h"

// Image1: shows Picture, a bitmap the size of the widget in device pixels, one bitmap pixel
// per device pixel. Presses, moves (with a button held or not) and releases of any mouse button
// are reported in device pixels; releasing the right button then asks for the context menu,
// unless the button dragged the picture on its way, so that the right button drags like the
// others.
class TImage : public QWidget {
  Q_OBJECT

 public:
  explicit TImage(QWidget* parent);

  // Size of the widget in device pixels: the client size of the render pass.
  QSize DeviceSize() const;

  Bitmap Picture;  // what the widget shows; sized and drawn by the render pass

 signals:
  void mousePressed(int32_t x, int32_t y);
  void mouseMoved(int32_t x, int32_t y);
  void mouseReleased();
  // After the release of the right button that did not move the platform's drag distance from
  // where it went down: the menu belongs at globalPos on the screen.
  void contextMenuRequested(QPoint globalPos);
  // The pointer left the widget.
  void pointerLeft();
  // The middle button went down (true) or up (false), after mousePressed and mouseReleased.
  void middleButtonHeld(bool down);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QPointF rightPress_;       // where the right button went down, in widget coordinates
  bool rightMoved_ = false;  // it has since moved far enough to be a drag
  // A mouse position in device pixels.
  void DevicePosition(const QMouseEvent& event, int32_t& x, int32_t& y) const;
};

// Edit1: Up and Down are offered to the window before the box handles them, typed characters
// are reported before the box inserts them, and the window's shortcuts win over the box's own
// keys (copy, paste, Home, End). Space is not typed: holding it is reported instead, since a
// zoom factor has no use for blanks. Esc is not typed either: it is reported, and the window
// gives the box back the factor it shows.
class TZoomBox : public QLineEdit {
  Q_OBJECT

 public:
  explicit TZoomBox(QWidget* parent);

  // Key sequences that the box leaves to the window's actions even while it has the focus.
  void LeaveShortcutsToWindow(QList<QKeySequence> keys);

 signals:
  // Up or Down was pressed (the Qt::Key code). A receiver consumes the key by setting it to 0;
  // the box then ignores it. Connect directly: the answer is read when the signal returns.
  void keyDown(int& key);
  // A character is about to be typed into the box; '\r' is Enter.
  void keyTyped(QChar key);
  // Space went down (true, for its repeats too) or came up (false; not for a release marked as
  // a repeat).
  void spaceHeld(bool down);
  // Esc was pressed in the box.
  void escapePressed();
  // A key other than a modifier went down, before anything else is done with it.
  void anyKey();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  QList<QKeySequence> windowShortcuts_;
};
