// JPEG XL through libjxl: the first frame, upright (libjxl applies the orientation of the
// picture's header, which is where JPEG XL keeps what Exif calls orientation), with straight
// alpha, at 16 bits when the picture has more than 8, and tagged with the ICC profile of the
// decoded pixels. A file that breaks off shows what its first part holds.
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/PictureReaders.h"
#include "platform/SharedLibrary.h"

namespace {

// The functions of libjxl_threads that are used, looked up when the first picture is read.
#define ZV_JXL_THREADS_FUNCTIONS(X) \
  X(JxlThreadParallelRunner)        \
  X(JxlThreadParallelRunnerCreate)  \
  X(JxlThreadParallelRunnerDestroy) \
  X(JxlThreadParallelRunnerDefaultNumWorkerThreads)

struct JxlThreadsLibrary {
  ZV_JXL_THREADS_FUNCTIONS(ZV_LIBRARY_FUNCTION)
  bool loaded = false;  // every function was found
};

const JxlThreadsLibrary& JxlThreads() {
  static const JxlThreadsLibrary table = [] {
    JxlThreadsLibrary t;
    void* library = OpenLibrary({"libjxl_threads.so.0.7", "libjxl_threads.so"});
    if (library == nullptr)
      return t;
    bool found = true;
#define ZV_LOOK_UP(name) ZV_LOOK_UP_FUNCTION(t, library, found, name)
    ZV_JXL_THREADS_FUNCTIONS(ZV_LOOK_UP)
#undef ZV_LOOK_UP
    t.loaded = found;
    return t;
  }();
  return table;
}

// The functions of libjxl that are used, looked up when the first picture is read.
#define ZV_JXL_FUNCTIONS(X)          \
  X(JxlDecoderCreate)                \
  X(JxlDecoderDestroy)               \
  X(JxlDecoderSetParallelRunner)     \
  X(JxlDecoderSubscribeEvents)       \
  X(JxlDecoderSetUnpremultiplyAlpha) \
  X(JxlDecoderSetInput)              \
  X(JxlDecoderProcessInput)          \
  X(JxlDecoderGetBasicInfo)          \
  X(JxlDecoderGetICCProfileSize)     \
  X(JxlDecoderGetColorAsICCProfile)  \
  X(JxlDecoderImageOutBufferSize)    \
  X(JxlDecoderSetImageOutBuffer)     \
  X(JxlDecoderFlushImage)

ZV_LIBRARY_TABLE(JxlLibrary, Jxl, ZV_JXL_FUNCTIONS, "libjxl.so.0.7", "libjxl.so")

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { Jxl().JxlDecoderDestroy(d); }
};
struct RunnerDeleter {
  void operator()(void* r) const { JxlThreads().JxlThreadParallelRunnerDestroy(r); }
};

constexpr const char* kDamaged = "its JPEG XL data is damaged";

}  // namespace

DecodedPicture ReadJpegXl(const QByteArray& bytes) {
  if (!Jxl().loaded || !JxlThreads().loaded)
    return DecodedPicture::Failure("JPEG XL pictures cannot be read here: libjxl is missing");
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(Jxl().JxlDecoderCreate(nullptr));
  // A few threads: large pictures decode several times faster, and the batch tool's workers
  // do not multiply into hundreds.
  const std::size_t threads =
      std::min<std::size_t>(JxlThreads().JxlThreadParallelRunnerDefaultNumWorkerThreads(), 4);
  std::unique_ptr<void, RunnerDeleter> runner(
      JxlThreads().JxlThreadParallelRunnerCreate(nullptr, threads));
  if (!decoder || !runner)
    return DecodedPicture::Failure("there is not enough memory to read it");
  if (Jxl().JxlDecoderSetParallelRunner(decoder.get(), JxlThreads().JxlThreadParallelRunner,
                                        runner.get()) != JXL_DEC_SUCCESS ||
      Jxl().JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                         JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
      Jxl().JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      Jxl().JxlDecoderSetInput(decoder.get(), reinterpret_cast<const uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(bytes.size())) != JXL_DEC_SUCCESS)
    return DecodedPicture::Failure(kDamaged);
  // The input is left open: a decoder that wants more than the whole file says so, where a
  // closed input would only make it fail.

  JxlBasicInfo info{};
  JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  QImage image;
  QColorSpace space;
  bool haveInfo = false;
  for (;;) {
    const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
    switch (status) {
      case JXL_DEC_BASIC_INFO: {
        if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
          return DecodedPicture::Failure(kDamaged);
        if (std::string refusal = SizeRefusal(info.xsize, info.ysize); !refusal.empty())
          return DecodedPicture::Failure(refusal);
        format.data_type = info.bits_per_sample > 8 ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
        haveInfo = true;
        break;
      }
      case JXL_DEC_COLOR_ENCODING: {
        std::size_t size = 0;
        if (Jxl().JxlDecoderGetICCProfileSize(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                              &size) == JXL_DEC_SUCCESS &&
            size > 0 && size < (std::size_t{1} << 26)) {
          QByteArray profile(static_cast<qsizetype>(size), Qt::Uninitialized);
          if (Jxl().JxlDecoderGetColorAsICCProfile(
                  decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                  reinterpret_cast<uint8_t*>(profile.data()), size) == JXL_DEC_SUCCESS)
            space = ColorSpaceFromIcc(profile);
        }
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        if (!haveInfo)
          return DecodedPicture::Failure(kDamaged);
        // Orientations 5 to 8 turn the picture a quarter, so its sides swap.
        const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
        const int width = static_cast<int>(turned ? info.ysize : info.xsize);
        const int height = static_cast<int>(turned ? info.xsize : info.ysize);
        const bool alpha = info.alpha_bits > 0;
        const bool deep = format.data_type == JXL_TYPE_UINT16;
        image = QImage(width, height,
                       deep ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                            : (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888));
        if (image.isNull())
          return DecodedPicture::Failure(NoMemoryFor(width, height));
        image.fill(0);  // what a truncated file never reaches stays defined
        std::size_t size = 0;
        if (Jxl().JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
            size != static_cast<std::size_t>(image.sizeInBytes()) ||
            Jxl().JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.bits(), size) !=
                JXL_DEC_SUCCESS)
          return DecodedPicture::Failure(kDamaged);
        break;
      }
      case JXL_DEC_FULL_IMAGE:
      case JXL_DEC_SUCCESS: {
        if (image.isNull())
          return DecodedPicture::Failure(kDamaged);
        DecodedPicture decoded;
        image.setColorSpace(space);
        decoded.image = std::move(image);
        return decoded;  // the first frame is the picture
      }
      case JXL_DEC_NEED_MORE_INPUT: {
        // The whole file was given: it ends early. Whatever the first part holds is shown.
        if (image.isNull() || Jxl().JxlDecoderFlushImage(decoder.get()) != JXL_DEC_SUCCESS)
          return DecodedPicture::Failure("the file is truncated");
        DecodedPicture decoded;
        image.setColorSpace(space);
        decoded.image = std::move(image);
        decoded.damage =
            "incomplete: the file is truncated, so the picture lacks detail or part of it is "
            "missing";
        return decoded;
      }
      case JXL_DEC_ERROR:
      default:
        return DecodedPicture::Failure(kDamaged);
    }
  }
}
