// Commands on the picture through real keys and the context menu: animations that play on
// their own, pause and step; rotating and flipping; moving the file to the trash.
#include "app/Animation.h"
#include "tests/app/ViewerFixture.h"
#include "tests/platform/AnimationEncoders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSignalSpy>

#include <array>
#include <cstdlib>

namespace {

constexpr std::array<QRgb, 4> kPalette = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
constexpr std::array<Color, 3> kFrameColours = {0xFF0000, 0x00FF00, 0x0000FF};

// Red, green and blue frames of 48 x 32.
std::vector<QImage> ThreeFrames() {
  return {SolidImage(48, 32, kPalette[0]), SolidImage(48, 32, kPalette[1]),
          SolidImage(48, 32, kPalette[2])};
}

void WriteFile(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Where pixel (u, v) of the picture turned by step comes from in the width x height original.
QPoint SourceOf(Turn step, int u, int v, int width, int height) {
  switch (step) {
    case Turn::RotateRight:
      return {v, height - 1 - u};
    case Turn::RotateLeft:
      return {width - 1 - v, u};
    case Turn::FlipHorizontally:
      return {width - 1 - u, v};
    case Turn::FlipVertically:
      return {u, height - 1 - v};
  }
  return {u, v};
}

// Whether two colours differ by at most tolerance in each channel: the super-resolution
// painter's colour planes round a saturated colour by a step or two.
bool Near(Color a, Color b, int tolerance = 3) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

// Clicks item of the picture's context menu, opened with the right button.
bool ChooseFromMenu(TFormMapScan& window, QAction* item) {
  QTest::mouseClick(window.Image1, Qt::RightButton, {}, QPoint(1, 1));
  if (!QTest::qWaitFor([&] { return window.PopupMenu1->isVisible(); }))
    return false;
  QTest::mouseClick(window.PopupMenu1, Qt::LeftButton, {},
                    window.PopupMenu1->actionGeometry(item).center());
  if (!QTest::qWaitFor([&] { return !window.PopupMenu1->isVisible(); }))
    return false;
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

}  // namespace

Q_DECLARE_METATYPE(Turn)

class PictureCommandsTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  std::unique_ptr<RecordingPainter> painter_;
  std::vector<Color> seen_;  // the picture's colour and the screen's as each frame came

  TAnimation& Animation() { return *window_->Animation; }
  // The colour the painter's picture has at (x, y) now.
  Color Shown(int x = 0, int y = 0) const { return painter_->sourceBitmap.Pixel(x, y); }
  // Waits until the frame shown is index.
  bool WaitForFrame(int index) {
    return RunUntil([&] { return Animation().Frame() == index; }, 10000);
  }

 private slots:
  void init() {
    QVERIFY(BeginSession());
    painter_ = std::make_unique<RecordingPainter>();
    window_->SetPainter(painter_.get());
  }
  void cleanup() {
    EndSession();
    painter_.reset();
  }

  // The items of the context menu with the keys they show.
  void menuItemsAndKeys() {
    const std::vector<std::pair<QAction*, QKeySequence>> items = {
        {window_->PopMenuPause, QKeySequence(Qt::CTRL | Qt::Key_P)},
        {window_->PopMenuNextFrame, QKeySequence(Qt::CTRL | Qt::Key_Right)},
        {window_->PopMenuPreviousFrame, QKeySequence(Qt::CTRL | Qt::Key_Left)},
        {window_->PopMenuRotateRight, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {window_->PopMenuRotateLeft, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {window_->PopMenuFlipHorizontally, QKeySequence(Qt::CTRL | Qt::Key_H)},
        {window_->PopMenuFlipVertically, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H)},
        {window_->PopMenuTrash, QKeySequence(Qt::Key_Delete)},
    };
    for (const auto& [item, key] : items) {
      QCOMPARE(item->shortcut(), key);
      QVERIFY(item->isShortcutVisibleInContextMenu());
    }
    QCOMPARE(window_->PopMenuAnimation->actions().size(), 5);  // the option, a line, 3 commands
    QVERIFY(window_->PopMenuPlayAnimations->isCheckable());
    QVERIFY(window_->PopMenuPlayAnimations->isChecked());
    QCOMPARE(window_->PopMenuTurn->actions().size(), 4);
    QVERIFY(window_->PopMenuPause->isCheckable());
    QVERIFY(!window_->MenuPicture->menuAction()->isVisible());
  }

  // Each format plays its frames on its own, in order and round again, each frame becoming the
  // picture shown (and drawn) when it is due.
  void animationPlaysOnItsOwn_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("GIF") << QStringLiteral("a.gif");
    QTest::newRow("WebP") << QStringLiteral("a.webp");
    QTest::newRow("APNG") << QStringLiteral("a.png");
  }
  void animationPlaysOnItsOwn() {
    QFETCH(QString, name);
    const std::string path = Path(name.toUtf8().constData());
    std::vector<ApngTestFrame> apng;
    for (const QImage& frame : ThreeFrames())
      apng.push_back({frame, 0, 0, 3, 100});
    WriteFile(path, name.endsWith(".gif")    ? EncodeAnimatedGif(ThreeFrames(), 3, 0, kPalette)
                    : name.endsWith(".webp") ? EncodeAnimatedWebp(ThreeFrames(), 30, 0)
                                             : EncodeApng(48, 32, apng, 0));
    QSignalSpy frames(&Animation(), &TAnimation::frameShown);
    seen_.clear();
    connect(&Animation(), &TAnimation::frameShown, this, [this] {
      seen_.push_back(Shown());
      seen_.push_back(PixelOf(QtImage(window_->Image1->Picture), 10, 10));
    });
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(Animation().Animated());
    QCOMPARE(Animation().FrameCount(), 3);
    QVERIFY(window_->PopMenuPause->isEnabled());
    QVERIFY(RunUntil([&] { return frames.count() >= 5; }, 10000));
    // The first frame is the picture as it opened, drawn by the pass that opening runs; each
    // frame after it is drawn when it comes.
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(frames.at(i).at(0).toInt(), i % 3);
      QCOMPARE(seen_[2 * i], kFrameColours[i % 3]);
      if (i > 0)
        QCOMPARE(seen_[2 * i + 1], kFrameColours[i % 3]);
    }
    disconnect(&Animation(), &TAnimation::frameShown, this, nullptr);
  }

