// Fuzz target: a picture file from the fuzzer's bytes (the first byte picks the file name's
// extension, so wrong and missing extensions are tried too), opened by the super-resolution
// painter as the viewer opens files, then drawn: one pass over a small request at scale 1 and
// one at scale 8, each computing at most the painter's budget of tiles.
//
// The HEIF, AVIF and JPEG XL seeds (s_*, sa_*_deep_oriented: alpha, 10 or 16 bits, orientation)
// were written by tests/platform/PictureEncoders.cpp, with the first byte naming their
// extension; the *_truncated ones are their first halves.
#include <avif/avif.h>
#include <jxl/decode.h>
#include <libheif/heif.h>
#include <unistd.h>

#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"
#include "platform/LibraryMessages.h"

namespace {

// Pictures larger than this are refused by the fuzzer only, to keep each run quick; the
// loader's own limit is tested separately.
constexpr int64_t kFuzzMaxPixels = 256 * 256;

// The size that a HEIF, AVIF or JPEG XL file claims, read as their decoders read it before
// any pixel: 0 when it claims none. Qt's readers tell the size of the other formats.
int64_t ClaimedByOwnReaders(const uint8_t* data, size_t size) {
  int64_t pixels = 0;
  if (JxlDecoder* jxl = JxlDecoderCreate(nullptr)) {
    JxlBasicInfo info;
    if (JxlDecoderSubscribeEvents(jxl, JXL_DEC_BASIC_INFO) == JXL_DEC_SUCCESS &&
        JxlDecoderSetInput(jxl, data, size) == JXL_DEC_SUCCESS &&
        JxlDecoderProcessInput(jxl) == JXL_DEC_BASIC_INFO &&
        JxlDecoderGetBasicInfo(jxl, &info) == JXL_DEC_SUCCESS)
      pixels = std::max<int64_t>(pixels, int64_t{info.xsize} * info.ysize);
    JxlDecoderDestroy(jxl);
  }
  if (avifDecoder* avif = avifDecoderCreate()) {
    if (avifDecoderSetIOMemory(avif, data, size) == AVIF_RESULT_OK &&
        avifDecoderParse(avif) == AVIF_RESULT_OK)
      pixels = std::max<int64_t>(pixels, int64_t{avif->image->width} * avif->image->height);
    avifDecoderDestroy(avif);
  }
  if (heif_context* heif = heif_context_alloc()) {
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_memory_without_copy(heif, data, size, nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(heif, &handle).code == heif_error_Ok) {
      pixels = std::max<int64_t>(pixels, int64_t{heif_image_handle_get_width(handle)} *
                                             heif_image_handle_get_height(handle));
      heif_image_handle_release(handle);
    }
    heif_context_free(heif);
  }
  return pixels;
}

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
  // New extensions go at the end, so that the seeds' first bytes keep naming theirs.
  static const char* const kExtensions[] = {".bmp",  ".ico", ".jpg",  ".png",  ".gif", ".tif",
                                            ".webp", "",     ".heic", ".avif", ".jxl", ".tga"};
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

  // The probes' own library messages are kept off the log, so that whatever appears there
  // came through the loader, which must print nothing.
  bool small = false;
  {
    LibraryMessages quiet;
    const QSize claimed = QImageReader(QString::fromStdString(path)).size();
    small = (!claimed.isValid() || int64_t{claimed.width()} * claimed.height() <= kFuzzMaxPixels) &&
            ClaimedByOwnReaders(data + 1, size - 1) <= kFuzzMaxPixels;
  }
  if (small) {
    painter->LoadFile(path);
    DrawOnce(*painter, 1);
    DrawOnce(*painter, 8);
  }
  std::remove(path.c_str());
  return 0;
}
