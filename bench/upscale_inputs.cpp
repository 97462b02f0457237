// Inputs and the reference for the batch upscaler's benchmark (bench/upscale_bench.sh):
//
//   upscale_inputs picture OUT WIDTH HEIGHT   the benchmark photo scaled smoothly to cover
//                                             WIDTH x HEIGHT and cropped to it, as PNG
//   upscale_inputs dictionary OUT DEPTH       a synthetic dictionary file: a full tree of the
//                                             given depth with random unit keys and details
//   upscale_inputs mosaic OUT WIDTH HEIGHT FOLDER
//                                             a WIDTH x HEIGHT mosaic of 256 x 192 cells at
//                                             native resolution from the pictures in FOLDER,
//                                             each picture's most textured cells first, the
//                                             pictures taken in turn: textured content
//   upscale_inputs qt-scale IN SCALE OUT      the reference: IN magnified by Qt's smooth
//                                             scaling to the upscaler's output size, saved
//                                             to OUT; prints the seconds of the scaling alone
//   upscale_inputs mosaic OUT WIDTH HEIGHT IN...
//                                             a mosaic of the inputs at their own resolution:
//                                             4 columns and 2 rows of centre crops, as PNG
//   upscale_inputs encode FORMAT IN OUT THREADS
//                                             the batch tool's stream writer alone: IN written
//                                             to OUT in stripes of 128 rows; prints the
//                                             encoding rate in megapixels per second
//   upscale_inputs stripes OUT WIDTH HEIGHT   a picture of coloured diagonal stripes, any size
//                                             Qt can hold (thin ones too), as PNG
//   upscale_inputs claiming-bmp OUT WIDTH HEIGHT
//                                             a BMP of 88 bytes whose header claims WIDTH x
//                                             HEIGHT pixels of 24 bits: the rest is missing
//   upscale_inputs time OUT COMMAND...        runs COMMAND and writes to OUT its wall, user
//                                             and system seconds (to the microsecond, which
//                                             /usr/bin/time rounds to 10 ms) and its peak
//                                             resident set in KiB; exits with its status
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/WorkerPool.h"
#include "platform/QtBridge.h"
#include "tests/sr/DictionaryFixture.h"
#include "tools/upscale/StreamWriters.h"

namespace {

int Picture(const std::string& out, int width, int height) {
  QImage photo(ZV_SOURCE_DIR "/data/photo-1mp.jpg");
  if (photo.isNull())
    return 1;
  const QImage covering =
      photo.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  const QImage cropped = covering.copy((covering.width() - width) / 2,
                                       (covering.height() - height) / 2, width, height);
  return cropped.save(QString::fromStdString(out)) ? 0 : 1;
}

// The texture of a window: the sum of absolute differences between horizontal and vertical
// neighbours in green.
int64_t Texture(const QImage& picture, int x0, int y0, int width, int height) {
  int64_t sum = 0;
  for (int y = y0; y + 1 < y0 + height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    const auto* below = reinterpret_cast<const QRgb*>(picture.constScanLine(y + 1));
    for (int x = x0; x + 1 < x0 + width; ++x)
      sum += std::abs(qGreen(line[x + 1]) - qGreen(line[x])) +
             std::abs(qGreen(below[x]) - qGreen(line[x]));
  }
  return sum;
}

int TexturedMosaic(const std::string& out, int width, int height, const std::string& folder) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  // Each picture's cells on a grid of the cell size, most textured first.
  constexpr int kCellWidth = 256, kCellHeight = 192;
  std::vector<std::vector<QImage>> cells;
  for (const auto& path : paths) {
    QImageReader reader(QString::fromStdString(path.string()));
    reader.setAllocationLimit(1024);
    const QImage picture = reader.read().convertToFormat(QImage::Format_RGB32);
    std::vector<std::pair<int64_t, QImage>> ranked;
    for (int y = 0; y + kCellHeight <= picture.height(); y += kCellHeight)
      for (int x = 0; x + kCellWidth <= picture.width(); x += kCellWidth)
        ranked.emplace_back(Texture(picture, x, y, kCellWidth, kCellHeight),
                            picture.copy(x, y, kCellWidth, kCellHeight));
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    if (!ranked.empty()) {
      cells.emplace_back();
      for (auto& [texture, cell] : ranked)
        cells.back().push_back(std::move(cell));
    }
  }
  if (cells.empty())
    return 1;
  // Round robin over the pictures, each giving its next most textured cell.
  QImage mosaic(width, height, QImage::Format_RGB32);
  QPainter painter(&mosaic);
  std::size_t next = 0;
  for (int y = 0; y < height; y += kCellHeight)
    for (int x = 0; x < width; x += kCellWidth, ++next) {
      const auto& own = cells[next % cells.size()];
      painter.drawImage(x, y, own[(next / cells.size()) % own.size()]);
    }
  painter.end();
  return mosaic.save(QString::fromStdString(out)) ? 0 : 1;
}

