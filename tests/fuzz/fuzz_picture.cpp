// Fuzz target: a picture file from the fuzzer's bytes (the first byte picks the file name's
// extension, so wrong and missing extensions are tried too), opened by the super-resolution
// painter as the viewer opens files, then drawn: one pass over a small request at scale 1 and
// one at scale 8, each computing at most the painter's budget of tiles.
#include <unistd.h>

#include <QImageReader>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"

namespace {

// Pictures larger than this are refused by the fuzzer only, to keep each run quick; the
// loader's own limit is tested separately.
constexpr int64_t kFuzzMaxPixels = 256 * 256;

void DrawOnce(C_SRImagePainter& painter, double scale) {
  const RectD bounds = painter.GetBounds();
  const double w = std::min(bounds.right, 16.0), h = std::min(bounds.bottom, 12.0);
  const int32_t dw = static_cast<int32_t>(w * scale), dh = static_cast<int32_t>(h * scale);
  if (dw <= 0 || dh <= 0)
    return;
  Bitmap target(dw, dh);
  painter.Draw(0, 0, w, h, target.GetCanvas(), {0, 0, dw, dh});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".bmp", ".ico", ".jpg",  ".png",
                                            ".gif", ".tif", ".webp", ""};
  static std::unique_ptr<C_SRImagePainter> painter = [] {
    auto p = std::make_unique<C_SRImagePainter>();  // no dictionary
    // One tile per layer and pass keeps a run short while every path of a pass is still
    // taken, the unfinished one included.
    for (auto& layer : p->layers)
      layer->budget = 1;
    return p;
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
    DrawOnce(*painter, 1);
    DrawOnce(*painter, 8);
  }
  std::remove(path.c_str());
  return 0;
}
