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
//
// BM_OpenBlocksWindow opens a 20- and a 108-megapixel JPEG (5472 x 3648 and 12000 x 9000,
// mosaics of the benchmark photo, written once per run) in a window showing the benchmark
// photo, until the new picture is on the screen: in the background as the window opens it
// (background 1), and with the painter's LoadFile on the window's thread, as the window opened
// pictures before (background 0). Reported: the longest stretch the window's thread was busy
// in one go (gui_busy_ms, from a 1 ms timer's ticks as above), and how long a key sent from
// another thread every 10 ms waited before the zoom box had it, the longest (key_wait_ms) and
// the number of keys answered while the picture opened (keys).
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
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/Controls.h"
#include "app/FormMapScan.h"
#include "app/Navigator.h"
#include "bench/WindowBenchMain.h"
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

// The longest stretch the window's thread was busy in one go between Start and StopMs: the
// largest gap between the ticks of a 1 ms timer, less the millisecond.
class BusyMeter {
 public:
  BusyMeter() {
    timer_.setInterval(1);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  }
  void Start() {
    clock_.start();
    lastTick_ = 0;
    longestGap_ = 0;
    timer_.start();
  }
  double StopMs() {
    timer_.stop();
    Tick();
    return static_cast<double>(longestGap_) / 1e6 - 1.0;
  }

 private:
  void Tick() {
    const qint64 now = clock_.nsecsElapsed();
    longestGap_ = std::max(longestGap_, now - lastTick_);
    lastTick_ = now;
  }
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastTick_ = 0;
  qint64 longestGap_ = 0;
};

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

  BusyMeter busy;
  double worstBusy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    window.OpenPath(picture);
    while (window.Opening() || window.RefinePending || window.Refining())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const RectD bounds = painter.GetBounds();
    // At scale 1, the picture's centre in the middle of the window and the anchor on it, so
    // that the new scale keeps it there.
    window.View.Anchor = {bounds.right / 2, bounds.bottom / 2};
    window.View.Offset = {static_cast<int32_t>(bounds.right / 2) - 960,
                          static_cast<int32_t>(bounds.bottom / 2) - 540};
    state.ResumeTiming();

    busy.Start();
    window.SetScale(scale);
    window.RenderView(true);
    while (window.RefinePending)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    worstBusy = std::max(worstBusy, busy.StopMs());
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
    while (window.Opening() || window.RefinePending || window.Refining())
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

// A mosaic of the benchmark photo of width x height as a JPEG, written once per run.
std::string MosaicJpeg(int width, int height) {
  static QTemporaryDir dir;
  const std::string path =
      dir.filePath(QStringLiteral("mosaic-%1x%2.jpg").arg(width).arg(height)).toStdString();
  if (!std::filesystem::exists(path)) {
    const QImage tile(QString::fromStdString(std::string(ZV_SOURCE_DIR) + "/data/photo-1mp.jpg"));
    QImage mosaic(width, height, QImage::Format_RGB32);
    QPainter painter(&mosaic);
    for (int y = 0, row = 0; y < height; y += tile.height(), ++row)
      for (int x = 0, column = 0; x < width; x += tile.width(), ++column)
        painter.drawImage(x, y, tile.mirrored(column % 2 == 1, row % 2 == 1));
    painter.end();
    mosaic.save(QString::fromStdString(path), "JPEG", 90);
  }
  return path;
}

