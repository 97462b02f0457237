// Zooming by wheel, arrow keys and typed factors around the anchor, and panning by dragging,
// all through real events on the window.
#include "tests/app/ViewerFixture.h"

#include <QLabel>
#include <QLocale>
#include <QMenu>

Q_DECLARE_METATYPE(TPoint)

class ViewportTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  std::unique_ptr<RecordingPainter> painter_;

 private slots:
  // A 400 x 300 picture in a fresh window.
  void init() {
    QVERIFY(BeginSession());
    painter_ = std::make_unique<RecordingPainter>();
    window_->SetPainter(painter_.get());
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 400, 300)));
    painter_->calls.clear();
  }
  void cleanup() {
    EndSession();
    painter_.reset();
    QLocale::setDefault(QLocale::system());
  }

  void wheel_data() {
    QTest::addColumn<QString>("typed");  // factor typed and entered first, if any
    QTest::addColumn<QPoint>("press");   // client point pressed first, if not null
    QTest::addColumn<int>("delta");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("box");
    QTest::addColumn<TPoint>("offset");
    QTest::addColumn<bool>("handled");
    QTest::newRow("up from 1 keeps the top-left corner")
        << "" << QPoint() << 120 << 1.125 << "  1.125" << TPoint{0, 0} << true;
    QTest::newRow("up around a pressed point, halves to even")
        << "" << QPoint(100, 50) << 120 << 1.125 << "  1.125" << TPoint{12, 6} << true;
    QTest::newRow("down from 1") << "" << QPoint() << -120 << 0.875 << "  0.875" << TPoint{0, 0}
                                 << true;
    QTest::newRow("typed 95, up") << "95" << QPoint() << 120 << 100.0 << "100.000" << TPoint{0, 0}
                                  << true;
    QTest::newRow("typed 100, down")
        << "100" << QPoint() << -120 << 90.0 << " 90.000" << TPoint{0, 0} << true;
    QTest::newRow("typed 0.015, down")
        << "0.015" << QPoint() << -120 << 0.01 << "  0.010" << TPoint{0, 0} << true;
    QTest::newRow("typed 2.2, up steps to the next ladder entry")
        << "2.2" << QPoint() << 120 << 2.25 << "  2.250" << TPoint{0, 0} << true;
    QTest::newRow("at 100, up is not handled")
        << "100" << QPoint() << 120 << 100.0 << "100.000" << TPoint{0, 0} << false;
    QTest::newRow("at 0.01, down is not handled")
        << "0.01" << QPoint() << -120 << 0.01 << "  0.010" << TPoint{0, 0} << false;
    QTest::newRow("two half notches make one step")
        << "" << QPoint() << 60 << 1.125 << "  1.125" << TPoint{0, 0} << true;
  }
  void wheel() {
    QFETCH(QString, typed);
    QFETCH(QPoint, press);
    QFETCH(int, delta);
    if (!typed.isEmpty())
      Type(*window_, typed + "\r");
    if (!press.isNull()) {
      QTest::mousePress(window_->Image1, Qt::LeftButton, {}, press);
      QTest::mouseRelease(window_->Image1, Qt::LeftButton, {}, press);
    }
    painter_->calls.clear();
    // Over the picture, over the zoom box and over the "x": the window takes the wheel.
    bool handled = Wheel(window_->Image1, delta);
    if (std::abs(delta) < 120) {
      QVERIFY2(!handled, "half a notch does not zoom yet");
      handled = Wheel(window_->Edit1, delta, QPoint(5, 5));
    }
    QTEST(window_->View.Scale, "scale");
    QTEST(window_->Edit1->text(), "box");
    QTEST(window_->View.Offset, "offset");
    QTEST(handled, "handled");
    // A zoom step answers with one preview pass and leaves the full pass to the timer.
    QCOMPARE(painter_->Previews(), handled ? 1 : 0);
    QCOMPARE(painter_->FullPasses(), 0);
  }

  void wheelOverThePanelZooms() {
    QVERIFY(Wheel(window_->Panel1, 120, QPoint(5, 5)));
    QCOMPARE(window_->View.Scale, 1.125);
  }

  void arrowKeys() {
    QTest::keyClick(window_->Edit1, Qt::Key_Up);
    QCOMPARE(window_->View.Scale, 1.125);
    QTest::keyClick(window_->Edit1, Qt::Key_Down);
    QTest::keyClick(window_->Edit1, Qt::Key_Down);
    QCOMPARE(window_->View.Scale, 0.875);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  0.875"));
    QCOMPARE(painter_->Previews(), 3);

    // At the lowest scale Down does nothing; the key is consumed either way.
    Type(*window_, "0.01\r");
    window_->Edit1->setCursorPosition(3);
    painter_->calls.clear();
    QTest::keyClick(window_->Edit1, Qt::Key_Down);
    QCOMPARE(window_->View.Scale, 0.01);
    QCOMPARE(painter_->Previews(), 0);
    QCOMPARE(window_->Edit1->cursorPosition(), 3);

    // Arrow keys rewrite the box without touching the clear-on-key state: the next typed
    // character still replaces the whole text.
    QTest::keyClick(window_->Edit1, Qt::Key_Up);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  0.020"));
    Type(*window_, "3");
    QCOMPARE(window_->Edit1->text(), QStringLiteral("3"));
  }

  void typing_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("message");
    QTest::newRow("first key empties the box") << "2" << 1.0 << "2"
                                               << "";
    QTest::newRow("factor entered") << "2\r" << 2.0 << "  2.000"
                                    << "";
    QTest::newRow("blanks around the number") << " 2.5 \r" << 2.5 << "  2.500"
                                              << "";
    QTest::newRow("exponent") << "1e1\r" << 10.0 << " 10.000"
                              << "";
    QTest::newRow("out of range keeps the text") << "250\r" << 1.0 << "250"
                                                 << "";
    QTest::newRow("out of range, then a key empties the box") << "250\r7" << 1.0 << "7"
                                                              << "";
    QTest::newRow("second factor") << "2\r3\r" << 3.0 << "  3.000"
                                   << "";
    QTest::newRow("not a number") << "abc\r" << 1.0 << "abc"
                                  << "'abc' is not a valid floating point value.";
    QTest::newRow("empty") << "x\b\r" << 1.0 << ""
                           << "'' is not a valid floating point value.";
    QTest::newRow("group separator") << "1,000\r" << 1.0 << "1,000"
                                     << "'1,000' is not a valid floating point value.";
    QTest::newRow("nan is no scale") << "nan\r" << 1.0 << "nan"
                                     << "'nan' is not a valid floating point value.";
    QTest::newRow("infinity is no scale") << "inf\r" << 1.0 << "inf"
                                          << "'inf' is not a valid floating point value.";
  }
  void typing() {
    QFETCH(QString, keys);
    QFETCH(QString, message);
    QTest::mousePress(window_->Image1, Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseRelease(window_->Image1, Qt::LeftButton, {}, QPoint(40, 20));
    for (QChar ch : keys) {
      if (ch == QChar('\b'))
        QTest::keyClick(window_->Edit1, Qt::Key_Backspace);
      else
        Type(*window_, QString(ch));
    }
    QTEST(window_->View.Scale, "scale");
    QTEST(window_->Edit1->text(), "box");
    if (message.isEmpty()) {
      QVERIFY(messages_->texts.empty());
    } else {
      QCOMPARE(messages_->texts, std::vector<std::string>{message.toStdString()});
      QCOMPARE(window_->View.Offset, (TPoint{0, 0}));  // nothing changed
    }
    if (window_->View.Scale != 1.0) {
      // The anchor, the pressed point, stays where it was on the screen.
      QVERIFY(std::abs(window_->View.Anchor.x * window_->View.Scale - window_->View.Offset.x -
                       40) <= 0.5);
      QVERIFY(std::abs(window_->View.Anchor.y * window_->View.Scale - window_->View.Offset.y -
                       20) <= 0.5);
    }
  }

  // An Enter that sets no scale still runs the preview pass, and the next key empties the box.
  void enterAlwaysRunsAPreview() {
    Type(*window_, "250\r");
    QCOMPARE(painter_->Previews(), 1);
    Type(*window_, "abc\r");
    QCOMPARE(painter_->Previews(), 1);  // the conversion failed before the pass
  }

  void factorInTheUsersLocale() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Type(*window_, "2,5\r");
    QCOMPARE(window_->View.Scale, 2.5);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  2.500"));  // shown with a full stop
    // The shown text itself is not a number in this locale, nor a thousand.
    QTest::keyClick(window_->Edit1, Qt::Key_Return);
    QCOMPARE(window_->View.Scale, 2.5);
    QCOMPARE(messages_->texts,
             std::vector<std::string>{"'  2.500' is not a valid floating point value."});
  }

  // Typing goes through the clipboard-free keys only: Ctrl+C and Ctrl+V in the zoom box
  // reach the window, not the box.
  void zoomBoxLeavesCopyAndPasteToTheWindow() {
    QApplication::clipboard()->setText(QStringLiteral("9"));
    QTest::keyClick(window_->Edit1, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(messages_->texts,
             std::vector<std::string>{"The clipboard holds no picture."});  // the window's paste
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
    QTest::keyClick(window_->Edit1, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(!QApplication::clipboard()->image().isNull());  // the window's copy
  }

  void drag() {
    QTest::mousePress(window_->Image1, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(window_->View.Dragging);
    QCOMPARE(painter_->calls.size(), size_t{0});  // a press alone renders nothing
    QTest::mouseMove(window_->Image1, QPoint(25, 15));
    QTest::mouseMove(window_->Image1, QPoint(25, 15));  // no change, no pass
    QTest::mouseMove(window_->Image1, QPoint(40, 20));
    QTest::mouseRelease(window_->Image1, Qt::LeftButton, {}, QPoint(40, 20));
    QVERIFY(!window_->View.Dragging);
    QCOMPARE(window_->View.Offset, (TPoint{-30, -10}));
    QCOMPARE(painter_->Previews(), 2);
    QCOMPARE(painter_->FullPasses(), 0);
    // The picture moved 30 right and 10 down.
    const QImage& shown = QtImage(window_->Image1->Picture);
    QCOMPARE(PixelOf(shown, 30, 10), CoordinateColor(0, 0));
    QCOMPARE(PixelOf(shown, 29, 10), window_->FormColor);
    QCOMPARE(PixelOf(shown, 429, 309), CoordinateColor(399, 299));

    // Moves without a pressed button do not drag.
    QTest::mouseMove(window_->Image1, QPoint(100, 100));
    QCOMPARE(window_->View.Offset, (TPoint{-30, -10}));
  }

  // The right button drags like the others; a drag opens no menu, a click opens it on release.
  void rightButtonDragsWithoutTheMenu() {
    QTest::mousePress(window_->Image1, Qt::RightButton, {}, QPoint(50, 50));
    QTest::mouseMove(window_->Image1, QPoint(40, 45));
    QTest::mouseRelease(window_->Image1, Qt::RightButton, {}, QPoint(40, 45));
    QCOMPARE(window_->View.Offset, (TPoint{10, 5}));
    QVERIFY(!window_->View.Dragging);
    QVERIFY(!window_->PopupMenu1->isVisible());  // popup() would have shown it at once

    QTest::mouseClick(window_->Image1, Qt::RightButton, {}, QPoint(40, 45));
    QVERIFY(window_->PopupMenu1->isVisible());
    QCOMPARE(window_->View.Offset, (TPoint{10, 5}));
    window_->PopupMenu1->close();
  }

  void anchorIsClampedToThePicture_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("inside") << "" << QPoint(100, 50) << 100.0 << 50.0;
    QTest::newRow("right of the picture") << "" << QPoint(500, 100) << 400.0 << 100.0;
    QTest::newRow("below the picture") << "" << QPoint(100, 400) << 100.0 << 300.0;
    QTest::newRow("at scale 2") << "2" << QPoint(100, 50) << 50.0 << 25.0;
    QTest::newRow("at scale 0.5, right and below") << "0.5" << QPoint(300, 400) << 400.0 << 300.0;
  }
  void anchorIsClampedToThePicture() {
    QFETCH(QString, typed);
    QFETCH(QPoint, press);
    if (!typed.isEmpty())
      Type(*window_, typed + "\r");
    QTest::mousePress(window_->Image1, Qt::LeftButton, {}, press);
    QTest::mouseRelease(window_->Image1, Qt::LeftButton, {}, press);
    QTEST(window_->View.Anchor.x, "x");
    QTEST(window_->View.Anchor.y, "y");
  }

  // A picture dragged left of the window: a press left of it clamps the anchor to its left edge.
  void anchorClampedAtTheLeftEdge() {
    QTest::mousePress(window_->Image1, Qt::LeftButton, {}, QPoint(20, 20));
    QTest::mouseMove(window_->Image1, QPoint(120, 20));
    QTest::mouseRelease(window_->Image1, Qt::LeftButton, {}, QPoint(120, 20));
    QTest::mousePress(window_->Image1, Qt::LeftButton, {}, QPoint(50, 20));
    QCOMPARE(window_->View.Anchor, (PointD{0, 20}));
  }
};

QTEST_MAIN(ViewportTest)
#include "ViewportTest.moc"
