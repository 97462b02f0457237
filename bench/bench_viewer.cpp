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
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/FormMapScan.h"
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

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
