// On a screen with two device pixels per logical pixel (run with QT_SCALE_FACTOR=2): the
// client is counted in device pixels, scale 1 puts one picture pixel on one pixel of the
// screen, and a drag moves the picture with the pointer.
#include "tests/app/ViewerFixture.h"

class HighDpiTest : public QObject {
  Q_OBJECT

 private slots:
  void scale1IsOnePicturePixelPerScreenPixel() {
    QTemporaryDir dir;
    MessageLog messages;
    auto window = ShowWindow(dir.path().toStdString() + "/");
    QVERIFY(window);
    QCOMPARE(window->devicePixelRatio(), 2.0);
    RecordingPainter painter;
    window->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window, WriteCoordinatePicture(dir, "p.png", 50, 40)));

    QCOMPARE(window->Image1->size(), QSize(632, 476));
    QCOMPARE(window->ClientWidth(), 1264);
    QCOMPARE(window->ClientHeight(), 952);
    QCOMPARE(painter.calls.back().dest, (TRect{0, 0, 50, 40}));

    // What the widget puts on the screen, in device pixels.
    const QImage screen = window->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(screen.size(), QSize(1264, 952));
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x)
        QCOMPARE(PixelOf(screen, x, y), CoordinateColor(x, y));
    QCOMPARE(PixelOf(screen, 50, 0), window->FormColor);

    // A drag of 10 logical pixels is 20 device pixels, and the picture follows the pointer.
    QTest::mousePress(window->Image1, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(window->Image1, QPoint(110, 100));
    QTest::mouseRelease(window->Image1, Qt::LeftButton, {}, QPoint(110, 100));
    QCOMPARE(window->View.Offset, (TPoint{-20, 0}));
    // The anchor of that press: logical (100, 100) is picture point (200, 200) clamped.
    QCOMPARE(window->View.Anchor, (PointD{50, 40}));
    window.reset();
  }
};

QTEST_MAIN(HighDpiTest)
#include "HighDpiTest.moc"
