// The batch upscaler's PNG writer on a 25 MP picture held in memory: a mosaic of 4 x 2 centre
// crops of the photos in data/ (2048 x 768), magnified 4 times by Qt's smooth scaling to
// 8192 x 3072, so textured and smooth the way the tool's outputs are.
//
// BM_PngEncode is the whole writer, as the tool drives it: stripes of 128 rows (made before
// the clock starts) go in, the file comes out in /dev/shm, so that the disk's flush is left
// out. Args: threads in all, a worker pool's as in the tool (1: all on the calling thread),
// alpha (0: RGB; 1: RGBA from a picture whose coverage ramps from 0 to 255 across, premultiplied as
// the renderer gives it). MP_per_s counts the wall time; MP_per_cpu_s the CPU time of all threads,
// which says more than the wall time while the machine is busy with other work.
//
// The others take the writer's steps apart on the same picture, Up-filtered as the writer
// filters it and cut into parts of 1 MiB as it cuts them, on one thread:
//   BM_DeflatePart/last:1  libdeflate's compression alone (the last part of a stream is kept
//                          as libdeflate ends it);
//   BM_DeflatePart/last:0  a part that others follow: compression, then the final block found
//                          and turned into a part that joins;
//   BM_FindFinalBlock      finding that block, with FindFinalBlock (method 0) and, for
//                          reference, with zlib's inflate stepped block by block (method 1),
//                          as the writer found it before.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/QtBridge.h"
#include "tools/upscale/DeflateParts.h"
#include "tools/upscale/StreamWriters.h"

