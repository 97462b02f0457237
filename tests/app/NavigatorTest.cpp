// The navigator (Ctrl+N), the two options that change how pictures open and zoom ("Fit new
// pictures to the window", "Zoom at the pointer"), and the preferences dialog, through real
// keys, clicks and wheel turns.
#include "tests/app/ViewerFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

class NavigatorTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  RecordingPainter painter_;

  // The picture point at the client's centre.
  PointD Centre() const {
    return window_->View.PictureAt(window_->ClientWidth() / 2, window_->ClientHeight() / 2);
  }
  // The picture point that the navigator's pixel at `at` stands for.
  PointD PointOfNavigator(QPoint at, QSize picture) const {
    const QRect inner = window_->Navigator->rect().adjusted(2, 2, -2, -2);
    return {(at.x() - inner.left()) * double(picture.width()) / inner.width(),
            (at.y() - inner.top()) * double(picture.height()) / inner.height()};
  }

 private slots:
  void init() {
    QVERIFY(BeginSession());
    window_->SetPainter(&painter_);
  }
  void cleanup() {
    if (window_)
      window_->SetPainter(nullptr);
    EndSession();
  }

  // Only while the picture does not fit; it frames the part in view, and a click or a drag in
  // it brings that part to the window's centre with preview passes.
  void navigator() {
    const QSize picture(1200, 900);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "big.png", picture.width(), picture.height())));
    QVERIFY(!window_->Navigator->isVisible());  // the option is off
    Key(Qt::Key_N, Qt::ControlModifier);
    QVERIFY(window_->Options.navigator);
    QVERIFY(window_->PopMenuNavigator->isChecked());
    QVERIFY(window_->Navigator->isVisible());
    const QRect place = window_->Navigator->geometry();
    QVERIFY(window_->rect().contains(place));
    QVERIFY(place.right() > window_->width() - 40 && place.bottom() > window_->height() - 40);
    QVERIFY(place.width() <= TNavigator::kSide + 4 && place.height() <= TNavigator::kSide + 4);
    const QRectF part = window_->Navigator->VisiblePart();
    QCOMPARE(part.topLeft(), QPointF(0, 0));
    QVERIFY(std::abs(part.width() - 632.0 / 1200) < 1e-9);
    QVERIFY(std::abs(part.height() - 476.0 / 900) < 1e-9);

    // A click: the point under it comes to the centre, as a preview.
    painter_.calls.clear();
    const QPoint click(place.width() * 3 / 4, place.height() / 3);
    QTest::mouseClick(window_->Navigator, Qt::LeftButton, {}, click);
    const PointD wanted = PointOfNavigator(click, picture);
    QVERIFY(std::abs(Centre().x - wanted.x) <= 1 && std::abs(Centre().y - wanted.y) <= 1);
    QVERIFY(std::abs(window_->View.Anchor.x - wanted.x) < 1e-9);
    QVERIFY(std::abs(window_->View.Anchor.y - wanted.y) < 1e-9);
    QVERIFY(!painter_.calls.empty() && !painter_.calls.back().full);
    QVERIFY(!window_->View.Dragging);
    QVERIFY(window_->Navigator->VisiblePart().left() > 0);

    // A drag: the view follows, at 16x as at 1x.
    Type(*window_, "16\r");
    QVERIFY(window_->Navigator->VisiblePart().width() < 0.05);
    const QPoint from(5, 5), to(place.width() - 10, place.height() - 10);
    QTest::mousePress(window_->Navigator, Qt::LeftButton, {}, from);
    QTest::mouseMove(window_->Navigator, to);
    const PointD dragged = PointOfNavigator(to, picture);
    QVERIFY(std::abs(Centre().x - dragged.x) <= 1 && std::abs(Centre().y - dragged.y) <= 1);
    QTest::mouseRelease(window_->Navigator, Qt::LeftButton, {}, to);
    QTest::mouseMove(window_->Navigator, from);  // released: no more moving
    QVERIFY(std::abs(Centre().x - dragged.x) <= 1);

    // The whole picture in view: no navigator; Ctrl+N turns it off.
    Key(Qt::Key_0, Qt::ControlModifier);
    QVERIFY(!window_->Navigator->isVisible());
    Key(Qt::Key_1, Qt::ControlModifier);
    QVERIFY(window_->Navigator->isVisible());
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "small.png", 300, 200)));
    QVERIFY(!window_->Navigator->isVisible());
    QVERIFY(OpenAndWait(*window_, Path("big.png")));
    QVERIFY(window_->Navigator->isVisible());
    // Without a painter there is nothing to overview.
    window_->SetPainter(nullptr);
    QVERIFY(!window_->Navigator->isVisible());
    window_->SetPainter(&painter_);
    QVERIFY(window_->Navigator->isVisible());
    Key(Qt::Key_N, Qt::ControlModifier);
    QVERIFY(!window_->Options.navigator);
    QVERIFY(!window_->Navigator->isVisible());
  }

  // "Fit new pictures to the window": pictures larger than the window open fitted, smaller
  // ones at scale 1; off, every picture opens at scale 1.
  void fitNewPictures() {
    const std::string big = WriteCoordinatePicture(*dir_, "big.png", 1264, 500);
    const std::string small = WriteCoordinatePicture(*dir_, "small.png", 300, 200);
    QVERIFY(OpenAndWait(*window_, big));
    QCOMPARE(window_->View.Scale, 1.0);
    QVERIFY(
        ChooseFromContextMenu(*window_, window_->PopMenuOptions, window_->PopMenuFitNewPictures));
    QVERIFY(window_->Options.fitNewPictures);
    QVERIFY(OpenAndWait(*window_, big));
    QCOMPARE(window_->View.Scale, 0.5);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  0.500"));
    QVERIFY(!painter_.calls.empty() && painter_.calls.back().source.right == 1264);
    QVERIFY(OpenAndWait(*window_, small));
    QCOMPARE(window_->View.Scale, 1.0);
    QCOMPARE(window_->View.Offset, (TPoint{0, 0}));
    QGuiApplication::clipboard()->setImage(QtImage(CoordinatePicture(1264, 500)));
    Key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(window_->View.Scale, 0.5);
    QVERIFY(
        ChooseFromContextMenu(*window_, window_->PopMenuOptions, window_->PopMenuFitNewPictures));
    QVERIFY(!window_->Options.fitNewPictures);
    QVERIFY(OpenAndWait(*window_, big));
    QCOMPARE(window_->View.Scale, 1.0);
  }

  // "Zoom at the pointer": the picture point under the pointer stays there, whether or not it
  // is on the picture; off, the wheel zooms around the anchor.
  void zoomAtThePointer_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<QPoint>("pointer");
    QTest::newRow("off") << false << QPoint(200, 100);
    QTest::newRow("on the picture") << true << QPoint(200, 100);
    QTest::newRow("off the picture") << true << QPoint(600, 450);
  }
  void zoomAtThePointer() {
    QFETCH(bool, option);
    QFETCH(QPoint, pointer);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 400, 300)));
    if (option)
      QVERIFY(
          ChooseFromContextMenu(*window_, window_->PopMenuOptions, window_->PopMenuZoomAtPointer));
    QCOMPARE(window_->Options.zoomAtPointer, option);
    window_->View.Anchor = {0, 0};  // where the menu's right-click pressed
    const PointD before = window_->View.PictureAt(pointer.x(), pointer.y());
    for (int notch = 0; notch < 6; ++notch)
      QVERIFY(Wheel(window_->Image1, 120, pointer));
    QVERIFY(window_->View.Scale > 2);
    const PointD after = window_->View.PictureAt(pointer.x(), pointer.y());
    if (option) {
      // Up to the whole pixels of the offset, at the new scale.
      QVERIFY(std::abs(after.x - before.x) * window_->View.Scale <= 3);
      QVERIFY(std::abs(after.y - before.y) * window_->View.Scale <= 3);
    } else {
      QCOMPARE(window_->View.Offset, (TPoint{0, 0}));  // the top-left corner kept
    }
  }

  // The dialog edits the threads, the tile memory and the options; OK applies them at once,
  // Cancel nothing.
  void preferences() {
    RecordingSRPainter painter;
    PainterScope scope(*window_, &painter_);
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteSmoothPicture(*dir_, "p.png", 64, 48)));
    for (const bool accept : {false, true}) {
      window_->PopMenuPreferences->trigger();
      auto* dialog = window_->findChild<QDialog*>(QStringLiteral("PreferencesDialog"));
      QVERIFY(dialog != nullptr);
      QVERIFY(QTest::qWaitForWindowExposed(dialog));
      auto* threads = dialog->findChild<QSpinBox*>(QStringLiteral("Threads"));
      auto* memory = dialog->findChild<QSpinBox*>(QStringLiteral("TileMemory"));
      QCOMPARE(memory->value(), 1024);
      QCOMPARE(threads->value(), 0);
      threads->setFocus();
      QTest::keyClick(threads, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(threads, QStringLiteral("3"));
      memory->setFocus();
      QTest::keyClick(memory, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(memory, QStringLiteral("512"));
      for (const char* name : {"StatusLine", "ZoomAtPointer"}) {
        auto* box = dialog->findChild<QCheckBox*>(QLatin1String(name));
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
      }
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QTest::mouseClick(buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                        Qt::LeftButton);
      QTRY_VERIFY(window_->findChild<QDialog*>(QStringLiteral("PreferencesDialog")) == nullptr);
      if (!accept) {
        QCOMPARE(window_->WorkerThreads(), WorkerPool::HardwareThreads());
        QCOMPARE(window_->Options, ViewerOptions{});
      }
    }
    QCOMPARE(window_->WorkerThreads(), 3);
    QCOMPARE(window_->TileMemoryCap, int64_t{512} << 20);
    QCOMPARE(painter.TileMemoryCap(), int64_t{512} << 20);
    QVERIFY(painter.tilePool.Cap() <= int64_t{512} << 20);
    QVERIFY(window_->Options.statusLine && window_->Options.zoomAtPointer);
    QVERIFY(!window_->Options.navigator && !window_->Options.fitNewPictures);
    QVERIFY(window_->StatusLine->isVisible());
    QVERIFY(window_->PopMenuZoomAtPointer->isChecked());
    QVERIFY(RunUntil([&] { return !window_->RefinePending && !window_->Refining(); }));
    QVERIFY(messages_->texts.empty());
  }
};

QTEST_MAIN(NavigatorTest)
#include "NavigatorTest.moc"
