// Writers that put an output picture into its file stripe by stripe, as the rows are rendered,
// so the whole picture is never held in memory: PNG (deflate parts compressed on the worker
// pool's threads), TIFF (compressed strips, on the pool's threads), BMP (24-bit, each row written
// at its place in the file) and JPEG (libjpeg-turbo, row by row). WebP has no such writer: it keeps
// the whole picture and writes it at the end.
//
// A writer writes to the path it is given (the caller's temporary file) and names `shown` in
// its messages. It throws OutputError with a complete sentence when the file cannot be
// written; the caller then removes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/WorkerPool.h"
#include "platform/Bitmap.h"
#include "tools/upscale/PixelRows.h"

struct StreamSettings {
  std::string format;  // png, tif, bmp, jpg or webp (one spelling per format)
  int quality = -1;    // as --quality: -1 the format's default
  // The formats that compress in parallel do so on pool's threads (null: on the caller's);
  // threads is this picture's share of them, which bounds the parts in flight and so the
  // memory the writer holds.
  WorkerPool* pool = nullptr;
  int threads = 1;
  PixelLayout layout;  // transparency, and the background of formats without it
};

class PictureStream {
 public:
  virtual ~PictureStream() = default;
  // The next `count` rows of the picture, top to bottom: rows 0 to count - 1 of `rows`, which
  // is as wide as the picture.
  virtual void WriteRows(const Bitmap& rows, int32_t count) = 0;
  // After the last row: completes the file and closes it.
  virtual void Finish() = 0;
};

// The writer for a picture of width x height in settings.format, writing to path.
std::unique_ptr<PictureStream> OpenPictureStream(const std::string& path, const std::string& shown,
                                                 int32_t width, int32_t height,
                                                 const StreamSettings& settings);

// Why a format cannot hold a picture of width x height (its own limits), or "" when it can.
std::string FormatSizeRefusal(const std::string& format, int64_t width, int64_t height);
