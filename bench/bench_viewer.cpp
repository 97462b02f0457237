// The viewer window refining a 1920 x 1080 view of a textured photo at scales 2, 8 and 32,
// with 1 and 2 worker threads: the real window on the offscreen platform, driven as the zoom
// box drives it. Each iteration opens the picture afresh (empty layers), sets the scale around
// the picture's centre and runs the event loop until the screen shows the finished picture.
//
// Reported per refinement: the time to the finished picture (the benchmark's own time) and
// the longest stretch the window's thread was busy in one go, measured as the largest gap
// between the ticks of a 1 ms timer, less the millisecond (what a user would feel as a
// stutter).
//
// The picture: ZV_BENCH_PICTURE, else a camera photo of the held-out set (training/validate,
// from scripts/fetch-training.sh), else the benchmark photo of data/.
//
// Two more measure what a user waits for with the status line and the navigator, on a
// 6000 x 4000 photo (ZV_BENCH_LARGE_PICTURE, else a mosaic of the benchmark photo of data/, so
// that its texture is a camera's at native resolution, mirrored at the seams):
// - BM_KeyToStatusLine: a zoom step by the Up or Down key in the zoom box, at 4x, until the
//   status line shows the new zoom (the key's handler, its preview pass, the line's new text),
//   and until the line has been painted;
// - BM_NavigatorToSharp: a click in the navigator at 16x, on a part of the picture not seen
//   before, until the window shows that part sharp (the refinement finished and composed), in
//   the window's first size and at 1920 x 1080, with a thread per core (0) and with 2.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Controls.h"
#include "app/FormMapScan.h"
#include "app/Navigator.h"
#include "painters/SRImagePainter.h"

namespace {

std::string Picture() {
  if (const char* path = std::getenv("ZV_BENCH_PICTURE"))
    return path;
  const std::string photo =
      std::string(ZV_SOURCE_DIR) + "/training/validate/lomiri-Kleiber_by_Lukas_Baubkus.jpg";
  if (std::filesystem::exists(photo))
    return photo;
  return std::string(ZV_SOURCE_DIR) + "/data/photo-1mp.jpg";
}

void BM_ViewToSharp(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  PainterSettings settings;
  settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
  C_SRImagePainter painter(settings);
  TFormMapScan window;
  window.SetWorkerThreads(threads);
  window.resize(1920, 1080);
  window.show();
  window.SetPainter(&painter);
  const std::string picture = Picture();

  // The window's thread is free whenever this ticks.
  QElapsedTimer clock;
  qint64 lastTick = 0;
  qint64 longestGap = 0;
  QTimer heartbeat;
  heartbeat.setInterval(1);
  heartbeat.setTimerType(Qt::PreciseTimer);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
  });

  double worstBusy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    window.OpenPath(picture);
    while (window.RefinePending || window.Refining())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const RectD bounds = painter.GetBounds();
    // At scale 1, the picture's centre in the middle of the window and the anchor on it, so
    // that the new scale keeps it there.
    window.View.Anchor = {bounds.right / 2, bounds.bottom / 2};
    window.View.Offset = {static_cast<int32_t>(bounds.right / 2) - 960,
                          static_cast<int32_t>(bounds.bottom / 2) - 540};
    state.ResumeTiming();

    clock.start();
    lastTick = 0;
    longestGap = 0;
    heartbeat.start();
    window.SetScale(scale);
    window.RenderView(true);
    while (window.RefinePending)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    heartbeat.stop();
    longestGap = std::max(longestGap, clock.nsecsElapsed() - lastTick);
    worstBusy = std::max(worstBusy, static_cast<double>(longestGap) / 1e6 - 1.0);
  }
  state.counters["gui_busy_ms"] = worstBusy;
  state.counters["threads"] = window.WorkerThreads();
  window.SetPainter(nullptr);
}

