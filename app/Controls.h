// The two controls of the window with behaviour of their own: TImage, the picture area that
// fills the client, and TZoomBox, the box that shows and takes the zoom factor. Both pass
// their input to the window's handlers and leave every decision to them.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <cstdint>

#include "platform/Bitmap.h"

class TFormMapScan;

// Image1: shows Picture, a bitmap the size of the widget in device pixels, one bitmap pixel
// per device pixel. Mouse presses, moves and releases of any button go to the window's
// handlers in device pixels; releasing the right button then opens the context menu, so that
// the right button drags like the others.
class TImage : public QWidget {
  Q_OBJECT

 public:
  TImage(TFormMapScan* form, QWidget* parent);

  // Size of the widget in device pixels: the client size of the render pass.
  QSize DeviceSize() const;

  Bitmap Picture;  // what the widget shows; sized and drawn by the render pass

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // A mouse position in device pixels.
  void DevicePosition(const QMouseEvent& event, int32_t& x, int32_t& y) const;

  TFormMapScan* form_;
};

// Edit1: Up and Down step the zoom, typed characters go to the window before the box inserts
// them, and the window's shortcuts (Ctrl+C, Ctrl+V) win over the box's own copy and paste.
class TZoomBox : public QLineEdit {
  Q_OBJECT

 public:
  TZoomBox(TFormMapScan* form, QWidget* parent);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TFormMapScan* form_;
};
