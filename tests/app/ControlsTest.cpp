// The controls on their own, without the window: which keys the zoom box offers before it
// handles them, what a receiver's answer does, and what the picture area reports.
#include "app/Controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace {

// A parent that records the keys which its child leaves unhandled.
class KeyRecorder : public QWidget {
 public:
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

}  // namespace

class ControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void zoomBoxKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("consume");   // the receiver of keyDown consumes the key
    QTest::addColumn<bool>("offered");   // keyDown was emitted
    QTest::addColumn<QString>("typed");  // keyTyped's character, if any
    QTest::addColumn<QString>("text");   // the box's text afterwards
    QTest::addColumn<bool>("reachedParent");
    QTest::newRow("Down consumed") << int(Qt::Key_Down) << true << true << ""
                                   << "12" << false;
    QTest::newRow("Up consumed") << int(Qt::Key_Up) << true << true << ""
                                 << "12" << false;
    QTest::newRow("Up left to the box") << int(Qt::Key_Up) << false << true << ""
                                        << "12" << true;
    QTest::newRow("a digit") << int(Qt::Key_3) << true << false << "3"
                             << "123" << false;
    QTest::newRow("Enter") << int(Qt::Key_Return) << true << false << "\r"
                           << "12" << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true << false << "\r"
                                  << "12" << true;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << true << false << "\b"
                               << "1" << false;
    QTest::newRow("Delete types nothing") << int(Qt::Key_Delete) << true << false << ""
                                          << "12" << false;
    QTest::newRow("Left types nothing") << int(Qt::Key_Left) << true << false << ""
                                        << "12" << false;
  }
  void zoomBoxKeys() {
    QFETCH(int, key);
    QFETCH(bool, consume);
    KeyRecorder parent;
    auto* box = new TZoomBox(&parent);
    box->setText(QStringLiteral("12"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    bool offered = false;
    connect(box, &TZoomBox::keyDown, box, [&](int& down) {
      QCOMPARE(down, key);
      offered = true;
      if (consume)
        down = 0;
    });
    QString typed;
    QString textWhenTyped;
    connect(box, &TZoomBox::keyTyped, box, [&](QChar ch) {
      typed += ch;
      textWhenTyped = box->text();
    });
    // Through the application as the system delivers it: a key the box leaves unhandled
    // goes on to its parent.
    QTest::keyClick(box, Qt::Key(key));

    QTEST(offered, "offered");
    QTEST(typed, "typed");
    QTEST(box->text(), "text");
    QTEST(!parent.keys.isEmpty(), "reachedParent");
    if (!typed.isEmpty())
      QCOMPARE(textWhenTyped, QStringLiteral("12"));  // reported before the box inserts it
  }

  // Only the shortcuts left to the window pass the box by; its own keep working.
  void zoomBoxLeavesChosenShortcutsToTheWindow() {
    TZoomBox box(nullptr);
    box.LeaveShortcutsToWindow({QKeySequence(Qt::CTRL | Qt::Key_C)});
    QKeyEvent copy(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&box, &copy);
    QVERIFY(!copy.isAccepted());
    QKeyEvent selectAll(QEvent::ShortcutOverride, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(&box, &selectAll);
    QVERIFY(selectAll.isAccepted());  // the box claims its own editing key
  }

  // Every button drags; only the right one asks for the menu, after the release, and only when
  // it did not move the platform's drag distance on the way (a drag that panned opens none).
  void pictureAreaReportsTheMouse_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<bool>("menu");
    const int far = QApplication::startDragDistance();
    QTest::newRow("left, dragged") << Qt::LeftButton << QPoint(40, 45) << false;
    QTest::newRow("right, dragged") << Qt::RightButton << QPoint(40, 45) << false;
    QTest::newRow("right, dragged just far enough")
        << Qt::RightButton << QPoint(50 + far, 50) << false;
    QTest::newRow("right, a pixel of jitter") << Qt::RightButton << QPoint(51, 50) << true;
    QTest::newRow("right, not moved") << Qt::RightButton << QPoint(50, 50) << true;
  }
  void pictureAreaReportsTheMouse() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, to);
    QFETCH(bool, menu);
    TImage image(nullptr);
    image.resize(200, 100);
    image.show();
    QVERIFY(QTest::qWaitForWindowExposed(&image));
    QList<QString> events;
    bool pressed = false;
    connect(&image, &TImage::mousePressed, &image, [&](int32_t x, int32_t y) {
      pressed = true;
      events << QString::asprintf("press %d %d", x, y);
    });
    // Moves without a button are reported too; only those of the drag are listed here.
    connect(&image, &TImage::mouseMoved, &image, [&](int32_t x, int32_t y) {
      if (pressed)
        events << QString::asprintf("move %d %d", x, y);
    });
    connect(&image, &TImage::mouseReleased, &image, [&] {
      pressed = false;
      events << QStringLiteral("release");
    });
    connect(&image, &TImage::contextMenuRequested, &image,
            [&](QPoint at) { events << (at == image.mapToGlobal(to) ? "menu" : "bad"); });
    QTest::mouseMove(&image, QPoint(50, 50));
    QTest::mousePress(&image, button, {}, QPoint(50, 50));
    if (to != QPoint(50, 50))
      QTest::mouseMove(&image, to);
    QTest::mouseRelease(&image, button, {}, to);
    QList<QString> expected = {"press 50 50"};
    if (to != QPoint(50, 50))
      expected << QString::asprintf("move %d %d", to.x(), to.y());
    expected << "release";
    if (menu)
      expected << "menu";
    QCOMPARE(events, expected);
  }
};

QTEST_MAIN(ControlsTest)
#include "ControlsTest.moc"