namespace {

constexpr int32_t kStripeRows = 128;
constexpr std::size_t kPartBytes = std::size_t{1} << 20;

// The mosaic of crops of the photos in data/, magnified 4 times.
const QImage& Picture() {
  static const QImage picture = [] {
    const QImage photos[2] = {QImage(ZV_SOURCE_DIR "/data/sample.png"),
                              QImage(ZV_SOURCE_DIR "/data/photo-1mp.jpg")};
    for (const QImage& photo : photos)
      if (photo.isNull())
        throw std::runtime_error("the photos in data/ cannot be read");
    QImage mosaic(2048, 768, QImage::Format_RGB32);
    mosaic.fill(Qt::black);
    QPainter painter(&mosaic);
    const int cellWidth = 512, cellHeight = 384;
    for (int i = 0; i < 8; ++i) {
      // Each photo four times, at a different crop each time, so no two cells repeat.
      const QImage& photo = photos[i % 2];
      const int shift = (i / 2) * 37;
      const QRect crop((photo.width() - cellWidth) / 2 - shift,
                       (photo.height() - cellHeight) / 2 + shift / 2, cellWidth, cellHeight);
      painter.drawImage(QPoint((i % 4) * cellWidth, (i / 4) * cellHeight), photo, crop);
    }
    painter.end();
    return mosaic
        .scaled(4 * mosaic.width(), 4 * mosaic.height(), Qt::IgnoreAspectRatio,
                Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_RGB32);
  }();
  return picture;
}

// The picture as the writer receives it, in stripes; with alpha, coverage x * 255 / (width - 1)
// and the colour premultiplied by it.
std::vector<Bitmap> Stripes(bool alpha) {
  const Bitmap whole = BitmapFromQImage(Picture());
  const int32_t width = whole.Width(), height = whole.Height();
  std::vector<Bitmap> stripes;
  for (int32_t first = 0; first < height; first += kStripeRows) {
    const int32_t rows = std::min(kStripeRows, height - first);
    Bitmap& stripe = stripes.emplace_back(width, rows);
    for (int32_t y = 0; y < rows; ++y) {
      const auto* in = reinterpret_cast<const uint32_t*>(whole.ScanLine(first + y));
      auto* out = reinterpret_cast<uint32_t*>(stripe.ScanLine(y));
      for (int32_t x = 0; x < width; ++x) {
        uint32_t word = in[x];
        if (alpha) {
          const uint32_t a = static_cast<uint32_t>(int64_t{x} * 255 / (width - 1));
          word = a << 24;
          for (int shift = 0; shift <= 16; shift += 8)
            word |= ((((in[x] >> shift) & 255) * a + 127) / 255) << shift;
        }
        out[x] = word;
      }
    }
  }
  return stripes;
}

// CPU time of all the process's threads: the writer's work, whatever share of the cores the
// machine leaves it.
double ProcessCpuSeconds() {
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Args: threads, alpha.
void BM_PngEncode(benchmark::State& state) {
  const bool alpha = state.range(1) != 0;
  const std::vector<Bitmap> stripes = Stripes(alpha);
  const int32_t width = stripes.front().Width();
  const int32_t height = Picture().height();
  StreamSettings settings;
  settings.format = "png";
  WorkerPool pool(static_cast<int>(state.range(0)));
  settings.pool = &pool;
  settings.threads = pool.Threads();
  settings.layout.alpha = alpha;
  const std::string path = "/dev/shm/zv-bench-png-" + std::to_string(getpid()) + ".png";
  std::filesystem::remove(path);
  double cpuSeconds = 0;
  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    const std::unique_ptr<PictureStream> stream =
        OpenPictureStream(path, path, width, height, settings);
    for (const Bitmap& stripe : stripes)
      stream->WriteRows(stripe, stripe.Height());
    stream->Finish();
    cpuSeconds += ProcessCpuSeconds() - cpuStart;
    state.PauseTiming();
    state.counters["compressed_share"] = static_cast<double>(std::filesystem::file_size(path)) /
                                         (static_cast<double>(width) * height * (alpha ? 4 : 3));
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  const double megapixels = static_cast<double>(width) * height / 1e6;
  state.counters["MP_per_s"] =
      benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MP_per_cpu_s"] =
      megapixels * static_cast<double>(state.iterations()) / cpuSeconds;
}
BENCHMARK(BM_PngEncode)
    ->ArgNames({"threads", "alpha"})
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The RGB picture Up-filtered as the writer filters it: filter byte 2, then each byte minus
// the one above.
const std::vector<uint8_t>& Filtered() {
  static const std::vector<uint8_t> filtered = [] {
    const QImage& picture = Picture();
    const std::size_t samples = 3 * std::size_t{static_cast<std::size_t>(picture.width())};
    std::vector<uint8_t> out((samples + 1) * static_cast<std::size_t>(picture.height()));
    std::vector<uint8_t> above(samples, 0), row(samples);
    for (int y = 0; y < picture.height(); ++y) {
      const auto* words = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
      for (int x = 0; x < picture.width(); ++x) {
        row[3 * x] = static_cast<uint8_t>(qRed(words[x]));
        row[3 * x + 1] = static_cast<uint8_t>(qGreen(words[x]));
        row[3 * x + 2] = static_cast<uint8_t>(qBlue(words[x]));
      }
      uint8_t* filteredRow = out.data() + (samples + 1) * static_cast<std::size_t>(y);
      filteredRow[0] = 2;
      for (std::size_t i = 0; i < samples; ++i)
        filteredRow[1 + i] = static_cast<uint8_t>(row[i] - above[i]);
      std::swap(row, above);
    }
    return out;
  }();
  return filtered;
}

double PictureMegapixels() {
  return static_cast<double>(Picture().width()) * Picture().height() / 1e6;
}

// Args: last.
void BM_DeflatePart(benchmark::State& state) {
  const std::vector<uint8_t>& data = Filtered();
  const bool last = state.range(0) != 0;
  for (auto _ : state) {
    for (std::size_t offset = 0; offset < data.size(); offset += kPartBytes) {
      const std::vector<uint8_t> part =
          DeflatePart(data.data() + offset, std::min(kPartBytes, data.size() - offset), 1, last);
      benchmark::DoNotOptimize(part.data());
    }
  }
  state.counters["MP_per_s"] =
      benchmark::Counter(PictureMegapixels(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeflatePart)->ArgName("last")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The writer's old way: inflate block by block, producing the data into a 64 KiB window.
FinalBlock FinalBlockByInflate(const uint8_t* data, std::size_t size, z_stream& z,
                               std::vector<uint8_t>& window) {
  inflateReset(&z);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  FinalBlock block;
  for (;;) {
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(window.size());
    const int result = inflate(&z, Z_BLOCK);
    if (result != Z_OK && result != Z_BUF_ERROR)
      throw std::runtime_error("the compressed data does not decode");
    const uint64_t position = 8 * uint64_t{z.total_in} - (z.data_type & 7);
    if (z.data_type & 128) {
      if (z.data_type & 64) {
        block.end = position;
        return block;
      }
      block.start = position;
    } else if (result == Z_BUF_ERROR) {
      throw std::runtime_error("the compressed data ends early");
    }
  }
}

// Args: method (0 FindFinalBlock, 1 zlib's inflate).
void BM_FindFinalBlock(benchmark::State& state) {
  const std::vector<uint8_t>& data = Filtered();
  std::vector<std::vector<uint8_t>> parts;
  for (std::size_t offset = 0; offset < data.size(); offset += kPartBytes)
    parts.push_back(
        DeflatePart(data.data() + offset, std::min(kPartBytes, data.size() - offset), 1, true));
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    return state.SkipWithError("inflateInit2 failed");
  std::vector<uint8_t> window(std::size_t{1} << 16);
  uint64_t check = 0;
  for (auto _ : state) {
    for (const std::vector<uint8_t>& part : parts) {
      const FinalBlock block = state.range(0) == 0
                                   ? FindFinalBlock(part.data(), part.size())
                                   : FinalBlockByInflate(part.data(), part.size(), z, window);
      check += block.start + block.end;
    }
  }
  inflateEnd(&z);
  benchmark::DoNotOptimize(check);
  state.counters["MP_per_s"] =
      benchmark::Counter(PictureMegapixels(), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FindFinalBlock)->ArgName("method")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
