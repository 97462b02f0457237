// Fixtures for the window tests: a shown, active window whose executable folder is a fresh
// temporary folder, painters that record what the window asks of them, pictures whose pixel
// colours tell their coordinates, and helpers that send real events.
#pragma once

#include "app/Controls.h"
#include "app/FormMapScan.h"
#include "app/Navigator.h"
#include "core/WorkerPool.h"
#include "painters/ImagePainter.h"
#include "painters/SRImagePainter.h"
#include "platform/Message.h"
#include "platform/PictureFile.h"
#include "platform/QtBridge.h"
#include "tests/painters/PainterFixtures.h"

#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QTimer>

#include <type_traits>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

// Collects the messages shown while it lives.
class MessageLog {
 public:
  MessageLog() {
    previous_ = SetMessageFunction([this](const std::string& text) { texts.push_back(text); });
  }
  ~MessageLog() { SetMessageFunction(previous_); }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  std::vector<std::string> texts;

 private:
  MessageFunction previous_;
};

// One Draw or DrawPreview as the window asked for it.
struct PainterCall {
  bool full = false;  // Draw; false for DrawPreview
  RectD source;
  TRect dest;
  QColor zoomBox;           // colour of the zoom box while the call ran
  bool waitCursor = false;  // the application showed the wait cursor during the call
};

// Records the calls of a painter and can make its Draw unfinished or throwing. Base is a real
// painter, whose drawing goes on unchanged.
template <class Base>
class Recording : public Base {
 public:
  Recording() = default;
  // A test's painter usually goes before the window it was given to, which may still have the
  // worker threads at its tiles: the window lets go of it first.
  ~Recording() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TFormMapScan*>(widget);
          form != nullptr && form->Painter == this)
        form->SetPainter(nullptr);
  }
  Status Draw(double x0, double y0, double x1, double y1, Canvas& canvas,
              const TRect& dest) override {
    Record(true, x0, y0, x1, y1, dest);
    if (throwOnDraw)
      throw std::bad_alloc();
    if (unfinishedDraws > 0) {
      --unfinishedDraws;
      return Status::Unfinished;
    }
    if constexpr (std::is_base_of_v<C_SRImagePainter, Base>) {
      // The window's own thread runs Draw: any tile made here was computed there.
      const int64_t before = this->TileCount();
      const Status result = Base::Draw(x0, y0, x1, y1, canvas, dest);
      tilesMadeByDraws += this->TileCount() - before;
      return result;
    }
    return Base::Draw(x0, y0, x1, y1, canvas, dest);
  }
  void DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                   const TRect& dest) override {
    Record(false, x0, y0, x1, y1, dest);
    Base::DrawPreview(x0, y0, x1, y1, canvas, dest);
  }
  // Every picture and dictionary asked for, once, whether the window opens it in the
  // background (PrepareFile) or at once (LoadFile).
  LoadResult LoadFile(std::string path) override {
    const size_t before = loaded.size();
    LoadResult result = Base::LoadFile(path);
    if (loaded.size() == before)
      loaded.insert(loaded.begin() + static_cast<std::ptrdiff_t>(before), path);
    return result;
  }
  PictureWork PrepareFile(std::string path) override {
    loaded.push_back(path);
    return Base::PrepareFile(path);
  }

  int FullPasses() const {
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const PainterCall& c) { return c.full; }));
  }
  int Previews() const { return static_cast<int>(calls.size()) - FullPasses(); }

  std::vector<PainterCall> calls;
  std::vector<std::string> loaded;
  int unfinishedDraws = 0;       // Draw returns Unfinished this many times before it draws
  int64_t tilesMadeByDraws = 0;  // tiles that came into being during the Draw calls
  bool throwOnDraw = false;
  TFormMapScan* window = nullptr;  // whose zoom box colour is recorded

 private:
  void Record(bool full, double x0, double y0, double x1, double y1, const TRect& dest) {
    QColor box;
    if (window != nullptr)
      box = window->Edit1->palette().color(QPalette::Base);
    const QCursor* cursor = QGuiApplication::overrideCursor();
    calls.push_back({full,
                     {x0, y0, x1, y1},
                     dest,
                     box,
                     cursor != nullptr && cursor->shape() == Qt::WaitCursor});
  }
};

