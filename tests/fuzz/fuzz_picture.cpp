// Fuzz target: picture bytes decoded as the viewer decodes a file, and now and then a corner of
// the picture painted, small.
//
// The first byte picks the extension the file would have (so wrong and missing extensions are
// tried too); the rest goes through DecodePicture, which picks the reader from the bytes
// (PNG, HEIF, AVIF, JPEG XL) or else from the extension and the content among Qt's readers.
// At most 16 x 16 pixels of what comes out, with their alpha, become the super-resolution
// painter's picture, and one draw of them at twice their size takes one tile of each layer it
// needs. A header that claims a large picture is refused before anything is decoded, so no
// input costs much; the replay test runs the same code on the corpus.
//
// The HEIF, AVIF and JPEG XL seeds (s_*, sa_*_deep_oriented: alpha, 10 or 16 bits, orientation)
// were written by tests/platform/PictureEncoders.cpp, the animated GIF, WebP and PNG ones
// (gif_*, webp_*, apng_*) by tests/platform/AnimationEncoders.h, the Netpbm, XPM, XBM, ICNS
// and WBMP ones by Qt's writers, the MNG one by hand (an embedded PNG), each with the first byte
// naming its extension (the empty one for formats told by their content); the *_truncated ones
// are their first halves (of the animations, the first half or two thirds).
#include <avif/avif.h>
#include <jxl/decode.h>
#include <libheif/heif.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"
#include "platform/FrameDecoders.h"
#include "platform/LibraryMessages.h"
#include "platform/PictureReaders.h"
#include "platform/PlatformError.h"

namespace {

// Pictures larger than this are refused by the fuzzer only, so that a header claiming a huge
// picture costs no time; the loader's own limit is tested separately.
constexpr int64_t kFuzzMaxPixels = 256 * 256;
// Qt's limit on one decoded image, for the formats whose size Qt's readers cannot tell before
// they decode: room for kFuzzMaxPixels at 16 bits per channel (512 kB), and not much more.
constexpr int kFuzzAllocationLimitMB = 1;
// The corner that is painted, and the scale of the one draw: 2, so that it reads a layer of
// the super-resolution chain.
constexpr int32_t kCorner = 16;
constexpr int32_t kScale = 2;

// A draw costs a dozen times what decoding a small picture does (under the sanitizers, most of
// it goes to the fresh tile trees of the painter's canvases), and its code paths depend little
// on the picture. So the fuzzer paints one input in eight, picked by a hash of its bytes, so that
// an input always takes the same path, and the decoders get the time. The replay paints every
// input.
bool Painted(const uint8_t* data, size_t size) {
#ifdef ZV_FUZZ_REPLAY
  (void)data;
  (void)size;
  return true;
#else
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  return hash >> 29 == 0;
#endif
}

// width x height, with the sides taken as at most 2^31 so that the product cannot overflow.
int64_t Area(uint64_t width, uint64_t height) {
  constexpr uint64_t kSide = uint64_t{1} << 31;
  return static_cast<int64_t>(std::min(width, kSide) * std::min(height, kSide));
}

// The size that the picture claims, read as its reader reads it before any pixel: 0 when it
// claims none (it then fails early, or Qt's allocation limit stops it).
int64_t ClaimedPixels(const QByteArray& bytes, const QByteArray& format) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
  const auto size = static_cast<std::size_t>(bytes.size());
  int64_t pixels = 0;
  switch (SniffPicture(bytes)) {
    case PictureKind::JpegXl:
      if (JxlDecoder* jxl = JxlDecoderCreate(nullptr)) {
        JxlBasicInfo info;
        if (JxlDecoderSubscribeEvents(jxl, JXL_DEC_BASIC_INFO) == JXL_DEC_SUCCESS &&
            JxlDecoderSetInput(jxl, data, size) == JXL_DEC_SUCCESS &&
            JxlDecoderProcessInput(jxl) == JXL_DEC_BASIC_INFO &&
            JxlDecoderGetBasicInfo(jxl, &info) == JXL_DEC_SUCCESS)
          pixels = Area(info.xsize, info.ysize);
        JxlDecoderDestroy(jxl);
      }
      break;
    case PictureKind::Avif:
      if (avifDecoder* avif = avifDecoderCreate()) {
        if (avifDecoderSetIOMemory(avif, data, size) == AVIF_RESULT_OK &&
            avifDecoderParse(avif) == AVIF_RESULT_OK)
          pixels = Area(avif->image->width, avif->image->height);
        avifDecoderDestroy(avif);
      }
      break;
    case PictureKind::Heif:
      if (heif_context* heif = heif_context_alloc()) {
        heif_image_handle* handle = nullptr;
        if (heif_context_read_from_memory_without_copy(heif, data, size, nullptr).code ==
                heif_error_Ok &&
            heif_context_get_primary_image_handle(heif, &handle).code == heif_error_Ok) {
          pixels = Area(static_cast<uint32_t>(heif_image_handle_get_width(handle)),
                        static_cast<uint32_t>(heif_image_handle_get_height(handle)));
          heif_image_handle_release(handle);
        }
        heif_context_free(heif);
      }
      break;
    case PictureKind::Png:
      // The header chunk's sides; Qt's reader would read every chunk up to the pixels, with
      // libpng taking whatever buffer a chunk claims.
      if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0) {
        const auto be32 = [](const uint8_t* p) {
          return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        };
        pixels = Area(be32(data + 16), be32(data + 20));
      }
      break;
    case PictureKind::Other: {
      // As ReadWithQt chooses: the extension's reader, else the one the content names.
      QBuffer buffer;
      buffer.setData(bytes);
      buffer.open(QIODevice::ReadOnly);
      auto reader = std::make_unique<QImageReader>(&buffer, format);
      if (!format.isEmpty() && !reader->canRead()) {
        buffer.seek(0);
        reader = std::make_unique<QImageReader>(&buffer);
      }
      const QSize claimed = reader->size();
      if (claimed.isValid())
        pixels =
            Area(static_cast<uint32_t>(claimed.width()), static_cast<uint32_t>(claimed.height()));
      break;
    }
  }
  return pixels;
}

