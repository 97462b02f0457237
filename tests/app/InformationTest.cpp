// What the window tells, through real keys and the pointer: the status line (Ctrl+I) with the
// file's place in its folder, the size, the zoom, the quality and dictionary with the mark of
// the drawings' chain, the refinement and the pixel under the pointer from 4x; the sheet of keys
// (F1); a typed factor out of range, which turns the zoom box red until the next key; and Esc in
// the zoom box.
#include "tests/app/ViewerFixture.h"

#include <QAction>
#include <QDialog>
#include <QLabel>

class InformationTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  QString Status() const { return window_->StatusLine->text(); }
  QColor BoxColour() const { return window_->Edit1->palette().color(QPalette::Base); }

 private slots:
  void init() { QVERIFY(BeginSession()); }
  void cleanup() { EndSession(); }

  void statusLine() {
    WriteCoordinatePicture(*dir_, "1.png", 20, 10);
    const std::string path = WriteCoordinatePicture(*dir_, "2.png", 400, 300);
    WriteCoordinatePicture(*dir_, "10.png", 20, 10);
    RecordingPainter painter;
    PainterScope scope(*window_, nullptr);
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(!window_->StatusLine->isVisible());

    Key(Qt::Key_I, Qt::ControlModifier);
    QVERIFY(window_->Options.statusLine);
    QVERIFY(window_->PopMenuStatusLine->isChecked());
    QVERIFY(window_->StatusLine->isVisible());
    QCOMPARE(window_->StatusLine->geometry().bottom(), window_->height() - 1);
    QVERIFY(Status().startsWith(QStringLiteral("2 / 3  2.png")));
    QVERIFY(Status().contains(QStringLiteral("400 x 300")));
    QVERIFY(Status().contains(QStringLiteral("100%")));
    QVERIFY(!Status().contains(QStringLiteral("pixel")));

    // The zoom as the wheel changes it, the pixel under the pointer from 4x on.
    Wheel(window_.get(), 120);
    QVERIFY(Status().contains(QStringLiteral("112.5%")));
    Type(*window_, "4\r");
    QVERIFY(Status().contains(QStringLiteral("400%")));
    QTest::mouseMove(window_->Image1, QPoint(13, 9));
    QVERIFY2(Status().contains(QString::asprintf("pixel 3, 2  #%06X", CoordinateColor(3, 2))),
             qPrintable(Status()));
    QTest::mouseMove(window_->Image1, QPoint(401, 9));
    QVERIFY(Status().contains(QString::asprintf("pixel 100, 2  #%06X", CoordinateColor(100, 2))));
    QTest::mouseMove(window_->Image1, QPoint(631, 475));  // beyond the picture: no pixel
    QVERIFY(!Status().contains(QStringLiteral("pixel")));
    QTest::mouseMove(window_->Image1, QPoint(13, 9));
    Type(*window_, "3.5\r");
    QVERIFY(Status().contains(QStringLiteral("350%")));
    QVERIFY(!Status().contains(QStringLiteral("pixel")));

    // A paste has no name; Ctrl+I again hides the line.
    QGuiApplication::clipboard()->setImage(QtImage(CoordinatePicture(30, 20)));
    Key(Qt::Key_V, Qt::ControlModifier);
    QVERIFY(Status().startsWith(QStringLiteral("pasted picture")));
    QVERIFY(Status().contains(QStringLiteral("30 x 20")));
    Key(Qt::Key_I, Qt::ControlModifier);
    QVERIFY(!window_->Options.statusLine);
    QVERIFY(!window_->StatusLine->isVisible());
    QVERIFY(!window_->PopMenuStatusLine->isChecked());
  }

  // With the super-resolution painter: the quality and the dictionary, and the refinement from
  // the preview to the sharp picture.
  void statusLineOfTheRefinement() {
    RecordingSRPainter painter;
    QVERIFY(painter.LoadDictionary(std::string(ZV_SOURCE_DIR) + "/data/SR.dic").Ok());
    PainterScope scope(*window_, nullptr);
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteSmoothPicture(*dir_, "smooth.png", 120, 90)));
    Key(Qt::Key_I, Qt::ControlModifier);
    QVERIFY(RunUntil([&] { return !window_->RefinePending && !window_->Refining(); }));
    QVERIFY2(Status().contains(QStringLiteral("Normal, SR.dic")), qPrintable(Status()));
    QVERIFY(Status().contains(QStringLiteral("sharp")));
    Type(*window_, "8\r");
    QVERIFY(Status().contains(QStringLiteral("refining")));
    QVERIFY(RunUntil([&] { return !window_->RefinePending && !window_->Refining(); }));
    QVERIFY(Status().contains(QStringLiteral("sharp")));
    QVERIFY(!Status().contains(QStringLiteral("refining")));
    QTest::keyPress(window_->Edit1, Qt::Key_Space);
    QVERIFY(Status().contains(QStringLiteral("without the dictionary")));
    QTest::keyRelease(window_->Edit1, Qt::Key_Space);
  }

  // A picture of flat colours is drawn in either quality by the dictionary's drawings' chain,
  // which the line marks; a photo-like picture keeps the dictionary's own chain.
  void statusLineOfTheDrawingsChain() {
    RecordingSRPainter painter;
    const LoadResult loaded = painter.LoadDictionary(std::string(ZV_SOURCE_DIR) + "/data/Fast.dic");
    QVERIFY(loaded.Ok());
    QVERIFY2(loaded.warning.empty(), loaded.warning.c_str());  // every file of its chain read
    QVERIFY(painter.HasDrawingsChain());
    PainterScope scope(*window_, nullptr);
    window_->SetPainter(&painter);
    Bitmap drawing(120, 90);  // black bars on white
    for (int32_t y = 0; y < 90; ++y) {
      uint8_t* row = drawing.ScanLine(y);
      for (int32_t x = 0; x < 120; ++x)
        std::fill_n(row + 4 * x, 3, static_cast<uint8_t>(x % 20 < 4 || y % 30 < 6 ? 0 : 255));
    }
    const std::string drawingPath = dir_->filePath(QStringLiteral("bars.png")).toStdString();
    SavePicture(drawing, drawingPath);
    WriteSmoothPicture(*dir_, "smooth.png", 120, 90);
    const auto sharp = [&] {
      return RunUntil([&] { return !window_->RefinePending && !window_->Refining(); });
    };
    QVERIFY(OpenAndWait(*window_, drawingPath));
    Key(Qt::Key_I, Qt::ControlModifier);
    QVERIFY(sharp());
    QVERIFY2(Status().contains(QStringLiteral("Normal, Fast.dic, drawing")), qPrintable(Status()));
    window_->MenuQuality_Best->trigger();
    QVERIFY(sharp());
    QVERIFY2(Status().contains(QStringLiteral("Best, Fast.dic, drawing")), qPrintable(Status()));
    window_->MenuQuality_Normal->trigger();
    QVERIFY(Status().contains(QStringLiteral("Normal, Fast.dic, drawing")));
    Key(Qt::Key_PageDown);  // on to the next picture of the folder: a smooth one
    QVERIFY(sharp());
    QVERIFY2(Status().contains(QStringLiteral("smooth.png")), qPrintable(Status()));
    QVERIFY(Status().contains(QStringLiteral("Normal, Fast.dic")));
    QVERIFY(!Status().contains(QStringLiteral("drawing")));
  }

  // F1 lists every key of the window's commands with what it does, commands added later too,
  // and closes again with F1.
  void keysSheet() {
    auto* popupItem = new QAction(QStringLiteral("Added later"), window_.get());
    auto* menuItem = new QAction(QStringLiteral("Added later"), window_.get());
    bool added = false;
    window_->AddCommand(popupItem, menuItem, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J),
                        [&] { added = true; });
    Key(Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(added);
    Key(Qt::Key_F1);
    QVERIFY(window_->KeysSheet != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(window_->KeysSheet));
    const QString sheet =
        window_->KeysSheet->findChild<QLabel*>(QStringLiteral("KeysText"))->text();
    int keys = 0;
    for (const QAction* item : window_->actions()) {
      if (item->shortcut().isEmpty())
        continue;
      ++keys;
      const QString row =
          QStringLiteral("<b>%1</b></td><td>%2")
              .arg(item->shortcut().toString(QKeySequence::NativeText).toHtmlEscaped(),
                   item->text().toHtmlEscaped());
      QVERIFY2(sheet.contains(row), qPrintable(row));
    }
    QVERIFY(keys >= 16);
    for (const char* mouse : {"Mouse wheel", "Right-click", "Space or middle button", "navigator"})
      QVERIFY2(sheet.contains(QLatin1String(mouse)), mouse);
    window_->KeysSheet->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_->KeysSheet));
    QTest::keyClick(window_->KeysSheet, Qt::Key_F1);
    QTRY_VERIFY(window_->KeysSheet == nullptr);
    // From the context menu too.
    window_->PopMenuKeys->trigger();
    QVERIFY(window_->KeysSheet != nullptr);
    window_->PopMenuKeys->trigger();
    QTRY_VERIFY(window_->KeysSheet == nullptr);
  }

  // A factor out of range changes nothing, as always, but the box turns red with the range in
  // its tooltip, through full passes too, until the next key.
  void factorOutOfRange_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("refused");
    QTest::newRow("above the highest") << "200" << true;
    QTest::newRow("below the lowest") << "0.001" << true;
    QTest::newRow("the highest itself") << "100" << false;
    QTest::newRow("the lowest itself") << "0.01" << false;
  }
  void factorOutOfRange() {
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    RecordingPainter painter;
    PainterScope scope(*window_, nullptr);
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    Type(*window_, "2\r");
    const TPoint offset = window_->View.Offset;
    Type(*window_, typed + "\r");
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));  // its full pass has run
    if (!refused) {
      QCOMPARE(window_->View.Scale, typed.toDouble());
      QCOMPARE(BoxColour(), QColor(0x80, 0x80, 0x80));
      QVERIFY(window_->Edit1->toolTip().isEmpty());
      return;
    }
    QCOMPARE(window_->View.Scale, 2.0);
    QCOMPARE(window_->View.Offset, offset);
    QCOMPARE(window_->Edit1->text(), typed);
    QCOMPARE(BoxColour(), ToQColor(kZoomBoxRefused));
    QVERIFY(window_->Edit1->toolTip().contains(QStringLiteral("from 0.01 to 100")));
    QTest::keyClick(window_->Edit1, Qt::Key_5);
    QCOMPARE(BoxColour(), QColor(0x80, 0x80, 0x80));
    QVERIFY(window_->Edit1->toolTip().isEmpty());
    QCOMPARE(window_->Edit1->text(), QStringLiteral("5"));
  }

  // Esc outside full screen: the box shows the factor again, whatever was typed, and the picture
  // has the focus; typing a factor there goes to the box.
  void escapeInTheZoomBox() {
    RecordingPainter painter;
    PainterScope scope(*window_, nullptr);
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    Type(*window_, "2\r25");
    QCOMPARE(window_->Edit1->text(), QStringLiteral("25"));
    Key(Qt::Key_Escape);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  2.000"));
    QCOMPARE(window_->View.Scale, 2.0);
    QVERIFY(window_->Image1->hasFocus());
    QVERIFY(messages_->texts.empty());
    QTest::keyClicks(window_->Image1, QStringLiteral("3"));
    QVERIFY(window_->Edit1->hasFocus());
    QTest::keyClick(window_->Edit1, Qt::Key_Return);
    QCOMPARE(window_->View.Scale, 3.0);
    QVERIFY(window_->Edit1->hasFocus());
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  3.000"));
  }

 private:
  static QColor ToQColor(Color c) { return QColor::fromRgb(static_cast<QRgb>(c)); }
};

QTEST_MAIN(InformationTest)
#include "InformationTest.moc"
