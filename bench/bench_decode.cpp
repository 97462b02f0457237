// Decoding a 108-megapixel picture (12000 x 9000) whole with LoadPicture against reading it in
// bands of 64 rows with OpenPictureRows, for JPEG (4:2:0, quality 90) and PNG (8-bit RGB).
//
// The pictures are written once, a row at a time, into /dev/shm (kept for later runs), from a
// texture of waves under noise, so that writing them costs little memory (but for the
// progressive JPEG, whose encoder holds its coefficients). Args: 0 JPEG, 1 PNG, 2 progressive
// JPEG (which libjpeg decodes from its coefficients of the whole picture, held until the last
// scan is in: about 2 bytes a sample even in bands).
// MP_per_s counts the wall time.
//
// For the peak resident memory of each way, run one benchmark alone under /usr/bin/time -v,
// e.g. --benchmark_filter=BM_Bands/0 (the pictures must exist from an earlier run).
#include <cstdio>  // jpeglib.h needs it first

#include <jpeglib.h>
#include <png.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureFile.h"
#include "platform/PictureRows.h"

namespace {

constexpr int kWidth = 12000;
constexpr int kHeight = 9000;

void TextureRow(int y, std::vector<uint8_t>& rgb) {
  uint32_t state = static_cast<uint32_t>(y) * 2654435761u + 1;
  for (int x = 0; x < kWidth; ++x) {
    for (int c = 0; c < 3; ++c) {
      state = state * 1664525u + 1013904223u;
      const double wave = 128 + 60 * std::sin(x / (37.0 + 5 * c)) + 40 * std::cos(y / 23.0);
      const int v = static_cast<int>(wave) + static_cast<int>(state >> 28) - 8;
      rgb[static_cast<std::size_t>(x * 3 + c)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

std::string PicturePath(int format) {
  switch (format) {
    case 0:
      return "/dev/shm/zoomvane-bench-decode.jpg";
    case 1:
      return "/dev/shm/zoomvane-bench-decode.png";
    default:
      return "/dev/shm/zoomvane-bench-decode-progressive.jpg";
  }
}

void WriteJpeg(const std::string& path, bool progressive) {
  FILE* file = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive)
    jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    TextureRow(y, row);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(file);
}

void WritePng(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(kWidth * 3);
  for (int y = 0; y < kHeight; ++y) {
    TextureRow(y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

std::string Picture(int format) {
  const std::string path = PicturePath(format);
  if (!std::filesystem::exists(path)) {
    const std::string partial = path + ".part";
    if (format == 1)
      WritePng(partial);
    else
      WriteJpeg(partial, format == 2);
    std::filesystem::rename(partial, path);
  }
  return path;
}

void CountMegapixels(benchmark::State& state) {
  state.counters["MP_per_s"] = benchmark::Counter(
      static_cast<double>(kWidth) * kHeight / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_Whole(benchmark::State& state) {
  const std::string path = Picture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Bitmap bitmap = LoadPicture(path);
    benchmark::DoNotOptimize(bitmap.ScanLine(kHeight - 1));
  }
  CountMegapixels(state);
}

void BM_Bands(benchmark::State& state) {
  const std::string path = Picture(static_cast<int>(state.range(0)));
  constexpr int32_t kBand = 64;
  std::vector<uint8_t> band(std::size_t{kWidth} * 4 * kBand);
  for (auto _ : state) {
    const std::unique_ptr<PictureRows> rows = OpenPictureRows(path);
    if (rows == nullptr) {
      state.SkipWithError("not readable in bands");
      return;
    }
    while (rows->RowsRead() < rows->Height()) {
      const int32_t n = std::min(kBand, rows->Height() - rows->RowsRead());
      rows->Read(band.data(), kWidth * 4, n);
      benchmark::DoNotOptimize(band.data());
    }
  }
  CountMegapixels(state);
}

// JPEG, PNG and progressive JPEG; three runs each, as each takes a second or more.
void EachPicture(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK(BM_Whole)->Apply(EachPicture);
BENCHMARK(BM_Bands)->Apply(EachPicture);

}  // namespace
