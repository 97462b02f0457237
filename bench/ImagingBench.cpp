// The image code around a picture's way to the screen, outside the tile engine:
// - opening: decoding the 1280 x 800 benchmark photo into a bitmap (EXIF, sRGB, RGB32),
//   converting it to the three colour planes, and the JPEG block-noise test on luminance;
// - showing: the bicubic display resampler putting part of a cached level on the window,
//   scaled up by 1.5625 (the largest remainder, at level 6) and down by 2, warm buffers.
#include <benchmark/benchmark.h>

#include <string>

#include "imaging/BiCubic4CB.h"
#include "imaging/BitmapPlanes.h"
#include "imaging/DenoiseTV.h"
#include "imaging/JpegNoise.h"
#include "platform/PictureFile.h"

namespace {

const std::string kPhoto = std::string(ZV_SOURCE_DIR) + "/data/photo-1mp.jpg";

void BM_LoadPhoto(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(LoadPicture(kPhoto));
}
BENCHMARK(BM_LoadPhoto)->Unit(benchmark::kMillisecond);

void BM_PhotoToPlanes(benchmark::State& state) {
  const Bitmap photo = LoadPicture(kPhoto);
  Array2D<int> y, cr, cb;
  for (auto _ : state) {
    BitmapToPlanes(photo, y, cr, cb);
    benchmark::DoNotOptimize(y.data);
  }
  state.SetItemsProcessed(state.iterations() * photo.Width() * photo.Height());
}
BENCHMARK(BM_PhotoToPlanes)->Unit(benchmark::kMillisecond);

// One noise-reduction tile: a 74 x 74 luminance plane of the photo (a 64 x 64 tile and its
// margin of 5), strength 8, 6 iterations. Arg: 0 the 64-bit reference, 1 the fast form at
// the processor's best level.
void BM_DenoiseTile(benchmark::State& state) {
  const Bitmap photo = LoadPicture(kPhoto);
  Array2D<int> y, cr, cb;
  BitmapToPlanes(photo, y, cr, cb);
  Array2D<int> tile, out;
  tile.SetSize(74, 74);
  for (int j = 0; j < 74; ++j)
    for (int i = 0; i < 74; ++i)
      tile.rows[j][i] = y.rows[300 + j][500 + i];
  TVParams params;
  for (auto _ : state) {
    if (state.range(0) == 0)
      DenoiseTVReference(params, tile, out);
    else
      DenoiseTV(params, tile, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_DenoiseTile)->ArgName("fast")->DenseRange(0, 1);

void BM_DetectJpegNoise(benchmark::State& state) {
  const Bitmap photo = LoadPicture(kPhoto);
  Array2D<int> y, cr, cb;
  BitmapToPlanes(photo, y, cr, cb);
  for (auto _ : state)
    benchmark::DoNotOptimize(DetectJpegNoise(y));
  state.SetItemsProcessed(state.iterations() * photo.Width() * photo.Height());
}
BENCHMARK(BM_DetectJpegNoise)->Unit(benchmark::kMillisecond);

// Arguments: the source rectangle's size in the cached level, then the window's.
void BM_ResizeToWindow(benchmark::State& state) {
  const Bitmap photo = LoadPicture(kPhoto);
  const TRect source{0, 0, static_cast<int32_t>(state.range(0)),
                     static_cast<int32_t>(state.range(1))};
  const TRect window{0, 0, static_cast<int32_t>(state.range(2)),
                     static_cast<int32_t>(state.range(3))};
  Bitmap screen;
  CBiCubic4CB resampler;
  for (auto _ : state) {
    if (state.range(4) == 0)
      resampler.ResizeBitmapReference(photo, source, screen, window);
    else
      resampler.ResizeBitmap(photo, source, screen, window);
  }
  state.SetItemsProcessed(state.iterations() * window.Width() * window.Height());
}
// Args: source width and height, window width and height, 0 the reference form / 1 the fast.
BENCHMARK(BM_ResizeToWindow)
    ->Args({404, 304, 632, 476, 0})  // zoom 1.5625, the remainder at level 6
    ->Args({404, 304, 632, 476, 1})
    ->Args({1264, 800, 632, 400, 0})  // zoom 0.5
    ->Args({1264, 800, 632, 400, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
