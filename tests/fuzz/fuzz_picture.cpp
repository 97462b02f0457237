// Fuzz target: a picture file from the fuzzer's bytes (the first byte picks the file name's
// extension, so wrong and missing extensions are tried too), opened by the super-resolution
// painter as the viewer opens files, then drawn: a small request at scale 1 and at scale 8,
// each until complete.
#include <unistd.h>

#include <QImageReader>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "painters/Globals.h"
#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"
#include "platform/Message.h"

namespace {

// Pictures larger than this are refused by the fuzzer only, to keep each run quick; the
// loader's own limit is tested separately.
constexpr int64_t kFuzzMaxPixels = 1024 * 1024;

void DrawUntilDone(C_SRImagePainter& painter, double scale) {
  const RectD bounds = painter.GetBounds();
  const double w = std::min(bounds.right, 40.0), h = std::min(bounds.bottom, 30.0);
  const int32_t dw = static_cast<int32_t>(w * scale), dh = static_cast<int32_t>(h * scale);
  if (dw <= 0 || dh <= 0)
    return;
  Bitmap target(dw, dh);
  for (int pass = 0; pass < 1000; ++pass)
    if (painter.Draw(0, 0, w, h, target.GetCanvas(), {0, 0, dw, dh}) != 2)
      break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".bmp", ".ico", ".jpg",  ".png",
                                            ".gif", ".tif", ".webp", ""};
  static std::unique_ptr<C_SRImagePainter> painter = [] {
    SetMessageFunction([](const std::string&) {});
    ExeFolder = "/nonexistent/";
    return std::make_unique<C_SRImagePainter>();
  }();
  if (size == 0)
    return 0;
  const std::string path = "/tmp/zv_fuzz_picture_" + std::to_string(::getpid()) +
                           kExtensions[data[0] % std::size(kExtensions)];
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return 0;
  std::fwrite(data + 1, 1, size - 1, file);
  std::fclose(file);

  const QSize claimed = QImageReader(QString::fromStdString(path)).size();
  if (!claimed.isValid() || int64_t{claimed.width()} * claimed.height() <= kFuzzMaxPixels) {
    painter->LoadFile(path);
    DrawUntilDone(*painter, 1);
    DrawUntilDone(*painter, 8);
  }
  std::remove(path.c_str());
  return 0;
}