// Sends the zoom box Up and Down from a thread of its own every 10 ms, and notes how long each
// waited for the window's thread.
class KeySender : public QObject {
 public:
  explicit KeySender(QWidget* box) : box_(box) {
    // The first key event makes Qt's keyboard device, which must happen on the window's thread.
    QKeyEvent first(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    box_->installEventFilter(this);
  }
  ~KeySender() override {
    Stop();
    box_->removeEventFilter(this);
  }
  void Start() {
    {
      std::lock_guard lock(mutex_);
      sent_.clear();
      longestNs_ = 0;
      answered_ = 0;
    }
    running_ = true;
    thread_ = std::thread([this] {
      bool up = true;
      while (running_) {
        {
          std::lock_guard lock(mutex_);
          sent_.push_back(clock_.nsecsElapsed());
        }
        QApplication::postEvent(box_, new QKeyEvent(QEvent::KeyPress, up ? Qt::Key_Up : Qt::Key_Down,
                                                     Qt::NoModifier));
        up = !up;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  void Stop() {
    running_ = false;
    if (thread_.joinable())
      thread_.join();
  }
  // The keys still on their way count with their wait so far.
  double LongestWaitMs() {
    std::lock_guard lock(mutex_);
    qint64 longest = longestNs_;
    if (!sent_.empty())
      longest = std::max(longest, clock_.nsecsElapsed() - sent_.front());
    return static_cast<double>(longest) / 1e6;
  }
  int64_t Answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && !event->spontaneous()) {
      std::lock_guard lock(mutex_);
      if (!sent_.empty()) {
        longestNs_ = std::max(longestNs_, clock_.nsecsElapsed() - sent_.front());
        sent_.pop_front();
        ++answered_;
      }
    }
    return false;
  }

 private:
  QWidget* box_;
  QElapsedTimer clock_ = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  std::mutex mutex_;
  std::deque<qint64> sent_;  // when the keys not yet answered were sent
  qint64 longestNs_ = 0;
  int64_t answered_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// A full-HD window showing a painter with SR.dic, as the viewer starts.
struct FullHdWindow {
  C_SRImagePainter painter{LargeView::Settings()};
  TFormMapScan window;
  FullHdWindow() {
    window.resize(1920, 1080);
    window.show();
    window.SetPainter(&painter);
  }
  ~FullHdWindow() { window.SetPainter(nullptr); }
};

void BM_OpenBlocksWindow(benchmark::State& state) {
  const int megapixels = static_cast<int>(state.range(0));
  const bool background = state.range(1) != 0;
  const std::string picture = megapixels >= 100 ? MosaicJpeg(12000, 9000) : MosaicJpeg(5472, 3648);
  FullHdWindow shown;
  C_SRImagePainter& painter = shown.painter;
  TFormMapScan& window = shown.window;
  const auto settle = [&] {
    while (window.Opening() || window.RefinePending || window.Refining())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  };

  BusyMeter busy;
  KeySender keys(window.Edit1);

  double worstBusy = 0, worstKey = 0;
  int64_t answered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    window.OpenPath(std::string(ZV_SOURCE_DIR) + "/data/photo-1mp.jpg");
    settle();
    state.ResumeTiming();

    busy.Start();
    keys.Start();
    // Started from the event loop, as a key or a drop starts it.
    bool shown = false;
    QTimer::singleShot(0, &window, [&] {
      if (background) {
        window.OpenPath(picture);
      } else {
        // As the window opened before: its refinement stopped, the load, the view reset.
        window.SetPainter(nullptr);
        painter.LoadFile(picture);
        window.SetPainter(&painter);
        window.ResetView();
        window.RenderView(false);
        shown = true;
      }
    });
    QObject::connect(&window, &TFormMapScan::openFinished, &window, [&] { shown = true; });
    while (!shown)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(&window, &TFormMapScan::openFinished, &window, nullptr);
    // The keys sent meanwhile are answered.
    QApplication::processEvents();
    keys.Stop();
    worstBusy = std::max(worstBusy, busy.StopMs());
    worstKey = std::max(worstKey, keys.LongestWaitMs());
    answered += keys.Answered();
    state.PauseTiming();
    settle();
    state.ResumeTiming();
  }
  state.counters["gui_busy_ms"] = worstBusy;
  state.counters["key_wait_ms"] = worstKey;
  state.counters["keys"] = benchmark::Counter(static_cast<double>(answered),
                                              benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_OpenBlocksWindow)
    ->ArgsProduct({{20, 108}, {0, 1}})
    ->ArgNames({"megapixels", "background"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

// Resident memory of this process now and at its peak, in MB (VmRSS and VmHWM).
std::pair<double, double> ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double now = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      now = std::stod(line.substr(6)) / 1024;
    else if (line.rfind("VmHWM:", 0) == 0)
      peak = std::stod(line.substr(6)) / 1024;
  }
  return {now, peak};
}

// A picture too large to hold whole in the viewer: the time from OpenPath to the picture shown,
// then to a sharp full-HD view at 4x of its middle, and the memory the window holds it with.
// 108: the 12000 x 9000 photo mosaic; 1000: the picture ZV_BENCH_GIGAPIXEL names (for example
// a 40000 x 25000 PNG made by bench/upscale_inputs, as bench/viewer_large_bench.sh does). Run
// it alone (--benchmark_filter), so that the peak is its own.
void BM_LargePicture(benchmark::State& state) {
  std::string picture = MosaicJpeg(12000, 9000);
  if (state.range(0) >= 1000) {
    const char* path = std::getenv("ZV_BENCH_GIGAPIXEL");
    if (path == nullptr) {
      state.SkipWithError("ZV_BENCH_GIGAPIXEL names no picture");
      return;
    }
    picture = path;
  }
  FullHdWindow shown;
  C_SRImagePainter& painter = shown.painter;
  TFormMapScan& window = shown.window;
  const auto settled = [&] { return !window.Opening() && !window.RefinePending && !window.Refining(); };
  double openMs = 0, sharpMs = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    window.OpenPath(picture);
    while (window.Opening())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    openMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    const RectD bounds = painter.GetBounds();
    window.View.Anchor = {bounds.right / 2, bounds.bottom / 2};
    window.View.Offset = {static_cast<int32_t>(bounds.right / 2) - 960,
                          static_cast<int32_t>(bounds.bottom / 2) - 540};
    window.SetScale(4);
    window.RenderView(true);
    while (!settled())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    sharpMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (painter.cachedLevel != 2)
      state.SkipWithError("the view did not end sharp at 4x");
  }
  const auto [now, peak] = ResidentMb();
  state.counters["open_ms"] = openMs;
  state.counters["sharp_4x_ms"] = sharpMs;
  state.counters["rss_mb"] = now;
  state.counters["peak_rss_mb"] = peak;
}

BENCHMARK(BM_LargePicture)
    ->Arg(108)
    ->Arg(1000)
    ->ArgName("megapixels")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