int Dictionary(const std::string& out, int depth) {
  // Keys of norm 1 like the normalised queries, details of a few grey levels; fixed seed.
  const std::vector<unsigned char> bytes =
      EncodeDictionary(DictionaryHeader{}, RandomTreeRecords(depth, 1, 0.25f));
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (file == nullptr)
    return 1;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written ? 0 : 1;
}

int QtScale(const std::string& in, double scale, const std::string& out) {
  const QImage picture = QImage(QString::fromStdString(in)).convertToFormat(QImage::Format_RGB32);
  if (picture.isNull())
    return 1;
  // The upscaler's output size: halves rounded up.
  const int width = static_cast<int>(std::trunc(picture.width() * scale + 0.5));
  const int height = static_cast<int>(std::trunc(picture.height() * scale + 0.5));
  const auto start = std::chrono::steady_clock::now();
  const QImage scaled =
      picture.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("qt-scale %d x %d: %.3f s\n", width, height, seconds);
  return scaled.save(QString::fromStdString(out)) ? 0 : 1;
}

int Mosaic(const std::string& out, int width, int height, const std::vector<std::string>& inputs) {
  QImage mosaic(width, height, QImage::Format_RGB32);
  mosaic.fill(Qt::black);
  QPainter painter(&mosaic);
  const int cellWidth = width / 4, cellHeight = height / 2;
  for (std::size_t i = 0; i < inputs.size() && i < 8; ++i) {
    const QImage picture(QString::fromStdString(inputs[i]));
    if (picture.isNull())
      return 1;
    const QRect crop((picture.width() - cellWidth) / 2, (picture.height() - cellHeight) / 2,
                     cellWidth, cellHeight);
    painter.drawImage(
        QPoint(static_cast<int>(i % 4) * cellWidth, static_cast<int>(i / 4) * cellHeight), picture,
        crop);
  }
  painter.end();
  return mosaic.save(QString::fromStdString(out)) ? 0 : 1;
}

int Encode(const std::string& format, const std::string& in, const std::string& out, int threads) {
  QImageReader::setAllocationLimit(0);
  const QImage picture = QImage(QString::fromStdString(in)).convertToFormat(QImage::Format_RGB32);
  if (picture.isNull())
    return 1;
  const Bitmap bitmap = BitmapFromQImage(picture);
  StreamSettings settings;
  settings.format = format;
  WorkerPool pool(threads);
  settings.pool = &pool;
  settings.threads = pool.Threads();
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<PictureStream> stream =
      OpenPictureStream(out, out, bitmap.Width(), bitmap.Height(), settings);
  Bitmap stripe;
  for (int32_t first = 0; first < bitmap.Height(); first += 128) {
    const int32_t count = std::min(128, bitmap.Height() - first);
    stripe.SetSize(bitmap.Width(), count);
    stripe.GetCanvas().CopyRect({0, 0, bitmap.Width(), count}, bitmap,
                                {0, first, bitmap.Width(), first + count});
    stream->WriteRows(stripe, count);
  }
  stream->Finish();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("encode %s %d x %d, %d threads: %.2f s, %.1f MP/s\n", format.c_str(), bitmap.Width(),
              bitmap.Height(), threads, seconds,
              double(bitmap.Width()) * bitmap.Height() / 1e6 / seconds);
  return 0;
}

