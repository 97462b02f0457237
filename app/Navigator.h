// TNavigator: the overview of a picture larger than the window, in a corner of it. It shows the
// whole picture small, with a frame around the part that the window shows; a press or a drag in
// it asks the window to centre the view on the picture point under the pointer.
//
// The window gives it the overview (a small copy of the picture, made once per picture) and,
// after every pass, the visible part as fractions of the picture's width and height.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class TNavigator : public QWidget {
  Q_OBJECT

 public:
  // The overview's longest side, in logical pixels.
  static constexpr int kSide = 180;

  explicit TNavigator(QWidget* parent);

  // The small copy of the picture; the widget takes its size (plus a border).
  void SetOverview(QImage overview);
  bool HasOverview() const { return !overview_.isNull(); }
  // The part of the picture in view, as fractions of its width and height (0 to 1).
  void SetVisiblePart(const QRectF& part);
  QRectF VisiblePart() const { return part_; }

 signals:
  // The pointer pressed or dragged at this point of the picture, in fractions (0 to 1) of its
  // width and height.
  void navigated(QPointF fraction);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  static constexpr int kBorder = 2;
  void Navigate(QPointF position);

  QImage overview_;
  QRectF part_;
  bool pressed_ = false;
};