// Until the end of the scope, also when a check fails on the way: then the window gets
// `after` instead of a painter that is about to go.
class PainterScope {
 public:
  PainterScope(TFormMapScan& window, CMapPainter* after) : window_(window), after_(after) {}
  ~PainterScope() { window_.SetPainter(after_); }
  PainterScope(const PainterScope&) = delete;
  PainterScope& operator=(const PainterScope&) = delete;

 private:
  TFormMapScan& window_;
  CMapPainter* after_;
};

using RecordingPainter = Recording<CImagePainter>;
using RecordingSRPainter = Recording<C_SRImagePainter>;

// A window as the viewer shows it: on screen, active (so that its shortcuts fire), focus in
// the zoom box, its executable folder folder (ending in "/"). With settings, they are applied
// before the window is shown, as the viewer starts; without, nothing is read or remembered.
inline std::unique_ptr<TFormMapScan> ShowWindow(const std::string& folder,
                                                std::unique_ptr<QSettings> settings = nullptr) {
  auto window = std::make_unique<TFormMapScan>(folder);
  if (settings)
    window->UseSettings(std::move(settings));
  window->show();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window.get()))
    return nullptr;
  window->Edit1->setFocus();
  return window;
}

// What a window test keeps from init to cleanup: a folder for its files (also the executable
// folder the window sees), the messages shown, and the window. Test classes derive from it
// next to QObject.
class WindowSession {
 protected:
  // A new folder and message log and, with show, the window shown in that folder. False when
  // the window did not become active.
  bool BeginSession(bool show = true) {
    dir_ = std::make_unique<QTemporaryDir>();
    messages_ = std::make_unique<MessageLog>();
    if (show)
      window_ = ShowWindow(Folder());
    return !show || window_ != nullptr;
  }
  // The window first, then the log and the folder.
  void EndSession() {
    window_.reset();
    messages_.reset();
    dir_.reset();
  }
  std::string Folder() const { return dir_->path().toStdString() + "/"; }
  std::string Path(const char* name) const { return dir_->filePath(name).toStdString(); }
  // A key typed where keys go (the zoom box has the focus, as always); what it opened, if
  // anything, shows before it returns.
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<MessageLog> messages_;
  std::unique_ptr<TFormMapScan> window_;
};

// Drags on the picture from `from` so that the window's Offset grows by (dx, dy).
inline void DragBy(TFormMapScan& window, int dx, int dy, QPoint from = QPoint(300, 240)) {
  QTest::mousePress(window.Image1, Qt::LeftButton, {}, from);
  QTest::mouseMove(window.Image1, from - QPoint(dx, dy));
  QTest::mouseRelease(window.Image1, Qt::LeftButton, {}, from - QPoint(dx, dy));
}

// A picture whose pixel (x, y) has the colour CoordinateColor(x, y).
inline Bitmap CoordinatePicture(int32_t width, int32_t height) {
  Bitmap picture(width, height);
  FillCoordinates(picture, 0, 0);
  return picture;
}

// Writes a coordinate picture as a PNG into dir; returns its path.
inline std::string WriteCoordinatePicture(const QTemporaryDir& dir, const char* name, int32_t width,
                                          int32_t height) {
  const std::string path = dir.filePath(name).toStdString();
  SavePicture(CoordinatePicture(width, height), path);
  return path;
}

// Writes a smooth gradient (no 8x8 block structure) as a PNG into dir; returns its path.
inline std::string WriteSmoothPicture(const QTemporaryDir& dir, const char* name, int32_t width,
                                      int32_t height) {
  Bitmap picture(width, height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x * 255 / width);
      row[4 * x + 1] = static_cast<uint8_t>((x + y) * 127 / (width + height));
      row[4 * x + 2] = static_cast<uint8_t>(y * 255 / height);
    }
  }
  const std::string path = dir.filePath(name).toStdString();
  SavePicture(picture, path);
  return path;
}