// The painter, without a dictionary: one tile per layer and pass keeps a draw short while
// every path of a pass is still taken, the unfinished one included.
C_SRImagePainter& Painter() {
  static const std::unique_ptr<C_SRImagePainter> painter = [] {
    auto p = std::make_unique<C_SRImagePainter>();
    for (auto& chain : p->chains)
      chain.normal->ForEachOwnLayer([](VirtualMegaCanvas& layer) { layer.budget = 1; });
    return p;
  }();
  return *painter;
}

// Sets Qt's allocation limit for the fuzzer. The loader sets its own, once per process, when it
// first reads a picture through Qt; that first read is made here, so that the fuzzer's limit
// is the one that stays.
void LimitQtAllocations() {
  [[maybe_unused]] static const bool limited = [] {
    std::string damage;
    try {
      DecodePicture(QByteArray("not a picture"), "bmp", "\"first\"", damage);
    } catch (const PlatformError&) {
    }
    QImageReader::setAllocationLimit(kFuzzAllocationLimitMB);
    return true;
  }();
}

// An animation's frames, as the viewer plays them: a few, each composed onto the ones before.
void ReadFrames(const QByteArray& bytes, const QByteArray& format) {
  constexpr int kFrames = 4;
  LibraryMessages quiet;
  std::unique_ptr<FrameDecoder> frames;
  if (SniffPicture(bytes) == PictureKind::Png)
    frames = OpenApng(bytes);
  else if (SniffPicture(bytes) == PictureKind::Other)
    frames = OpenQtAnimation(bytes, format);
  int delayMs = 0;
  for (int i = 0; frames != nullptr && i < std::min(frames->FrameCount(), kFrames); ++i)
    if (frames->Next(delayMs).isNull())
      break;
}

// The top-left corner of picture (at most kCorner x kCorner) with its alpha becomes the
// painter's picture, which is then drawn at kScale times.
void PaintCorner(const Bitmap& picture, const AlphaPlane& alpha) {
  const int32_t w = std::min(picture.Width(), kCorner), h = std::min(picture.Height(), kCorner);
  C_SRImagePainter& painter = Painter();
  painter.sourceBitmap = Bitmap(w, h);
  painter.sourceBitmap.GetCanvas().CopyRect({0, 0, w, h}, picture, {0, 0, w, h});
  painter.sourceAlpha = {};
  if (!alpha.Empty()) {
    painter.sourceAlpha.width = w;
    painter.sourceAlpha.height = h;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        painter.sourceAlpha.values.push_back(alpha.At(x, y));
  }
  painter.RebuildSource();
  Bitmap target(w * kScale, h * kScale);
  painter.Draw(0, 0, w, h, target.GetCanvas(), {0, 0, w * kScale, h * kScale});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // New extensions go at the end, so that the seeds' first bytes keep naming theirs.
  static const char* const kExtensions[] = {"bmp", "ico",  "jpg",  "png", "gif", "tif", "webp",
                                            "",    "heic", "avif", "jxl", "tga", "wbmp"};
  if (size == 0)
    return 0;
  LimitQtAllocations();
  const QByteArray format = kExtensions[data[0] % std::size(kExtensions)];
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

  // The probe's own library messages are kept off the log, so that whatever appears there
  // came through the loader, which must print nothing.
  {
    LibraryMessages quiet;
    if (ClaimedPixels(bytes, format) > kFuzzMaxPixels)
      return 0;
  }
  std::string damage;
  AlphaPlane alpha;
  Bitmap picture;
  try {
    picture = DecodePicture(bytes, format, "\"fuzz\"", damage, &alpha);
  } catch (const PlatformError&) {
    return 0;
  }
  ReadFrames(bytes, format);
  if (Painted(data, size))
    PaintCorner(picture, alpha);
  return 0;
}
