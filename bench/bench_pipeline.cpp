// The batch upscaler's pipeline on the benchmark photo (1280 x 800, three channels): the
// picture loaded into a painter, then the whole output rendered in stripes, exactly as
// zoomvane-upscale renders it before writing the file. Noise reduction off, the shipped
// dictionary (or none). Output megapixels per second of the rendering; for reference, Qt's
// smooth scaling of the same picture to the same size in the same run. File encoding is left
// out of both: it is the same work whatever made the pixels. Beside them, the planning of a
// batch of many inputs.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QThreadPool>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/BenchSupport.h"
#include "painters/SRImagePainter.h"
#include "platform/Memory.h"
#include "platform/PictureFile.h"
#include "platform/QtBridge.h"
#include "tools/upscale/StripeRenderer.h"
#include "tools/upscale/Upscaler.h"

namespace {

const std::string kPhoto = std::string(ZV_SOURCE_DIR) + "/" + kBenchPhoto;

// Args: scale, dictionary (0 none, 1 data/SR.dic).
void BM_UpscalePipeline(benchmark::State& state) {
  KeepFreedMemory();
  PainterSettings settings;
  if (state.range(1) == 1) {
    settings.dictionaryPath = std::string(ZV_SOURCE_DIR) + "/data/SR.dic";
    if (!std::filesystem::exists(settings.dictionaryPath))
      return state.SkipWithError("data/SR.dic is not there");
  }
  const double scale = static_cast<double>(state.range(0));
  C_SRImagePainter painter(settings);
  painter.LoadFile(kPhoto);
  painter.SetNoiseMode(NoiseMode::None);
  const auto w = static_cast<int32_t>(painter.GetBounds().right);
  const auto h = static_cast<int32_t>(painter.GetBounds().bottom);
  const UpscalePlan plan =
      PlanUpscale(w, h, static_cast<int32_t>(ScaledLength(w, scale)),
                  static_cast<int32_t>(ScaledLength(h, scale)), painter.GetMaxLevel());
  Bitmap output(plan.width, plan.height);
  for (auto _ : state) {
    state.PauseTiming();
    painter.ApplyNoiseMode();  // empty layers: every tile computed again
    state.ResumeTiming();
    StripeRenderer renderer(painter, plan);
    renderer.Render(output, [](int64_t, int64_t) {});
  }
  const double pixels = static_cast<double>(plan.width) * plan.height;
  state.counters["output_MP_per_s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UpscalePipeline)
    ->ArgNames({"scale", "dict"})
    ->ArgsProduct({{2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// Args: scale, threads Qt may use (1: one core, as the pipeline runs; 0: Qt's default pool).
void BM_QtSmoothScaling(benchmark::State& state) {
  const QImage photo = QtImage(LoadPicture(kPhoto));
  const int scale = static_cast<int>(state.range(0));
  const int defaultThreads = QThreadPool::globalInstance()->maxThreadCount();
  if (state.range(1) > 0)
    QThreadPool::globalInstance()->setMaxThreadCount(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const QImage scaled = photo.scaled(photo.width() * scale, photo.height() * scale,
                                       Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(scaled.constBits());
  }
  state.counters["output_MP_per_s"] =
      benchmark::Counter(photo.width() * scale * photo.height() * scale / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
  QThreadPool::globalInstance()->setMaxThreadCount(defaultThreads);
}
BENCHMARK(BM_QtSmoothScaling)
    ->ArgNames({"scale", "threads"})
    ->ArgsProduct({{2, 4}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The batch's plan for N inputs written into one folder (args: N): the check that no output
// replaces an input or another output, which must stay O(N log N) so that thousands of inputs
// start at once. The inputs are empty files in a temporary folder; time per plan.
void BM_PlanJobs(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zv-bench-plan-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "out");
  UpscaleOptions options;
  options.output = (folder / "out").string();
  for (int i = 0; i < count; ++i) {
    const std::string input = (folder / ("p" + std::to_string(i) + ".png")).string();
    std::ofstream{input};
    options.inputs.push_back(input);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(PlanJobs(options).size());
  std::filesystem::remove_all(folder);
  // Seconds per input: flat when the cost grows as N log N at these sizes.
  state.counters["s_per_input"] =
      benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlanJobs)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