  // Delays that files give by mistake show as browsers show them.
  void shownDelays() {
    const int cases[][2] = {{0, 100}, {10, 100}, {11, 11}, {20, 20}, {1200, 1200}};
    for (const auto& [file, shown] : cases)
      QCOMPARE(ShownDelayMs(file), shown);
  }

  // Ctrl+P holds the frame shown, which then refines to the end and stays; Ctrl+Right and
  // Ctrl+Left step, wrapping around; Ctrl+P plays on. The menu item shows the pause.
  void pauseAndStep() {
    RecordingSRPainter sr;
    PainterScope scope(*window_, painter_.get());
    window_->SetPainter(&sr);
    const std::string path = Path("steps.gif");
    WriteFile(path, EncodeAnimatedGif(ThreeFrames(), 2, 0, kPalette));
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(Animation().Animated());
    Type(*window_, "4\r");
    // Frames that each refine anew come without the wait cursor, which would flicker.
    int waitCursors = 0, frames = 0;
    connect(&Animation(), &TAnimation::frameShown, this, [&] {
      ++frames;
      waitCursors += window_->cursor().shape() == Qt::WaitCursor ? 1 : 0;
    });
    QVERIFY(RunUntil([&] { return frames >= 4; }, 10000));
    disconnect(&Animation(), &TAnimation::frameShown, this, nullptr);
    QCOMPARE(waitCursors, 0);
    QVERIFY(WaitForFrame(1));
    Key(Qt::Key_P, Qt::ControlModifier);
    QVERIFY(Animation().Paused());
    QVERIFY(window_->PopMenuPause->isChecked());
    const int held = Animation().Frame();
    // The held frame sharpens completely: the refinement ends, and the frame is still the one.
    QVERIFY(RunUntil([&] { return !window_->RefinePending && !window_->Refining(); }));
    QCOMPARE(Animation().Frame(), held);
    QVERIFY(Near(PixelOf(QtImage(window_->Image1->Picture), 100, 100), kFrameColours[held]));

    Key(Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(Animation().Frame(), (held + 1) % 3);
    QCOMPARE(sr.sourceBitmap.Pixel(0, 0), kFrameColours[(held + 1) % 3]);
    QVERIFY(RunUntil([&] { return !window_->RefinePending && !window_->Refining(); }));
    QVERIFY(
        Near(PixelOf(QtImage(window_->Image1->Picture), 100, 100), kFrameColours[(held + 1) % 3]));
    // The view stays as it was: a frame is not a new picture.
    QCOMPARE(window_->View.Scale, 4.0);
    for (int step = 0; step < 4; ++step)
      Key(Qt::Key_Left, Qt::ControlModifier);
    QCOMPARE(Animation().Frame(), held);  // four back from held + 1 of three frames
    QCOMPARE(sr.sourceBitmap.Pixel(0, 0), kFrameColours[held]);
    QVERIFY(Animation().Paused());

    Key(Qt::Key_P, Qt::ControlModifier);
    QVERIFY(!Animation().Paused());
    QVERIFY(!window_->PopMenuPause->isChecked());
    QVERIFY(WaitForFrame((held + 1) % 3));
  }

  // Without a loop block a GIF plays once and stays on its last frame; Ctrl+P then plays it
  // again from the first.
  void onePlayEndsOnTheLastFrame() {
    const std::string path = Path("once.gif");
    WriteFile(path, EncodeAnimatedGif(ThreeFrames(), 2, -1, kPalette));
    QSignalSpy frames(&Animation(), &TAnimation::frameShown);
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(RunUntil([&] { return Animation().Ended(); }, 10000));
    QCOMPARE(frames.count(), 3);
    QCOMPARE(Animation().Frame(), 2);
    QCOMPARE(Shown(), kFrameColours[2]);
    Key(Qt::Key_P, Qt::ControlModifier);
    QVERIFY(!Animation().Ended());
    QVERIFY(!Animation().Paused());
    QCOMPARE(frames.count(), 4);
    QCOMPARE(frames.last().at(0).toInt(), 0);
    QVERIFY(RunUntil([&] { return Animation().Ended(); }, 10000));
    QCOMPARE(frames.count(), 6);
  }

  // Copy and save take the frame on the screen.
  void copyAndSaveTakeTheFrameShown() {
    const std::string path = Path("copy.webp");
    WriteFile(path, EncodeAnimatedWebp(ThreeFrames(), 20, 0));
    QVERIFY(OpenAndWait(*window_, path));
    Key(Qt::Key_P, Qt::ControlModifier);
    Key(Qt::Key_Right, Qt::ControlModifier);
    const int shown = Animation().Frame();
    Key(Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(48, 32));
    QCOMPARE(PixelOf(copied, 20, 20), kFrameColours[shown]);

    const std::string saved = Path("frame.png");
    window_->ExecuteSavePictureDialog = [&] { return SaveChoice{saved, PictureFormat::Png}; };
    Key(Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(LoadPicture(saved).Pixel(20, 20), kFrameColours[shown]);
  }

  // "Play animations" unticked in the menu: animations open held on their first frame, which
  // the frame keys still step; the choice is remembered and ticks the item of the next window.
  void playAnimationsOption() {
    const QString settingsFile = dir_->filePath("settings.ini");
    window_ = ShowWindow(Folder(), std::make_unique<QSettings>(settingsFile, QSettings::IniFormat));
    QVERIFY(window_ != nullptr);
    window_->SetPainter(painter_.get());
    QVERIFY(
        ChooseFromContextMenu(*window_, window_->PopMenuAnimation, window_->PopMenuPlayAnimations));
    QVERIFY(!window_->PopMenuPlayAnimations->isChecked());
    QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value("playAnimations").toString(),
             QStringLiteral("false"));
    const std::string path = Path("held.gif");
    WriteFile(path, EncodeAnimatedGif(ThreeFrames(), 2, 0, kPalette));
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(Animation().Animated());
    QVERIFY(Animation().Paused());
    QVERIFY(window_->PopMenuPause->isChecked());
    QCOMPARE(Animation().Frame(), 0);
    Key(Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(Shown(), kFrameColours[1]);

    window_ = ShowWindow(Folder(), std::make_unique<QSettings>(settingsFile, QSettings::IniFormat));
    QVERIFY(window_ != nullptr);
    QVERIFY(!window_->PopMenuPlayAnimations->isChecked());
    QVERIFY(!window_->Animation->AutoPlay());
    // Ticked again, the animation shown plays.
    window_->SetPainter(painter_.get());
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(Animation().Paused());
    QVERIFY(
        ChooseFromContextMenu(*window_, window_->PopMenuAnimation, window_->PopMenuPlayAnimations));
    QVERIFY(!Animation().Paused());
    QVERIFY(WaitForFrame(1));
  }

  // A copy while the animation plays takes the frame on the screen when the key was pressed:
  // no frame comes while the copy waits for its tiles (which here take longer than a frame).
  void copyWhilePlayingTakesTheFrameOfTheKey() {
    RecordingSRPainter sr;
    PainterScope scope(*window_, painter_.get());
    window_->SetPainter(&sr);
    window_->SetWorkerThreads(1);
    const std::vector<QImage> frames = {SolidImage(320, 240, kPalette[0]),
                                        SolidImage(320, 240, kPalette[1]),
                                        SolidImage(320, 240, kPalette[2])};
    const std::string path = Path("playing.gif");
    WriteFile(path, EncodeAnimatedGif(frames, 2, 0, kPalette));
    QVERIFY(OpenAndWait(*window_, path));
    Type(*window_, "8\r");
    QVERIFY(WaitForFrame(2));
    int framesDuringCommands = 0;
    connect(&Animation(), &TAnimation::frameShown, this, [&] {
      const QCursor* cursor = QGuiApplication::overrideCursor();
      if (cursor != nullptr && cursor->shape() == Qt::WaitCursor)
        ++framesDuringCommands;
    });
    for (int copy = 0; copy < 3; ++copy) {
      QVERIFY(Animation().Playing());
      const int shown = Animation().Frame();
      Key(Qt::Key_C, Qt::ControlModifier);
      const QImage copied = QApplication::clipboard()->image();
      QVERIFY(!copied.isNull());
      QVERIFY(Near(PixelOf(copied, copied.width() / 2, copied.height() / 2), kFrameColours[shown]));
      QVERIFY(WaitForFrame((shown + 1) % 3));  // the animation goes on afterwards
    }
    disconnect(&Animation(), &TAnimation::frameShown, this, nullptr);
    QCOMPARE(framesDuringCommands, 0);
  }

  // A still picture has no animation: its items are disabled and their keys stay the zoom
  // box's (Ctrl+Left moves the caret).
  void stillPictureHasNoAnimation() {
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "still.png", 20, 10)));
    QVERIFY(!Animation().Animated());
    QVERIFY(!window_->PopMenuPause->isEnabled());
    QVERIFY(!window_->PopMenuNextFrame->isEnabled());
    window_->Edit1->setCursorPosition(7);
    Key(Qt::Key_Left, Qt::ControlModifier);
    QVERIFY(window_->Edit1->cursorPosition() < 7);
    // An animation opened before stops when a still picture follows.
    const std::string gif = Path("then.gif");
    WriteFile(gif, EncodeAnimatedGif(ThreeFrames(), 2, 0, kPalette));
    QVERIFY(OpenAndWait(*window_, gif));
    QVERIFY(Animation().Animated());
    QVERIFY(OpenAndWait(*window_, Path("still.png")));
    QVERIFY(!Animation().Animated());
  }

  // Each key turns the picture: its size and every pixel's place as the turn says; the view
  // keeps a picture that was wholly in view at its place.
  void turnKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<Turn>("step");
    QTest::newRow("Ctrl+R rotates right")
        << int(Qt::Key_R) << int(Qt::ControlModifier) << Turn::RotateRight;
    QTest::newRow("Ctrl+L rotates left")
        << int(Qt::Key_L) << int(Qt::ControlModifier) << Turn::RotateLeft;
    QTest::newRow("Ctrl+H flips horizontally")
        << int(Qt::Key_H) << int(Qt::ControlModifier) << Turn::FlipHorizontally;
    QTest::newRow("Ctrl+Shift+H flips vertically")
        << int(Qt::Key_H) << int(Qt::ControlModifier | Qt::ShiftModifier) << Turn::FlipVertically;
  }
  void turnKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(Turn, step);
    constexpr int kWidth = 7, kHeight = 4;
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "turn.png", kWidth, kHeight)));
    const Bitmap original = LoadPicture(Path("turn.png"));
    const int passes = painter_->FullPasses();
    Key(static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
    QCOMPARE(painter_->FullPasses(), passes + 1);
    const bool across = step == Turn::RotateRight || step == Turn::RotateLeft;
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, across ? 4.0 : 7.0, across ? 7.0 : 4.0}));
    for (int v = 0; v < painter_->sourceBitmap.Height(); ++v) {
      for (int u = 0; u < painter_->sourceBitmap.Width(); ++u) {
        const QPoint from = SourceOf(step, u, v, kWidth, kHeight);
        QCOMPARE(painter_->sourceBitmap.Pixel(u, v), original.Pixel(from.x(), from.y()));
      }
    }
    QCOMPARE(window_->View.Offset, (TPoint{0, 0}));
    // Copy takes the turned picture.
    Key(Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(across ? 4 : 7, across ? 7 : 4));
    const QPoint from = SourceOf(step, 1, 2, kWidth, kHeight);
    QCOMPARE(PixelOf(copied, 1, 2), original.Pixel(from.x(), from.y()));
  }

  // Four quarter turns, two flips each way: the picture as it was. The context menu's items
  // turn it too, and a new picture opens as its file is.
  void turnsComposeAndComeFromTheMenu() {
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "turn.png", 9, 5)));
    const Bitmap original = LoadPicture(Path("turn.png"));
    const auto same = [&] { return QtImage(painter_->sourceBitmap) == QtImage(original); };
    for (int i = 0; i < 4; ++i) {
      Key(Qt::Key_R, Qt::ControlModifier);
      QCOMPARE(same(), i == 3);
    }
    Key(Qt::Key_H, Qt::ControlModifier);
    Key(Qt::Key_L, Qt::ControlModifier);
    Key(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    Key(Qt::Key_R, Qt::ControlModifier);
    QVERIFY(same());  // mirrored, a quarter left, upside down, a quarter right: as it was
    QVERIFY(ChooseFromContextMenu(*window_, window_->PopMenuTurn, window_->PopMenuRotateRight));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 5, 9}));
    QCOMPARE(painter_->sourceBitmap.Pixel(4, 0), original.Pixel(0, 0));
    QVERIFY(OpenAndWait(*window_, Path("turn.png")));
    QVERIFY(same());
  }

  // The view turns with the picture: a fitted picture keeps its centre, and of a magnified one
  // the point at the client's centre stays there.
  void viewTurnsWithThePicture() {
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "wide.png", 200, 100)));
    Key(Qt::Key_0, Qt::ControlModifier);  // fitted and centred
    const double s = window_->View.Scale;
    const auto centreOnScreen = [&] {
      const RectD b = painter_->GetBounds();
      return QPointF(b.right * s / 2 - window_->View.Offset.x,
                     b.bottom * s / 2 - window_->View.Offset.y);
    };
    const QPointF fitted = centreOnScreen();
    Key(Qt::Key_R, Qt::ControlModifier);
    QVERIFY(std::abs(centreOnScreen().x() - fitted.x()) <= 1);
    QVERIFY(std::abs(centreOnScreen().y() - fitted.y()) <= 1);

    // At 8x, turned left, the picture point (x, y) at the client's centre of the 100 x 200
    // picture becomes (y, 100 - x) of the 200 x 100 one, and stays at the centre.
    Type(*window_, "8\r");
    const int cw = window_->ClientWidth(), ch = window_->ClientHeight();
    const auto atCentre = [&] {
      return QPointF((cw / 2.0 + window_->View.Offset.x) / window_->View.Scale,
                     (ch / 2.0 + window_->View.Offset.y) / window_->View.Scale);
    };
    const QPointF before = atCentre();
    Key(Qt::Key_L, Qt::ControlModifier);
    const QPointF after = atCentre();
    QVERIFY2(
        std::abs(after.x() - before.y()) <= 0.2 && std::abs(after.y() - (100 - before.x())) <= 0.2,
        qPrintable(QStringLiteral("(%1, %2) -> (%3, %4)")
                       .arg(before.x())
                       .arg(before.y())
                       .arg(after.x())
                       .arg(after.y())));
  }

  // The frames of an animation come turned as the picture was turned.
  void framesAreTurnedAsThePicture() {
    const std::string path = Path("turned.gif");
    std::vector<QImage> frames = ThreeFrames();
    for (QImage& frame : frames)
      frame.setPixel(0, 0, kPalette[3]);  // a white top-left corner in every frame
    WriteFile(path, EncodeAnimatedGif(frames, 2, 0, kPalette));
    QVERIFY(OpenAndWait(*window_, path));
    Key(Qt::Key_P, Qt::ControlModifier);
    Key(Qt::Key_R, Qt::ControlModifier);
    Key(Qt::Key_Right, Qt::ControlModifier);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 32, 48}));
    QCOMPARE(Shown(31, 0), Color{0xFFFFFF});  // the corner turned to the top right
    QCOMPARE(Shown(0, 0), kFrameColours[Animation().Frame()]);
  }

  // Delete asks first, naming the file; yes moves it to the trash (the freedesktop one under
  // XDG_DATA_HOME, with its information file) and opens the next picture; no keeps it; the last
  // picture leaves the window empty.
  void deleteMovesToTheTrash() {
    // The home folder and the trash in the test's own folder, so that the file can move there
    // (the trash's folder is made when missing).
    const QByteArray home = qgetenv("HOME"), data = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_DATA_HOME", dir_->filePath("data").toUtf8());
    struct Restore {
      QByteArray home, data;
      ~Restore() {
        qputenv("HOME", home);
        data.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", data);
      }
    } restore{home, data};
    QVERIFY(QDir(dir_->path()).mkdir("pictures"));
    const std::string a = Path("pictures/a.png"), b = Path("pictures/b.png");
    SavePicture(CoordinatePicture(10, 6), a);
    SavePicture(CoordinatePicture(12, 6), b);
    std::vector<std::string> questions;
    bool answer = false;
    window_->ConfirmTrash = [&](const std::string& question) {
      questions.push_back(question);
      return answer;
    };
    QVERIFY(OpenAndWait(*window_, a));

    Key(Qt::Key_Delete);
    QCOMPARE(questions.size(), size_t{1});
    QVERIFY(questions[0].find("\"a.png\"") != std::string::npos);
    QVERIFY(QFileInfo::exists(QString::fromStdString(a)));

    answer = true;
    Key(Qt::Key_Delete);
    QVERIFY(!QFileInfo::exists(QString::fromStdString(a)));
    QVERIFY(QFileInfo::exists(dir_->filePath("data/Trash/files/a.png")));
    QVERIFY(QFileInfo::exists(dir_->filePath("data/Trash/info/a.png.trashinfo")));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 12, 6}));  // b.png
    QCOMPARE(window_->windowTitle(), QStringLiteral("b.png - Zoomvane   Ver.2015.3.27"));

    // The context menu's item does the same; the folder is empty then.
    QVERIFY(ChooseFromMenu(*window_, window_->PopMenuTrash));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(b)));
    QVERIFY(QFileInfo::exists(dir_->filePath("data/Trash/files/b.png")));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 0, 0}));
    QCOMPARE(window_->windowTitle(), QStringLiteral("Zoomvane   Ver.2015.3.27"));
    // Nothing shown, nothing to delete: the key is the zoom box's again.
    QVERIFY(!window_->PopMenuTrash->isEnabled());
    window_->Edit1->setText(QStringLiteral("12"));
    window_->Edit1->setCursorPosition(0);
    Key(Qt::Key_Delete);
    QCOMPARE(questions.size(), size_t{3});
    QCOMPARE(window_->Edit1->text(), QStringLiteral("2"));
    QVERIFY(messages_->texts.empty());
  }

  // The real question: Esc answers it without moving the file.
  void questionBoxEscKeepsTheFile() {
    const std::string path = WriteCoordinatePicture(*dir_, "keep.png", 10, 6);
    QVERIFY(OpenAndWait(*window_, path));
    bool asked = false;
    QTimer::singleShot(0, [&] {
      QVERIFY(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }));
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box != nullptr);
      asked = box->text().contains(QStringLiteral("\"keep.png\""));
      QTest::keyClick(box, Qt::Key_Escape);
    });
    Key(Qt::Key_Delete);
    QVERIFY(asked);
    QVERIFY(QFileInfo::exists(QString::fromStdString(path)));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 10, 6}));
  }
};

QTEST_MAIN(PictureCommandsTest)
#include "PictureCommandsTest.moc"
