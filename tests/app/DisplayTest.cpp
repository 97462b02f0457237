// How the picture fills the window, through real keys and buttons: fit (Ctrl+0) at extreme
// aspect ratios, actual size (Ctrl+1), full screen (F11, Esc), and the view without the
// dictionary while Space or the middle button is held or its menu item is ticked.
#include "tests/app/ViewerFixture.h"

#include <QAction>
#include <QLabel>
#include <QScreen>

#include <cmath>

class DisplayTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  // The window's picture once the refinement has finished.
  QImage Settled() {
    if (!RunUntil([&] { return !window_->RefinePending; }))
      return {};
    return QtImage(window_->Image1->Picture).copy();
  }
  // What painter draws, to completion, of the area the window shows, on the window's
  // background.
  QImage Expected(CMapPainter& painter) {
    Bitmap target(window_->ClientWidth(), window_->ClientHeight());
    Canvas& canvas = target.GetCanvas();
    canvas.brush.color = window_->FormColor;
    canvas.brush.style = BrushStyle::Solid;
    canvas.FillRect({0, 0, target.Width(), target.Height()});
    const VisibleArea area = window_->ComputeVisibleArea();
    const RectD& s = area.source;
    while (painter.Draw(s.left, s.top, s.right, s.bottom, canvas, area.dest) ==
           Status::Unfinished) {
    }
    return QtImage(target).copy();
  }
  static void SendSpace(QWidget* widget, QEvent::Type type, bool autoRepeat) {
    QKeyEvent event(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), autoRepeat);
    QApplication::sendEvent(widget, &event);
  }

 private slots:
  void init() { QVERIFY(BeginSession()); }
  void cleanup() { EndSession(); }

  // Ctrl+0 shows the whole picture centred at the largest scale that allows it, within the
  // scale's limits; the zoom box shows it; the wheel then zooms around the picture's centre.
  void fit_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("whole");  // false: even the lowest scale leaves it too large
    QTest::newRow("landscape larger than the client") << QSize(1200, 500) << true;
    QTest::newRow("portrait larger than the client") << QSize(300, 1900) << true;
    QTest::newRow("one row, 3000 wide") << QSize(3000, 1) << true;
    QTest::newRow("one column, 3000 high") << QSize(1, 3000) << true;
    QTest::newRow("one pixel: the highest scale") << QSize(1, 1) << true;
    QTest::newRow("small: enlarged") << QSize(5, 3) << true;
    QTest::newRow("beyond the lowest scale") << QSize(70000, 2) << false;
  }
  void fit() {
    QFETCH(QSize, picture);
    QFETCH(bool, whole);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", picture.width(), picture.height())));
    painter.calls.clear();
    Key(Qt::Key_0, Qt::ControlModifier);

    const double s = window_->View.Scale;
    QCOMPARE(s, FitScale(picture.width(), picture.height(), 632, 476, 0.01, 100.0));
    QCOMPARE(window_->Edit1->text(), QString::asprintf("%7.3f", s));
    QVERIFY(!painter.calls.empty() && !painter.calls.back().full);  // a preview pass
    const TRect dest = painter.calls.back().dest;
    const RectD source = painter.calls.back().source;
    if (whole) {
      QVERIFY(dest.Left >= 0 && dest.Top >= 0 && dest.Right <= 632 && dest.Bottom <= 476);
      QCOMPARE(source.left, 0.0);
      QCOMPARE(source.top, 0.0);
      QVERIFY(source.right >= picture.width() * (1 - 1e-12));
      QVERIFY(source.bottom >= picture.height() * (1 - 1e-12));
    } else {
      QCOMPARE(s, 0.01);
      QCOMPARE(dest.Left, 0);
      QCOMPARE(dest.Right, 632);
    }
    // Centred on both axes, to a pixel.
    QVERIFY(std::abs(dest.Left - (632 - dest.Right)) <= 1);
    QVERIFY(std::abs(dest.Top - (476 - dest.Bottom)) <= 1);

    // The picture's centre stays in place while zooming from there.
    const auto centreOnScreen = [&] {
      return QPointF(picture.width() / 2.0 * window_->View.Scale - window_->View.Offset.x,
                     picture.height() / 2.0 * window_->View.Scale - window_->View.Offset.y);
    };
    const QPointF before = centreOnScreen();
    if (window_->View.CanZoomOut()) {
      Wheel(window_.get(), -120);
      QVERIFY((centreOnScreen() - before).manhattanLength() <= 1.0);
    }
  }

  // Ctrl+1 goes back to scale 1 around the anchor; both commands are in the context menu.
  void actualSizeAndTheMenu() {
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 1264, 952)));
    window_->PopMenuFit->trigger();
    QCOMPARE(window_->View.Scale, 0.5);
    QCOMPARE(window_->View.Offset, (TPoint{0, 0}));
    Key(Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(window_->View.Scale, 1.0);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
    // The picture's centre, the anchor after fitting, is still at the client's centre.
    QCOMPARE(window_->View.Offset, (TPoint{316, 238}));
    window_->PopMenuFit->trigger();
    QCOMPARE(window_->View.Scale, 0.5);
    window_->PopMenuActualSize->trigger();
    QCOMPARE(window_->View.Scale, 1.0);

    // Without a picture: nothing to fit.
    window_->SetPainter(nullptr);
    Key(Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(window_->View.Scale, 1.0);
  }

  // F11 toggles full screen, Esc leaves it; outside full screen Esc is the zoom box's key.
  void fullScreen() {
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    const QSize screen = window_->screen()->geometry().size();
    Key(Qt::Key_F11);
    QVERIFY(QTest::qWaitFor([&] { return window_->ClientWidth() == screen.width(); }));
    QVERIFY(window_->isFullScreen());
    QCOMPARE(window_->ClientHeight(), screen.height());
    QVERIFY(window_->PopMenuFullScreen->isChecked());
    QVERIFY(window_->MenuLeaveFullScreen->isEnabled());
    QCOMPARE(painter.calls.back().dest.Right, 100);  // the pass drew into the new size

    Key(Qt::Key_F11);
    QVERIFY(QTest::qWaitFor([&] { return window_->ClientWidth() == 632; }));
    QVERIFY(!window_->isFullScreen());
    QCOMPARE(window_->ClientHeight(), 476);
    QVERIFY(!window_->PopMenuFullScreen->isChecked());

    window_->PopMenuFullScreen->trigger();
    QVERIFY(window_->isFullScreen());
    QVERIFY(window_->PopMenuFullScreen->isChecked());
    Key(Qt::Key_Escape);
    QVERIFY(!window_->isFullScreen());
    QVERIFY(!window_->MenuLeaveFullScreen->isEnabled());
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));  // Esc went to the window

    // Windowed, Esc is the zoom box's: the factor stays, and the picture gets the focus.
    Key(Qt::Key_Escape);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
    QVERIFY(window_->Image1->hasFocus());
  }

  // Holding Space or the middle button, or ticking the menu item, shows the same view as a
  // painter without a dictionary draws it; letting go shows the super-resolved view again.
  void withoutTheDictionary() {
    Bitmap edges(48, 40);
    FillCoordinates(edges, 0, 0);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x)
        if (((x / 3) * 73 + (y / 3) * 151) % 7 < 3)
          std::fill_n(edges.ScanLine(y) + 4 * x, 3, uint8_t{240});
    const std::string path = Path("edges.png");
    SavePicture(edges, path);
    RecordingSRPainter painter;
    QVERIFY(painter.LoadDictionary(std::string(ZV_SOURCE_DIR) + "/data/SR.dic").Ok());
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, path));
    Type(*window_, "4\r");
    const QImage superResolved = Settled();
    QVERIFY(!superResolved.isNull());

    C_SRImagePainter plain;  // no dictionary
    QVERIFY(plain.LoadFile(path).Ok());
    plain.SetNoiseMode(painter.GetNoiseMode());
    plain.ApplyNoiseMode();
    const QImage interpolated = Expected(plain);
    QVERIFY(interpolated != superResolved);

    // Space, held with the keyboard's repeats, then let go. The repeats come marked, or, as
    // an X server may deliver them, as a release and a press that are not: neither changes
    // what is shown, and no pass runs for them.
    for (QWidget* target :
         {static_cast<QWidget*>(window_->Edit1), static_cast<QWidget*>(window_->Image1)}) {
      target->setFocus();
      SendSpace(target, QEvent::KeyPress, false);
      QVERIFY(painter.PlainInterpolation());
      QVERIFY(window_->PlainNote->isVisible());
      QCOMPARE(Settled(), interpolated);
      const std::size_t calls = painter.calls.size();
      for (int i = 0; i < 3; ++i) {
        SendSpace(target, QEvent::KeyRelease, true);
        SendSpace(target, QEvent::KeyPress, true);
        SendSpace(target, QEvent::KeyRelease, false);
        SendSpace(target, QEvent::KeyPress, false);
        SendSpace(target, QEvent::KeyRelease, false);
        SendSpace(target, QEvent::KeyPress, true);
        SendSpace(target, QEvent::KeyPress, true);  // repeats without releases
      }
      QVERIFY(!window_->SpaceReleasePending());
      QVERIFY(painter.PlainInterpolation());
      QCOMPARE(painter.calls.size(), calls);
      QCOMPARE(Settled(), interpolated);
      QCOMPARE(window_->Edit1->text(), QStringLiteral("  4.000"));  // no blank typed
      // Let go: the view without the dictionary ends once no repeat follows.
      SendSpace(target, QEvent::KeyRelease, false);
      QVERIFY(painter.PlainInterpolation());
      QVERIFY(RunUntil([&] { return !painter.PlainInterpolation(); }));
      QVERIFY(!window_->PlainNote->isVisible());
      QCOMPARE(Settled(), superResolved);
    }
    window_->Edit1->setFocus();

    // The middle button: the press still sets the anchor and drags; held, the frame stays
    // while Space comes and goes and the refinement ticks.
    QTest::mousePress(window_->Image1, Qt::MiddleButton, {}, QPoint(100, 60));
    QVERIFY(painter.PlainInterpolation());
    QCOMPARE(Settled(), interpolated);
    const std::size_t calls = painter.calls.size();
    QTest::mouseMove(window_->Image1, QPoint(100, 60));
    SendSpace(window_->Edit1, QEvent::KeyPress, false);
    SendSpace(window_->Edit1, QEvent::KeyRelease, false);
    QVERIFY(RunUntil([&] { return !window_->SpaceReleasePending(); }));
    QVERIFY(painter.PlainInterpolation());
    QCOMPARE(painter.calls.size(), calls);
    QCOMPARE(Settled(), interpolated);
    QTest::mouseRelease(window_->Image1, Qt::MiddleButton, {}, QPoint(100, 60));
    QVERIFY(!painter.PlainInterpolation());
    QCOMPARE(window_->View.Anchor, (PointD{25, 15}));

    // The menu item stays ticked until chosen again; Space meanwhile changes nothing.
    window_->PopMenuCompare->trigger();
    QVERIFY(window_->PopMenuCompare->isChecked());
    QVERIFY(painter.PlainInterpolation());
    QTest::keyClick(window_->Edit1, Qt::Key_Space);
    QVERIFY(painter.PlainInterpolation());
    QCOMPARE(Settled(), interpolated);
    window_->PopMenuCompare->trigger();
    QVERIFY(RunUntil([&] { return !painter.PlainInterpolation(); }));  // Space's release too
    QCOMPARE(Settled(), superResolved);
  }
};

QTEST_MAIN(DisplayTest)
#include "DisplayTest.moc"