// Delivers one wheel event at pos of widget as the system does: spontaneous, through the
// application's notify (sendEvent would clear the mark), so that it goes to the widget under
// the pointer first and on to its parents when that ignores it. Returns whether the event
// ended accepted.
inline bool Wheel(QWidget* widget, int delta, QPoint pos = QPoint(300, 200)) {
  QWheelEvent event(pos, widget->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  qApp->notify(widget, &event);
  return event.isAccepted();
}

// Types text into the zoom box key by key; "\r" is Enter.
inline void Type(TFormMapScan& window, const QString& text) {
  for (QChar ch : text) {
    if (ch == QChar('\r'))
      QTest::keyClick(window.Edit1, Qt::Key_Return);
    else
      QTest::keyClick(window.Edit1, ch.toLatin1());
  }
}

// Runs the event loop until done() holds or timeoutMs pass; true when done() holds. The loop
// waits for events rather than sleeping, so a 1 ms timer ticks at its own pace.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Runs the event loop until the window has no picture opening in the background; true when
// the open ended within timeoutMs.
inline bool WaitForOpen(TFormMapScan& window, int timeoutMs = 20000) {
  return RunUntil([&window] { return !window.Opening(); }, timeoutMs);
}

inline void WindowSession::Key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(window_->Edit1, key, modifiers);
  QVERIFY(WaitForOpen(*window_));
}

// Opens path as OpenPath does and waits until its picture, or its error, shows.
inline bool OpenAndWait(TFormMapScan& window, const std::string& path) {
  window.OpenPath(path);
  return WaitForOpen(window);
}

// The colour of pixel (x, y) of image as 0xRRGGBB.
inline Color PixelOf(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

// Chooses item of submenu in the picture's context menu as a user does: the right button
// clicked on the picture at `at` (the picture point there becomes the anchor), the submenu
// clicked open, the item clicked. True when the menu closed after the click and the window is
// active again.
inline bool ChooseFromContextMenu(TFormMapScan& window, QMenu* submenu, QAction* item,
                                  QPoint at = QPoint(1, 1)) {
  QTest::mouseClick(window.Image1, Qt::RightButton, {}, at);
  if (!QTest::qWaitFor([&] { return window.PopupMenu1->isVisible(); }))
    return false;
  QTest::mouseClick(window.PopupMenu1, Qt::LeftButton, {},
                    window.PopupMenu1->actionGeometry(submenu->menuAction()).center());
  if (!QTest::qWaitFor([&] { return submenu->isVisible(); }))
    return false;
  QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(item).center());
  if (!QTest::qWaitFor([&] { return !window.PopupMenu1->isVisible(); }))
    return false;
  // A desktop gives the activation back to the window when its menu closes; the offscreen
  // platform may leave it with the hidden menu, where the window's shortcuts would not fire.
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

// What a super-resolution painter of its own, with the dictionary at dictionary and the given
// quality, draws of the picture file at path for area of a window: a bitmap of area's
// destination size, its tiles made on every core.
inline QImage PainterPicture(const std::string& dictionary, const std::string& path,
                             Quality quality, const VisibleArea& area) {
  PainterSettings settings;
  settings.dictionaryPath = dictionary;
  settings.quality = quality;
  C_SRImagePainter painter(settings);
  if (!painter.LoadFile(path).Ok())
    return {};
  const RectD& s = area.source;
  Bitmap picture(area.dest.Width(), area.dest.Height());
  const TRect dest = {0, 0, picture.Width(), picture.Height()};
  const CLayerCashedPainter::LevelRequest request =
      painter.PlanDraw(s.left, s.top, s.right, s.bottom, dest);
  WorkerPool pool(WorkerPool::HardwareThreads());
  const RectD& r = request.render;
  if (request.needed &&
      painter.Prefetch(request.level, r.left, r.top, r.right, r.bottom, pool) != Status::Done)
    return {};
  Status result;
  do {
    result = painter.Draw(s.left, s.top, s.right, s.bottom, picture.GetCanvas(), dest);
  } while (result == Status::Unfinished);
  return result == Status::Done ? QtImage(picture).copy() : QImage();
}
