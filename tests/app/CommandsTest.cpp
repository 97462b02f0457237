// Copy, paste and save through their shortcuts, the real clipboard and a replaced save dialog.
#include "painters/SRImagePainter.h"
#include "platform/Clipboard.h"
#include "tests/RestrictedFolder.h"
#include "tests/StandardError.h"
#include "tests/app/ViewerFixture.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMimeData>
#include <QPainter>

#include <random>

class CommandsTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  std::unique_ptr<RecordingPainter> painter_;
  int dialogs_ = 0;           // save dialogs shown
  std::string dialogAnswer_;  // what the dialog returns: a path, or "" for cancel
  PictureFormat dialogFilter_ = PictureFormat::Bmp;  // and the filter chosen in it

  void Open(int width, int height) {
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "picture.png", width, height)));
    painter_->calls.clear();
  }
  void Press(Qt::Key key) {
    QTest::keyClick(window_->Edit1, key, Qt::ControlModifier);
    QVERIFY(WaitForOpen(*window_));  // a paste shows
  }
  static void PutMarkerOnClipboard() {
    QImage marker(3, 2, QImage::Format_RGB32);
    marker.fill(Qt::magenta);
    QApplication::clipboard()->setImage(marker);
  }

 private slots:
  void init() {
    QVERIFY(BeginSession());
    painter_ = std::make_unique<RecordingPainter>();
    window_->SetPainter(painter_.get());
    dialogs_ = 0;
    dialogAnswer_ = Path("saved.bmp");
    dialogFilter_ = PictureFormat::Bmp;
    window_->ExecuteSavePictureDialog = [this] {
      ++dialogs_;
      return SaveChoice{dialogAnswer_, dialogFilter_};
    };
  }
  void cleanup() {
    EndSession();
    painter_.reset();
  }

  void copyAtScale1() {
    Open(400, 300);
    PutMarkerOnClipboard();
    Press(Qt::Key_C);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), QSize(400, 300));
    for (QPoint p : {QPoint(0, 0), QPoint(399, 0), QPoint(123, 234), QPoint(399, 299)})
      QCOMPARE(PixelOf(copied, p.x(), p.y()), CoordinateColor(p.x(), p.y()));
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));  // the box kept its text
  }

  // At scale 2 with offset (100, 50) the copy is the visible 632 x 476 from picture point
  // (50, 25) to (366, 263), drawn in full quality while Draw reports work pending.
  void copyOfTheVisibleAreaOnly() {
    Open(400, 300);
    Type(*window_, "2\r");
    DragBy(*window_, 100, 50);
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    painter_->calls.clear();
    painter_->unfinishedDraws = 3;
    const bool pendingBefore = window_->RefinePending;
    Press(Qt::Key_C);
    QCOMPARE(painter_->calls.size(), size_t{4});
    for (const PainterCall& call : painter_->calls) {
      QVERIFY(call.full);
      QCOMPARE(call.source, (RectD{50, 25, 366, 263}));
      QCOMPARE(call.dest, (TRect{0, 0, 632, 476}));
      QVERIFY(call.waitCursor);
    }
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    QCOMPARE(window_->RefinePending, pendingBefore);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), QSize(632, 476));
    QCOMPARE(PixelOf(copied, 0, 0), CoordinateColor(50, 25));
    QCOMPARE(PixelOf(copied, 631, 475), CoordinateColor(365, 262));
  }

  void copyWithNothingInView() {
    Open(400, 300);
    DragBy(*window_, -700, 0);
    PutMarkerOnClipboard();
    Press(Qt::Key_C);
    QCOMPARE(QApplication::clipboard()->image().size(), QSize(3, 2));
    QCOMPARE(painter_->FullPasses(), 0);
  }

  // Copied, then pasted back: the new picture is the copied area, shown at scale 1 from its
  // origin after one full pass.
  void copyThenPaste() {
    Open(400, 300);
    Type(*window_, "2\r");
    DragBy(*window_, 100, 50);
    Press(Qt::Key_C);
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    painter_->calls.clear();
    Press(Qt::Key_V);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 632, 476}));
    QCOMPARE(painter_->sourceBitmap.Pixel(0, 0), CoordinateColor(50, 25));
    QCOMPARE(painter_->sourceBitmap.Pixel(631, 475), CoordinateColor(365, 262));
    QCOMPARE(window_->View.Scale, 1.0);
    QCOMPARE(window_->View.Offset, (TPoint{0, 0}));
    QCOMPARE(window_->View.Anchor, (PointD{0, 0}));
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
    QCOMPARE(painter_->FullPasses(), 1);
    QCOMPARE(PixelOf(QtImage(window_->Image1->Picture), 631, 475), CoordinateColor(365, 262));
  }

  // Pasting with the super-resolution painter resolves the noise mode and ticks it.
  void pasteTicksTheNoiseMode() {
    RecordingSRPainter painter;
    window_->SetPainter(&painter);
    QApplication::clipboard()->setImage(QtImage(CoordinatePicture(40, 30)));
    Press(Qt::Key_V);
    QCOMPARE(painter.GetBounds(), (RectD{0, 0, 40, 30}));
    const NoiseMode mode = painter.GetNoiseMode();
    QVERIFY(mode == NoiseMode::None || mode == NoiseMode::Strong);
    QCOMPARE(window_->MenuNR_None->isChecked(), mode == NoiseMode::None);
    QCOMPARE(window_->MenuNR_High->isChecked(), mode == NoiseMode::Strong);
    window_->SetPainter(painter_.get());
  }

  // Without a picture on the clipboard: the error is shown, the view stays, no pass runs.
  void pasteWithoutAPicture() {
    Open(400, 300);
    Type(*window_, "2\r");
    painter_->calls.clear();
    QApplication::clipboard()->setText(QStringLiteral("text only"));
    Press(Qt::Key_V);
    QCOMPARE(messages_->texts, std::vector<std::string>{"The clipboard holds no picture."});
    QCOMPARE(window_->View.Scale, 2.0);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 400, 300}));
    QCOMPARE(painter_->calls.size(), size_t{0});
  }

  void save_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QSize>("saved");  // empty: no file
    QTest::addColumn<bool>("tooLarge");
    QTest::newRow("400 x 300 at 1") << QSize(400, 300) << "1" << true << QSize(400, 300) << false;
    QTest::newRow("at the limit") << QSize(2048, 1080) << "2" << true << QSize(4096, 2160) << false;
    QTest::newRow("both sides over") << QSize(2048, 1080) << "2.25" << false << QSize() << true;
    QTest::newRow("height over") << QSize(1000, 1000) << "2.5" << false << QSize() << true;
    QTest::newRow("width over by one") << QSize(4097, 10) << "1" << false << QSize() << true;
    QTest::newRow("shrunk below half a pixel")
        << QSize(40, 40) << "0.01" << false << QSize() << false;
    QTest::newRow("halves rounded up")
        << QSize(333, 12) << "0.125" << true << QSize(42, 2) << false;
  }
  void save() {
    QFETCH(QSize, picture);
    QFETCH(QString, scale);
    QFETCH(QSize, saved);
    QFETCH(bool, tooLarge);
    Open(picture.width(), picture.height());
    Type(*window_, scale + "\r");
    Press(Qt::Key_S);
    QTEST(dialogs_ == 1, "dialog");
    if (tooLarge)
      QCOMPARE(messages_->texts,
               std::vector<std::string>{"Can't save large images over 4096 x 2160."});
    else
      QVERIFY(messages_->texts.empty());
    QCOMPARE(QFile::exists(QString::fromStdString(dialogAnswer_)), !saved.isEmpty());
    if (!saved.isEmpty())
      QCOMPARE(QtImage(LoadPicture(dialogAnswer_)).size(), saved);
  }

  // The whole picture at the current scale, whatever part the window shows.
  void saveWritesTheWholePicture() {
    Open(400, 300);
    Type(*window_, "2\r");
    DragBy(*window_, 100, 50);
    Press(Qt::Key_S);
    QVERIFY(painter_->calls.back().waitCursor);
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    const Bitmap file = LoadPicture(dialogAnswer_);
    QCOMPARE(file.Width(), 800);
    QCOMPARE(file.Height(), 600);
    for (QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(2, 3), QPoint(799, 599), QPoint(250, 101)})
      QCOMPARE(file.Pixel(p.x(), p.y()), CoordinateColor(p.x() / 2, p.y() / 2));
    QCOMPARE(window_->SaveFileName, dialogAnswer_);  // proposed next time
  }

  // A folder that cannot take the file (read-only, or a full disk): one message names the file
  // once with the reason, no library prints a line, and no file, not even a partial one, is
  // left. The picture is noise, so that no format squeezes it into the full folder.
  void saveOntoAReadOnlyOrFullFolder() {
    Bitmap noise(400, 300);
    std::mt19937 random(5);
    for (int32_t y = 0; y < noise.Height(); ++y)
      for (int32_t x = 0; x < 4 * noise.Width(); ++x)
        noise.ScanLine(y)[x] = static_cast<uint8_t>(random());
    const std::string picture = Path("noise.png");
    SavePicture(noise, picture);
    for (auto kind : {RestrictedFolder::Kind::ReadOnly, RestrictedFolder::Kind::Full}) {
      RestrictedFolder folder(kind);
      if (!folder.Available())
        continue;
      for (const char* name : {"saved.bmp", "saved.png", "saved.jpg", "saved.tif"}) {
        QVERIFY(OpenAndWait(*window_, picture));
        messages_->texts.clear();
        dialogAnswer_ = folder.File(name);
        const std::string printed = StandardErrorOf([&] { Press(Qt::Key_S); });
        QCOMPARE(printed, std::string());
        QCOMPARE(messages_->texts.size(), std::size_t{1});
        const std::string& message = messages_->texts[0];
        QVERIFY2(message.rfind("Cannot save the picture \"" + dialogAnswer_ + "\": ", 0) == 0,
                 message.c_str());
        QVERIFY2(message.find(dialogAnswer_, 1) == message.rfind(dialogAnswer_), message.c_str());
        QVERIFY(folder.Entries().isEmpty());
      }
    }
  }

  // The extension decides the format when it names one, the dialog's filter otherwise; the
  // name stays as typed. Each format reads back as the whole picture at the current scale.
  void saveFormats_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QByteArray>("signature");  // the file's first bytes
    QTest::addColumn<bool>("lossless");
    const auto row = [](const char* tag, const char* name, PictureFormat filter,
                        const char* signature, bool lossless) {
      QTest::newRow(tag) << name << static_cast<int>(filter) << QByteArray(signature) << lossless;
    };
    row("bmp", "p.bmp", PictureFormat::Bmp, "BM", true);
    row("png by extension", "p.png", PictureFormat::Bmp, "\x89PNG", true);
    row("jpg", "p.jpg", PictureFormat::Bmp, "\xFF\xD8\xFF", false);
    row("JPEG in capitals", "p.JPEG", PictureFormat::Png, "\xFF\xD8\xFF", false);
    row("webp", "p.webp", PictureFormat::Bmp, "RIFF", false);
    row("tif", "p.tif", PictureFormat::Bmp, "II*", true);
    row("tiff", "p.tiff", PictureFormat::Bmp, "II*", true);
    row("unknown extension: the filter's format", "p.dat", PictureFormat::Png, "\x89PNG", true);
    row("no extension: the filter's format", "p", PictureFormat::Tiff, "II*", true);
    row("unknown extension, default filter: BMP", "p.gif", PictureFormat::Bmp, "BM", true);
  }
  void saveFormats() {
    QFETCH(QString, name);
    QFETCH(int, filter);
    QFETCH(QByteArray, signature);
    QFETCH(bool, lossless);
    Open(40, 30);
    Type(*window_, "2\r");
    dialogAnswer_ = Path(name.toUtf8().constData());
    dialogFilter_ = static_cast<PictureFormat>(filter);
    Press(Qt::Key_S);
    QVERIFY(messages_->texts.empty());
    QFile file(QString::fromStdString(dialogAnswer_));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.read(signature.size()) == signature, qPrintable(name));
    const Bitmap saved = LoadPicture(dialogAnswer_);
    QCOMPARE(saved.Width(), 80);
    QCOMPARE(saved.Height(), 60);
    if (lossless)
      QCOMPARE(saved.Pixel(79, 59), CoordinateColor(39, 29));
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files).size(), 2);  // no temporary left
    QCOMPARE(window_->SaveFilter, dialogFilter_);                   // proposed next time
  }

  void saveCancelled() {
    Open(40, 30);
    dialogAnswer_.clear();
    Press(Qt::Key_S);
    QCOMPARE(dialogs_, 1);
    QCOMPARE(painter_->FullPasses(), 0);
    QVERIFY(QDir(dir_->path()).entryList({"*.bmp"}).isEmpty());
  }

  // A file that cannot be written: the reason in a message, no file left behind.
  void saveFailureIsShown() {
    Open(40, 30);
    dialogAnswer_ = Path("missing-folder/picture.bmp");
    Press(Qt::Key_S);
    QCOMPARE(messages_->texts.size(), size_t{1});
    QVERIFY(QString::fromStdString(messages_->texts[0]).contains("missing-folder/picture.bmp"));
    QVERIFY(!QFile::exists(QString::fromStdString(dialogAnswer_)));
  }

  // The size message is Msg1's caption at the moment it is shown.
  void sizeMessageIsReadWhenShown() {
    Open(400, 300);
    Type(*window_, "20\r");
    window_->Msg1->setText(QStringLiteral("changed text"));
    Press(Qt::Key_S);
    QCOMPARE(messages_->texts, std::vector<std::string>{"changed text"});
  }

  // One filter per writable format, BMP first and chosen; choosing another filter gives a
  // name typed without extension that format's extension.
  void saveDialogSettings() {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    window_->SetupSavePictureDialog(dialog);
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.nameFilters(),
             (QStringList{"Bitmap (*.bmp)", "PNG (*.png)", "JPEG (*.jpg *.jpeg)", "WebP (*.webp)",
                          "TIFF (*.tif *.tiff)"}));
    QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Bitmap (*.bmp)"));
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("bmp"));
    QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(dialog.selectedFiles().size(), 1);
    QVERIFY2(dialog.selectedFiles().front().endsWith(QStringLiteral("/NoName.bmp")),
             qPrintable(dialog.selectedFiles().front()));

    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    QTest::keyClick(types, Qt::Key_Down);
    QTest::keyClick(types, Qt::Key_Down);
    QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("JPEG (*.jpg *.jpeg)"));
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("jpg"));

    // The filter last used comes first the next time.
    window_->SaveFilter = PictureFormat::Webp;
    QFileDialog next;
    next.setOption(QFileDialog::DontUseNativeDialog);
    window_->SetupSavePictureDialog(next);
    QCOMPARE(next.selectedNameFilter(), QStringLiteral("WebP (*.webp)"));
    QCOMPARE(next.defaultSuffix(), QStringLiteral("webp"));
  }

  // A picture with transparency is copied with its alpha: a red disc on transparent black
  // keeps its transparent corners and its red middle.
  void copyKeepsTransparency() {
    QImage disc(40, 30, QImage::Format_ARGB32);
    disc.fill(Qt::transparent);
    {
      QPainter painter(&disc);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(255, 0, 0));
      painter.drawEllipse(QRectF(8, 3, 24, 24));
    }
    QVERIFY(disc.save(QString::fromStdString(Path("disc.png"))));
    C_SRImagePainter painter;
    const PainterScope scope(*window_, painter_.get());
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, Path("disc.png")));
    PutMarkerOnClipboard();
    Press(Qt::Key_C);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
    window_->SetPainter(painter_.get());
    QCOMPARE(copied.size(), QSize(40, 30));
    QVERIFY(copied.hasAlphaChannel());
    QCOMPARE(copied.pixel(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(copied.pixel(20, 15), qRgba(255, 0, 0, 255));
    QVERIFY(!painter.RendersAlpha());  // the window shows the picture on white again

    // Saved: with its alpha as PNG, on white as BMP.
    window_->SetPainter(&painter);
    for (const char* name : {"disc-saved.png", "disc-saved.bmp"}) {
      dialogAnswer_ = Path(name);
      dialogFilter_ = PictureFormat::Bmp;
      Press(Qt::Key_S);
      QVERIFY(messages_->texts.empty());
      const QImage file(QString::fromStdString(dialogAnswer_));
      const bool png = QByteArray(name).endsWith(".png");
      QCOMPARE(file.hasAlphaChannel(), png);
      const QImage saved = file.convertToFormat(QImage::Format_ARGB32);
      QCOMPARE(saved.size(), QSize(40, 30));
      QCOMPARE(saved.pixel(0, 0), png ? qRgba(0, 0, 0, 0) : qRgba(255, 255, 255, 255));
      QCOMPARE(saved.pixel(20, 15), qRgba(255, 0, 0, 255));
    }
    QVERIFY(!painter.RendersAlpha());
  }

  // With Best chosen, copy and save draw Best's pixels (a Best painter's, not a Normal one's),
  // even while the view on the screen is still being refined.
  void copyAndSaveInBestQuality() {
    const std::string dictionary = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
    PainterSettings settings;
    settings.dictionaryPath = dictionary;
    C_SRImagePainter painter(settings);
    const PainterScope scope(*window_, painter_.get());
    window_->SetPainter(&painter);
    const std::string path = Path("t.png");
    SavePicture(TexturedPicture(64, 48), path);
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(ChooseFromContextMenu(*window_, window_->PopMenuQuality, window_->MenuQuality_Best));
    Type(*window_, "4\r");
    QVERIFY(window_->RefinePending);
    Press(Qt::Key_C);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    const VisibleArea view = window_->ComputeVisibleArea();
    const QImage best = PainterPicture(dictionary, path, Quality::Best, view);
    QVERIFY(!best.isNull());
    QCOMPARE(copied, best.convertToFormat(QImage::Format_RGB32));
    QVERIFY(copied != PainterPicture(dictionary, path, Quality::Normal, view)
                          .convertToFormat(QImage::Format_RGB32));

    dialogAnswer_ = Path("saved.png");
    Press(Qt::Key_S);
    QVERIFY(messages_->texts.empty());
    VisibleArea whole;
    whole.source = {0, 0, 64, 48};
    whole.dest = {0, 0, 256, 192};
    const QImage saved =
        QImage(QString::fromStdString(dialogAnswer_)).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(saved, PainterPicture(dictionary, path, Quality::Best, whole)
                        .convertToFormat(QImage::Format_RGB32));
  }

  // The menu items reach the same commands as the shortcuts.
  void menuItems() {
    Open(40, 30);
    window_->PopMenuSaveBitmap->trigger();
    QCOMPARE(dialogs_, 1);
    PutMarkerOnClipboard();
    window_->PopMenuCopy->trigger();
    QCOMPARE(QApplication::clipboard()->image().size(), QSize(40, 30));
    QApplication::clipboard()->setImage(QtImage(CoordinatePicture(7, 5)));
    window_->PopMenuPaste->trigger();
    QVERIFY(WaitForOpen(*window_));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 7, 5}));
  }
};

QTEST_MAIN(CommandsTest)
#include "CommandsTest.moc"
