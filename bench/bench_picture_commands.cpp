// The picture commands of the viewer, as a user meets their cost.
//
// BM_Turn: one quarter turn or flip of a 6000 x 4000 picture (and its alpha plane), the pixels
// moved exactly: what Ctrl+R costs before the source is rebuilt.
//
// BM_FrameToScreen: an animation's next frame in the real window (offscreen, 1280 x 720, one
// thread per core), stepped with the frame key's handler on a 640 x 360 textured animated PNG
// at the scale given: the time until the frame is on the screen as a preview ("preview_ms",
// decoding, the new source and the preview pass) and until it is sharp (the benchmark's time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <vector>

#include "app/Animation.h"
#include "app/FormMapScan.h"
#include "app/Orientation.h"
#include "bench/WindowBenchMain.h"
#include "painters/SRImagePainter.h"
#include "tests/platform/AnimationEncoders.h"

namespace {

void BM_Turn(benchmark::State& state) {
  const Turn step = static_cast<Turn>(state.range(0));
  Bitmap picture(6000, 4000);
  AlphaPlane alpha{6000, 4000, std::vector<uint8_t>(size_t{6000} * 4000, 128)};
  const Orientation once = Orientation{}.Then(step);
  for (auto _ : state) {
    Bitmap turned = Turned(picture, once);
    AlphaPlane turnedAlpha = Turned(alpha, once);
    benchmark::DoNotOptimize(turned.ScanLine(0));
    benchmark::DoNotOptimize(turnedAlpha.values.data());
  }
}

BENCHMARK(BM_Turn)
    ->Arg(static_cast<int>(Turn::RotateRight))
    ->Arg(static_cast<int>(Turn::FlipHorizontally))
    ->ArgName("turn")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_FrameToScreen(benchmark::State& state) {
  const double scale = static_cast<double>(state.range(0));
  // Three frames cut from the benchmark photo, each 40 pixels further right: a pan.
  const QImage photo(QString::fromStdString(std::string(ZV_SOURCE_DIR) + "/data/photo-1mp.jpg"));
  std::vector<ApngTestFrame> frames;
  for (int i = 0; i < 3; ++i)
    frames.push_back({photo.copy(100 + 40 * i, 100, 640, 360), 0, 0, 1, 10});
  QTemporaryDir dir;
  const std::string path = dir.filePath("pan.png").toStdString();
  {
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly);
    file.write(EncodeApng(640, 360, frames, 0));
  }
  PainterSettings settings;
  settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
  C_SRImagePainter painter(settings);
  TFormMapScan window;
  window.resize(1280, 720);
  window.show();
  window.SetPainter(&painter);
  window.OpenPath(path);
  while (window.Opening())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  window.Animation->SetPaused(true);
  window.SetScale(scale);
  const auto sharp = [&] {
    while (window.RefinePending || window.Refining())
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  };
  window.RenderView(false);
  sharp();
  double previewMs = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    window.Animation->Step(1);
    previewMs = std::max(previewMs, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    sharp();
  }
  state.counters["preview_ms"] = previewMs;
  state.counters["threads"] = window.WorkerThreads();
  window.SetPainter(nullptr);
}

BENCHMARK(BM_FrameToScreen)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->ArgName("scale")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

}  // namespace

int main(int argc, char** argv) { return RunWindowBenchmarks(argc, argv); }
