// The form's objects and settings, the dictionary menu, opening files (drops, the menu,
// failures) and the noise-reduction menu.
#include "tests/app/ViewerFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <fstream>

class FormTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  // Creates an empty file in the session's folder, for tests where only the name matters. A failed
  // QVERIFY here marks the test as failed but returns only from Touch, not from its caller.
  void Touch(const char* name) {
    QFile file(dir_->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  // Puts a menu's items in one list, in menu order, with "-" for a separator, so one comparison
  // covers captions, order and grouping. text() is the raw caption: a tab and what follows it are
  // included.
  static QStringList Captions(const QMenu* menu) {
    QStringList captions;
    for (const QAction* action : menu->actions())
      captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return captions;
  }

 private slots:
  // The tests call ShowWindow themselves, because some must put .dic files into the folder before
  // the window exists.
  void init() { BeginSession(false); }
  void cleanup() { EndSession(); }

  void formObjectsAndSettings() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    TFormMapScan& w = *window_;
    QCOMPARE(w.windowTitle(), QStringLiteral("Zoomvane   Ver.2015.3.27"));
    QCOMPARE(w.Image1->geometry(), QRect(0, 0, 632, 476));
    QCOMPARE(w.ClientWidth(), 632);
    QCOMPARE(w.ClientHeight(), 476);

    QCOMPARE(w.Edit1->geometry(), QRect(16, 16, 70, 22));
    QCOMPARE(w.Edit1->text(), QStringLiteral("  1.000"));
    QCOMPARE(w.Edit1->palette().color(QPalette::Base), QColor(0x80, 0x80, 0x80));
    QCOMPARE(w.Edit1->palette().color(QPalette::Text), QColor(0, 0xFF, 0));
    QVERIFY(w.Edit1->hasFocus());
    QVERIFY(w.acceptDrops());
    QVERIFY(!w.Edit1->acceptDrops());  // files dropped on the box reach the window
    QCOMPARE(w.Panel1->geometry(), QRect(66, 18, 17, 16));
    QCOMPARE(w.Panel1->text(), QStringLiteral("x"));
    QCOMPARE(w.Panel1->palette().color(QPalette::Window), QColor(0x80, 0x80, 0x80));
    QCOMPARE(w.Panel1->palette().color(QPalette::WindowText), QColor(0, 0xFF, 0));
    QVERIFY(w.childAt(75, 26) == w.Panel1);  // over the right end of the zoom box

    QCOMPARE(w.Timer1->interval(), 1);

    QCOMPARE(Captions(w.PopupMenu1),
             (QStringList{"Open ...", "Copy (visible area only)", "Paste", "Save image as ...", "-",
                          "Next picture", "Previous picture", "-", "Fit to window", "Actual size",
                          "Full screen", "Without the dictionary\tHold Space or middle button", "-",
                          "Edge", "Noise reduction", "Quality", "-", "Animation",
                          "Rotate and flip", "Move to trash ...", "-", "Options",
                          "Keys and mouse ..."}));
    QCOMPARE(Captions(w.PopMenuOptions),
             (QStringList{"Status line", "Navigator", "Fit new pictures to the window",
                          "Zoom at the pointer", "-", "Preferences ..."}));
    for (QAction* item :
         {w.PopMenuStatusLine, w.PopMenuNavigator, w.PopMenuFitNewPictures, w.PopMenuZoomAtPointer})
      QVERIFY2(item->isCheckable() && !item->isChecked(), "every option is off at first");
    QCOMPARE(w.Options, ViewerOptions{});
    QVERIFY(!w.StatusLine->isVisible());
    QVERIFY(!w.Navigator->isVisible());
    QCOMPARE(w.PopMenuStatusLine->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    QCOMPARE(w.PopMenuNavigator->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QCOMPARE(w.PopMenuKeys->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(w.PopMenuOpen->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(w.PopMenuNext->shortcut(), QKeySequence(Qt::Key_PageDown));
    QCOMPARE(w.PopMenuPrevious->shortcut(), QKeySequence(Qt::Key_PageUp));
    QCOMPARE(w.PopMenuFit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    QCOMPARE(w.PopMenuActualSize->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_1));
    QCOMPARE(w.PopMenuFullScreen->shortcut(), QKeySequence(Qt::Key_F11));
    QVERIFY(w.PopMenuFullScreen->isCheckable() && !w.PopMenuFullScreen->isChecked());
    QVERIFY(w.PopMenuCompare->isCheckable() && !w.PopMenuCompare->isChecked());
    QVERIFY(!w.PlainNote->isVisible());
    QCOMPARE(w.PopMenuCopy->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(w.PopMenuPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    QCOMPARE(w.PopMenuSaveBitmap->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(Captions(w.PopMenuNR), (QStringList{"(none)", "Weak", "Strong"}));
    QVERIFY(w.NoiseGroup->isExclusive());
    for (const QAction* item : w.PopMenuNR->actions())
      QVERIFY2(!item->isChecked(), "no noise item is ticked before the first picture");
    QCOMPARE(Captions(w.PopMenuQuality), (QStringList{"Normal", "Best (slower)"}));
    QVERIFY(w.QualityGroup->isExclusive());
    QVERIFY(w.MenuQuality_Normal->isCheckable() && w.MenuQuality_Normal->isChecked());
    QVERIFY(w.MenuQuality_Best->isCheckable() && !w.MenuQuality_Best->isChecked());

    QVERIFY(!w.MainMenu1->isVisible());
    QVERIFY(!w.MenuFile->menuAction()->isVisible());
    QVERIFY(!w.MenuEdit->menuAction()->isVisible());
    QCOMPARE(Captions(w.MenuFile),
             (QStringList{"Open ...", "Save image as ...", "Next picture", "Previous picture",
                          "First picture", "Last picture"}));
    QCOMPARE(w.MenuFirst->shortcut(), QKeySequence(Qt::Key_Home));
    QCOMPARE(w.MenuLast->shortcut(), QKeySequence(Qt::Key_End));
    QVERIFY(!w.MenuView->menuAction()->isVisible());
    QCOMPARE(Captions(w.MenuView),
             (QStringList{"Fit to window", "Actual size", "Full screen", "Leave full screen",
                          "Status line", "Navigator", "Keys and mouse ..."}));
    QCOMPARE(w.MenuLeaveFullScreen->shortcut(), QKeySequence(Qt::Key_Escape));
    QVERIFY(!w.MenuLeaveFullScreen->isEnabled());
    QCOMPARE(Captions(w.MenuEdit), (QStringList{"Copy (visible area only)", "Paste"}));
    QCOMPARE(w.MenuSaveBitmap->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(w.MenuCopy->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(w.MenuPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));

    QCOMPARE(Captions(w.MyStringList), (QStringList{"Can't save large images over 4096 x 2160.",
                                                    "Cannot load the dictionary \"%1\": %2."}));
    QVERIFY(!w.MyStringList->isVisible());

    QCOMPARE(w.View.Scale, 1.0);
    QCOMPARE(w.View.Offset, (TPoint{0, 0}));
    QCOMPARE(w.View.Anchor, (PointD{0, 0}));
    QVERIFY(!w.RefinePending);
    QVERIFY(w.ClearZoomBoxOnKey);
  }

  // The painter's dictionary message is Msg2's caption at the moment it is shown.
  void dictionaryMessageIsReadWhenShown() {
    window_ = ShowWindow(Folder());  // no SR.dic in the folder
    QVERIFY(window_);
    window_->Msg2->setText(QStringLiteral("changed text"));
    C_SRImagePainter painter(window_->DefaultPainterSettings());
    const PainterScope scope(*window_, nullptr);
    QCOMPARE(messages_->texts, std::vector<std::string>{"changed text"});
    window_->SetPainter(&painter);
    window_->Msg2->setText(QStringLiteral("changed again"));
    QVERIFY(OpenAndWait(*window_, Path("Other.dic")));
    QCOMPARE(messages_->texts, (std::vector<std::string>{"changed text", "changed again"}));
  }

  // A damaged or foreign dictionary, at start-up or chosen later, is refused in Msg2's text
  // with the file and what is wrong with it; the previous dictionary stays, and pictures still
  // open. A dictionary whose Best companion is damaged loads, with a message naming that.
  void damagedDictionaryIsShownWithItsReason() {
    const std::string data = std::string(ZV_SOURCE_DIR) + "/data/";
    QFile shipped(QString::fromStdString(data + "Fast.dic"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray bytes = shipped.readAll();
    const auto write = [this](const char* name, const QByteArray& content) {
      QFile file(dir_->filePath(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(content);
    };
    write("SR.dic", bytes.left(40 + 137 * 3 + 10));
    write("Good.dic", bytes);
    write("Good.best", bytes.left(30));
    write("Picture.dic", "\x89PNG\r\n\x1a\n and what follows the signature in a picture");
    window_ = ShowWindow(Folder());
    QVERIFY(window_);

    C_SRImagePainter painter(window_->DefaultPainterSettings());
    const PainterScope scope(*window_, nullptr);
    QCOMPARE(messages_->texts,
             std::vector<std::string>{"Cannot load the dictionary \"" + Path("SR.dic") +
                                      "\": it ends 10 bytes into record 4, before its tree is "
                                      "complete."});
    QVERIFY(painter.superResolution.Tree().Root() == nullptr);
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 40, 30)));
    QCOMPARE(painter.GetBounds(), (RectD{0, 0, 40, 30}));
    QCOMPARE(messages_->texts.size(), size_t{1});

    QAction* good = nullptr;
    QAction* picture = nullptr;
    for (QAction* item : window_->PopMenuDictionary->actions()) {
      if (item->iconText() == QStringLiteral("Good.dic"))
        good = item;
      if (item->iconText() == QStringLiteral("Picture.dic"))
        picture = item;
    }
    QVERIFY(good != nullptr && picture != nullptr);
    good->trigger();
    QCOMPARE(messages_->texts.size(), size_t{2});
    QCOMPARE(messages_->texts.back(),
             "Cannot load the Best companion \"" + Path("Good.best") +
                 "\": it ends after 30 of its header's 40 bytes. Best quality uses \"" +
                 Path("Good.dic") + "\" alone.");
    const CNode* root = painter.superResolution.Tree().Root();
    QVERIFY(root != nullptr);

    picture->trigger();
    QCOMPARE(messages_->texts.size(), size_t{3});
    QCOMPARE(messages_->texts.back(), "Cannot load the dictionary \"" + Path("Picture.dic") +
                                          "\": it is not a dictionary (its header says no tree "
                                          "follows, but 12 more bytes follow).");
    QVERIFY(painter.superResolution.Tree().Root() == root);
  }

  void dictionaryMenuListsTheDicFiles() {
    // Only two of these names must be left out: notes.txt for its ending and .hidden.dic as a
    // hidden file. SR.dic and sr.dic are separate files, which needs a file system that tells case
    // apart.
    for (const char* name : {"SR.dic", "Fine.dic", "sr.dic", "a&b.dic", "notes.txt", ".hidden.dic"})
      Touch(name);
    // A directory whose name ends in .dic must not be listed either.
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.dic")));
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    const QList<QAction*> items = window_->PopMenuDictionary->actions();
    QStringList shown;
    QStringList ticked;
    for (const QAction* item : items) {
      shown << item->iconText();  // the text as the menu shows it, mnemonics resolved
      if (item->isChecked())
        ticked << item->iconText();
    }
    // The order is by character code, capitals first: F, S, a, s. The name a&b.dic keeps its
    // ampersand only if the item's text doubles it; a single one would be read as a mnemonic and
    // dropped.
    QCOMPARE(shown, (QStringList{"Fine.dic", "SR.dic", "a&b.dic", "sr.dic"}));
    // The tick goes by the exact name, so sr.dic stays unticked.
    QCOMPARE(ticked, QStringList{"SR.dic"});
    QVERIFY(window_->DictionaryGroup->isExclusive());
  }

  // Choosing a dictionary loads it from the executable's folder, moves the tick even when
  // loading fails, keeps the view and runs one full pass.
  void dictionaryItemLoadsWithoutResettingTheView() {
    Touch("SR.dic");
    Touch("Fine.dic");
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    Type(*window_, "2\r");
    const int passes = painter.FullPasses();

    QAction* fine = window_->PopMenuDictionary->actions().front();
    QCOMPARE(fine->iconText(), QStringLiteral("Fine.dic"));
    fine->trigger();
    QCOMPARE(painter.loaded.back(), Folder() + "Fine.dic");
    QVERIFY(fine->isChecked());
    QVERIFY(!window_->PopMenuDictionary->actions().at(1)->isChecked());
    QCOMPARE(window_->View.Scale, 2.0);
    QCOMPARE(painter.FullPasses(), passes + 1);
  }

  // A dictionary whose name is not UTF-8 is listed, and choosing it loads that very file.
  void dictionaryMenuTakesNamesAsBytes() {
    const std::string name = "caf\xe9.dic";
    std::ofstream(Folder() + name) << "";
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    const QList<QAction*> items = window_->PopMenuDictionary->actions();
    QCOMPARE(items.size(), 1);
    items.front()->trigger();
    QCOMPARE(painter.loaded.back(), Folder() + name);
    std::remove((Folder() + name).c_str());  // QTemporaryDir removes only names it can spell
  }

  void openPath_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("resetsView");
    QTest::newRow("picture") << "p.png" << true;
    QTest::newRow("dictionary, lower case") << "x.dic" << false;
    QTest::newRow("dictionary, upper case") << "x.DIC" << false;
    QTest::newRow("dictionary, mixed case") << "x.Dic" << false;
    QTest::newRow("dic inside the name only") << "x.dic.png" << true;
  }
  void openPath() {
    QFETCH(QString, name);
    QFETCH(bool, resetsView);
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "first.png", 100, 80)));
    Type(*window_, "2\r");
    QTest::mousePress(window_->Image1, Qt::LeftButton, {}, QPoint(60, 40));
    QTest::mouseMove(window_->Image1, QPoint(50, 30));
    QTest::mouseRelease(window_->Image1, Qt::LeftButton, {}, QPoint(50, 30));
    // The view refines first: the timer's passes would count with the open's.
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    const int passes = painter.FullPasses();

    QVERIFY(OpenAndWait(*window_, dir_->filePath(name).toStdString()));
    QCOMPARE(painter.FullPasses(), passes + 1);
    if (resetsView) {
      QCOMPARE(window_->View.Scale, 1.0);
      QCOMPARE(window_->View.Offset, (TPoint{0, 0}));
      QCOMPARE(window_->View.Anchor, (PointD{0, 0}));
      QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
    } else {
      QCOMPARE(window_->View.Scale, 2.0);
      QCOMPARE(window_->View.Offset, (TPoint{10, 10}));
    }
  }

  // A picture that cannot be read: the reader's message once, the previous picture shown
  // again at scale 1.
  void unreadablePictureKeepsThePrevious() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    Type(*window_, "3\r");
    {
      QFile broken(dir_->filePath("broken.jpg"));
      QVERIFY(broken.open(QIODevice::WriteOnly));
      broken.write("not a picture");
    }
    messages_->texts.clear();
    QVERIFY(OpenAndWait(*window_, dir_->filePath("broken.jpg").toStdString()));
    QCOMPARE(messages_->texts.size(), size_t{1});
    QCOMPARE(painter.GetBounds(), (RectD{0, 0, 100, 80}));
    QCOMPARE(window_->View.Scale, 1.0);
    QCOMPARE(PixelOf(QtImage(window_->Image1->Picture), 99, 79), CoordinateColor(99, 79));
  }

  // A picture that decodes only in part opens as far as it goes; a note, not a message box,
  // says so, and goes when a sound picture is opened.
  void damagedPictureOpensWithANote() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QImage picture(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        picture.setPixel(x, y, qRgb(x * 4, y * 4, (x * y) % 256));
    QByteArray jpeg;
    {
      QBuffer buffer(&jpeg);
      QVERIFY(buffer.open(QIODevice::WriteOnly));
      QVERIFY(picture.save(&buffer, "jpeg"));
    }
    {
      QFile cut(dir_->filePath("cut.jpg"));
      QVERIFY(cut.open(QIODevice::WriteOnly));
      cut.write(jpeg.left(jpeg.size() * 2 / 3));
    }
    messages_->texts.clear();
    QVERIFY(OpenAndWait(*window_, dir_->filePath("cut.jpg").toStdString()));
    QCOMPARE(messages_->texts.size(), size_t{0});
    QCOMPARE(painter.GetBounds(), (RectD{0, 0, 64, 64}));
    auto* note = window_->findChild<QLabel*>(QStringLiteral("PictureNote"));
    QVERIFY(note != nullptr);
    QVERIFY(note->isVisible());
    QVERIFY(note->text().contains(QStringLiteral("cut.jpg\" is incomplete")));

    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "sound.png", 30, 20)));
    QVERIFY(!note->isVisible());
  }

  void dropOpensOnlyTheFirstFile() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QList<QUrl> urls;
    for (const char* name : {"a.png", "b.png", "c.png"})
      urls << QUrl::fromLocalFile(
          QString::fromStdString(WriteCoordinatePicture(*dir_, name, 30, 20)));
    QMimeData data;
    data.setUrls(urls);

    const QPoint pos(200, 200);
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    QVERIFY(WaitForOpen(*window_));

    QCOMPARE(painter.loaded, std::vector<std::string>{dir_->filePath("a.png").toStdString()});
    QCOMPARE(painter.GetBounds(), (RectD{0, 0, 30, 20}));
    QCOMPARE(PixelOf(QtImage(window_->Image1->Picture), 29, 19), CoordinateColor(29, 19));
  }

  void dropOfNoLocalFileIsRefused() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.invalid/picture.png"))});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as refused, so that only the window could have accepted it.
    enter.setAccepted(false);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(!enter.isAccepted());
  }

  // Each new picture resolves the automatic mode, and the view's reset ticks the result;
  // the menu sets a mode of its own, empties the layers and runs one full pass.
  void noiseMenu() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    RecordingSRPainter painter;
    window_->SetPainter(&painter);

    // Before any picture: the menu still works on the empty picture.
    int passes = painter.FullPasses();
    window_->MenuNR_Low->trigger();
    QCOMPARE(painter.GetNoiseMode(), NoiseMode::Weak);
    QVERIFY(window_->MenuNR_Low->isChecked());
    QCOMPARE(painter.FullPasses(), passes + 1);

    // A staircase of flat 8x8 blocks looks like JPEG block noise: strong reduction.
    Bitmap blocks(64, 64);
    for (int y = 0; y < 64; ++y) {
      uint8_t* row = blocks.ScanLine(y);
      for (int x = 0; x < 64; ++x)
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = static_cast<uint8_t>(10 * (x / 8 + y / 8));
    }
    SavePicture(blocks, dir_->filePath("blocks.png").toStdString());
    QVERIFY(OpenAndWait(*window_, dir_->filePath("blocks.png").toStdString()));
    QCOMPARE(painter.GetNoiseMode(), NoiseMode::Strong);
    QVERIFY(window_->MenuNR_High->isChecked());

    QVERIFY(OpenAndWait(*window_, WriteSmoothPicture(*dir_, "smooth.png", 64, 64)));
    QCOMPARE(painter.GetNoiseMode(), NoiseMode::None);
    QVERIFY(window_->MenuNR_None->isChecked());

    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QVERIFY(painter.Layer(0, 0).TileCount() > 0);
    passes = painter.FullPasses();
    window_->MenuNR_Low->trigger();
    QCOMPARE(painter.GetNoiseMode(), NoiseMode::Weak);
    QCOMPARE(painter.tvParams.strength, 2);
    QVERIFY(window_->MenuNR_Low->isChecked());
    QVERIFY(!window_->MenuNR_None->isChecked());
    QVERIFY(RunUntil([&] { return painter.FullPasses() == passes + 1; }));
    QCOMPARE(window_->View.Scale, 1.0);
  }
};

// The class is defined in this source file, so moc's output must be included below it. It supplies
// the table of private slots from which Qt Test finds the tests and their _data functions.
QTEST_MAIN(FormTest)
#include "FormTest.moc"