int Time(const std::string& out, char** command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 2;
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  std::FILE* file = std::fopen(out.c_str(), "w");
  if (file == nullptr) {
    std::perror(out.c_str());
    return 2;
  }
  std::fprintf(file, "%.6f %.6f %.6f %ld\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
               usage.ru_maxrss);
  std::fclose(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Diagonal stripes of three periods, one per channel: every tile differs from its neighbours,
// and the PNG stays small however long the picture. Written by the batch tool's own stream
// writer, 64 rows at a time, so that neither the picture nor libpng's width limit gets in the way.
int Stripes(const std::string& out, int width, int height) {
  StreamSettings settings;
  settings.format = std::filesystem::path(out).extension() == ".tif" ? "tif" : "png";
  WorkerPool pool(0);
  settings.pool = &pool;
  settings.threads = pool.Threads();
  const std::unique_ptr<PictureStream> stream =
      OpenPictureStream(out, out, width, height, settings);
  Bitmap rows;
  for (int first = 0; first < height; first += 64) {
    const int count = std::min(64, height - first);
    rows.SetSize(width, count);
    for (int r = 0; r < count; ++r) {
      uint8_t* line = rows.ScanLine(r);
      const int64_t y = first + r;
      for (int64_t x = 0; x < width; ++x) {
        line[4 * x + 2] = static_cast<uint8_t>((x + y) * 255 / 37 % 256);
        line[4 * x + 1] = static_cast<uint8_t>((x + 2 * y) * 255 / 53 % 256);
        line[4 * x + 0] = static_cast<uint8_t>((3 * x + y) % 256);
      }
    }
    stream->WriteRows(rows, count);
  }
  stream->Finish();
  return 0;
}

// A BITMAPINFOHEADER file of 24 bits per pixel whose pixels are missing but for 34 bytes.
int ClaimingBmp(const std::string& out, uint32_t width, uint32_t height) {
  uint8_t file[88] = {'B', 'M'};
  const auto put32 = [&file](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      file[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const uint64_t rowBytes = (uint64_t{width} * 3 + 3) / 4 * 4;
  put32(2, static_cast<uint32_t>(std::min<uint64_t>(54 + rowBytes * height, UINT32_MAX)));
  put32(10, 54);  // pixels' offset
  put32(14, 40);  // header size
  put32(18, width);
  put32(22, height);
  file[26] = 1;   // planes
  file[28] = 24;  // bits per pixel
  for (int i = 54; i < 88; ++i)
    file[i] = static_cast<uint8_t>(i * 7);
  FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr)
    return 1;
  const bool written = std::fwrite(file, 1, sizeof file, f) == sizeof file;
  return std::fclose(f) == 0 && written ? 0 : 1;
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "time")
    return Time(args[1], argv + 3);
  if (args.size() == 4 && args[0] == "picture")
    return Picture(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  if (args.size() == 3 && args[0] == "dictionary")
    return Dictionary(args[1], std::atoi(args[2].c_str()));
  if (args.size() == 5 && args[0] == "textured-mosaic")
    return TexturedMosaic(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4]);
  if (args.size() == 4 && args[0] == "qt-scale")
    return QtScale(args[1], std::atof(args[2].c_str()), args[3]);
  if (args.size() >= 5 && args[0] == "mosaic")
    return Mosaic(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                  {args.begin() + 4, args.end()});
  if (args.size() == 4 && args[0] == "stripes")
    return Stripes(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()));
  if (args.size() == 4 && args[0] == "claiming-bmp")
    return ClaimingBmp(args[1], static_cast<uint32_t>(std::atol(args[2].c_str())),
                       static_cast<uint32_t>(std::atol(args[3].c_str())));
  if (args.size() == 5 && args[0] == "encode")
    return Encode(args[1], args[2], args[3], std::atoi(args[4].c_str()));
  std::fprintf(stderr,
               "usage: upscale_inputs picture OUT WIDTH HEIGHT | dictionary OUT DEPTH | "
               "qt-scale IN SCALE OUT | mosaic OUT WIDTH HEIGHT IN... | "
               "textured-mosaic OUT WIDTH HEIGHT FOLDER | encode FORMAT IN OUT THREADS | "
               "stripes OUT WIDTH HEIGHT | claiming-bmp OUT WIDTH HEIGHT | "
               "time OUT COMMAND...\n");
  return 2;
}