BENCHMARK(BM_ViewToSharp)
    ->ArgsProduct({{2, 8, 32}, {1, 2}})
    ->ArgNames({"scale", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The 6000 x 4000 photo, written once per run.
std::string LargePicture() {
  if (const char* path = std::getenv("ZV_BENCH_LARGE_PICTURE"))
    return path;
  static QTemporaryDir dir;
  static std::string path;
  if (path.empty()) {
    const QImage tile(QString::fromStdString(std::string(ZV_SOURCE_DIR) + "/data/photo-1mp.jpg"));
    QImage mosaic(6000, 4000, QImage::Format_RGB32);
    QPainter painter(&mosaic);
    for (int y = 0, row = 0; y < mosaic.height(); y += tile.height(), ++row)
      for (int x = 0, column = 0; x < mosaic.width(); x += tile.width(), ++column)
        painter.drawImage(x, y, tile.mirrored(column % 2 == 1, row % 2 == 1));
    painter.end();
    path = dir.filePath(QStringLiteral("mosaic.png")).toStdString();
    mosaic.save(QString::fromStdString(path));
  }
  return path;
}

// A window on the 6000 x 4000 photo with the status line and the navigator on, refined.
struct LargeView {
  PainterSettings settings;
  C_SRImagePainter painter;
  TFormMapScan window;

  LargeView() : settings(Settings()), painter(settings) {
    window.show();
    window.SetPainter(&painter);
    window.OpenPath(LargePicture());
    window.SetOptions({true, true, false, false});
    Settle();
  }
  ~LargeView() { window.SetPainter(nullptr); }
  static PainterSettings Settings() {
    PainterSettings s;
    s.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
    return s;
  }
  void Settle() {
    while (window.RefinePending || window.Refining())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

// Notes when a label is first painted with a text other than `before`.
struct PaintWatch : QObject {
  QString before;
  bool painted = false;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && static_cast<QLabel*>(object)->text() != before)
      painted = true;
    return false;
  }
};

void BM_KeyToStatusLine(benchmark::State& state) {
  LargeView view;
  view.window.SetScale(4.0);
  view.window.RenderView(false);
  view.Settle();
  PaintWatch watch;
  view.window.StatusLine->installEventFilter(&watch);
  double textMs = 0, paintedMs = 0;
  int64_t keys = 0;
  bool up = true;
  for (auto _ : state) {
    watch.before = view.window.StatusLine->text();
    watch.painted = false;
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, up ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(view.window.Edit1, &press);
    if (view.window.StatusLine->text() == watch.before)
      state.SkipWithError("the status line did not change");
    textMs += clock.nsecsElapsed() / 1e6;
    while (!watch.painted)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    paintedMs += clock.nsecsElapsed() / 1e6;
    ++keys;
    up = !up;
    state.PauseTiming();
    view.Settle();  // each key starts from a sharp view, as a user's next key would
    state.ResumeTiming();
  }
  state.counters["to_text_ms"] = textMs / static_cast<double>(keys);
  state.counters["to_painted_ms"] = paintedMs / static_cast<double>(keys);
}

void BM_NavigatorToSharp(benchmark::State& state) {
  LargeView view;
  view.window.SetWorkerThreads(static_cast<int>(state.range(2)));
  view.window.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  view.window.SetScale(16.0);
  view.window.RenderView(false);
  view.Settle();
  TNavigator& navigator = *view.window.Navigator;
  if (!navigator.isVisible())
    state.SkipWithError("no navigator at 16x");
  // A new part of the picture for every click: a walk over a 5 x 4 grid of the overview.
  int spot = 0;
  for (auto _ : state) {
    const QPointF at((spot % 5 + 0.5) * navigator.width() / 5,
                     (spot / 5 % 4 + 0.5) * navigator.height() / 4);
    ++spot;
    QMouseEvent press(QEvent::MouseButtonPress, at, navigator.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, navigator.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&navigator, &press);
    QApplication::sendEvent(&navigator, &release);
    view.Settle();
  }
  state.counters["threads"] = view.window.WorkerThreads();
}

BENCHMARK(BM_KeyToStatusLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_NavigatorToSharp)
    ->Args({632, 476, 0})
    ->Args({1920, 1080, 0})
    ->Args({632, 476, 2})
    ->Args({1920, 1080, 2})
    ->ArgNames({"width", "height", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
