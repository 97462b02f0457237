// AVIF through libavif: the first image, with alpha, at 16 bits when the picture has more than
// 8. libavif leaves the crop, rotation and mirror properties to its caller; they are applied
// here in the order HEIF gives them (crop, then rotation, then mirror). A file without rotation
// or mirror properties is turned by the orientation of its Exif block instead; one with them
// follows them alone, as the format says, so that it is never turned twice.
#include <avif/avif.h>

#include <QTransform>

#include <cstdlib>
#include <memory>

#include "platform/PictureFile.h"
#include "platform/PictureReaders.h"
#include "platform/SharedLibrary.h"

namespace {

// The functions of libavif that are used, looked up when the first picture is read.
#define ZV_AVIF_FUNCTIONS(X) \
  X(avifDecoderCreate)       \
  X(avifDecoderDestroy)      \
  X(avifDecoderSetIOMemory)  \
  X(avifDecoderParse)        \
  X(avifDecoderNextImage)    \
  X(avifRGBImageSetDefaults) \
  X(avifImageYUVToRGB)       \
  X(avifResultToString)      \
  X(avifCropRectConvertCleanApertureBox)

ZV_LIBRARY_TABLE(AvifLibrary, Avif, ZV_AVIF_FUNCTIONS, "libavif.so.15", "libavif.so")

struct DecoderDeleter {
  void operator()(avifDecoder* d) const { Avif().avifDecoderDestroy(d); }
};

// libavif refuses a picture above the area limit as it parses the file, before its size can
// be asked for, saying "... dimensions are too large [WxH]": the size is taken from there.
std::string SizeTooLarge(const avifDecoder& decoder) {
  const std::string text = decoder.diag.error;
  if (text.find("too large") == std::string::npos)
    return {};
  const std::size_t open = text.rfind('[');
  char* end = nullptr;
  const long long width = open == std::string::npos ? 0 : std::strtoll(&text[open + 1], &end, 10);
  const long long height = end != nullptr && *end == 'x' ? std::strtoll(end + 1, nullptr, 10) : 0;
  if (width > 0 && height > 0)
    return SizeRefusal(width, height);
  return "it is larger than the 16384 x 16384 pixels that can be opened; larger pictures open only as PNG, JPEG or TIFF without transparency";
}

std::string Reason(avifResult result, const avifDecoder& decoder) {
  if (std::string tooLarge = SizeTooLarge(decoder); !tooLarge.empty())
    return tooLarge;
  switch (result) {
    case AVIF_RESULT_OUT_OF_MEMORY:
      return "there is not enough memory to decode it";
    case AVIF_RESULT_TRUNCATED_DATA:
      return "the file is truncated";
    case AVIF_RESULT_NO_CODEC_AVAILABLE:
      return "there is no AV1 decoder here to decode it";
    default:
      break;
  }
  std::string detail = Avif().avifResultToString(result);
  if (decoder.diag.error[0] != '\0')
    detail += ": " + std::string(decoder.diag.error);
  return "its AVIF data is damaged (" + detail + ")";
}

// The picture within its clean aperture, turned and mirrored as the properties say.
QImage Transformed(QImage image, const avifImage& avif) {
  if ((avif.transformFlags & AVIF_TRANSFORM_CLAP) != 0) {
    avifCropRect rect;
    avifDiagnostics diag;
    if (Avif().avifCropRectConvertCleanApertureBox(&rect, &avif.clap, avif.width, avif.height,
                                                   avif.yuvFormat, &diag) != 0)
      image = image.copy(static_cast<int>(rect.x), static_cast<int>(rect.y),
                         static_cast<int>(rect.width), static_cast<int>(rect.height));
  }
  if ((avif.transformFlags & AVIF_TRANSFORM_IROT) != 0 && avif.irot.angle % 4 != 0 &&
      !image.isNull()) {
    // angle counts quarter turns anticlockwise.
    image = image.transformed(QTransform().rotate(-90.0 * (avif.irot.angle % 4)));
  }
  if ((avif.transformFlags & AVIF_TRANSFORM_IMIR) != 0 && !image.isNull()) {
    // mode 0 exchanges top and bottom, mode 1 left and right.
    image = image.mirrored(avif.imir.mode == 1, avif.imir.mode == 0);
  }
  return image;
}

DecodedPicture Decode(const QByteArray& bytes) {
  if (!Avif().loaded)
    return DecodedPicture::Failure("AVIF pictures cannot be read here: libavif is missing");
  std::unique_ptr<avifDecoder, DecoderDeleter> decoder(Avif().avifDecoderCreate());
  if (!decoder)
    return DecodedPicture::Failure("there is not enough memory to read it");
  decoder->maxThreads = 1;  // the batch tool runs one picture per thread already
  // libavif's limit on each side would refuse long thin pictures of an allowed area; its
  // limit on the area is ours (see SizeTooLarge).
  decoder->imageDimensionLimit = 0;
  static_assert(AVIF_DEFAULT_IMAGE_SIZE_LIMIT == kMaxPicturePixels);
  decoder->ignoreXMP = AVIF_TRUE;
  avifResult result = Avif().avifDecoderSetIOMemory(
      decoder.get(), reinterpret_cast<const uint8_t*>(bytes.constData()),
      static_cast<std::size_t>(bytes.size()));
  if (result == AVIF_RESULT_OK)
    result = Avif().avifDecoderParse(decoder.get());
  if (result != AVIF_RESULT_OK)
    return DecodedPicture::Failure(Reason(result, *decoder));
  const avifImage& header = *decoder->image;
  if (std::string refusal = SizeRefusal(header.width, header.height); !refusal.empty())
    return DecodedPicture::Failure(refusal);

  result = Avif().avifDecoderNextImage(decoder.get());
  if (result != AVIF_RESULT_OK)
    return DecodedPicture::Failure(Reason(result, *decoder));
  const avifImage& avif = *decoder->image;
  if (!SizeRefusal(avif.width, avif.height).empty())
    return DecodedPicture::Failure("its AVIF data is damaged (the decoded picture is empty)");

  const bool deep = avif.depth > 8;
  const bool alpha = avif.alphaPlane != nullptr;
  // libavif writes straight alpha (it undoes a premultiplication itself) and 16-bit samples
  // in native byte order, the layout of Qt's 64-bit formats.
  QImage image(static_cast<int>(avif.width), static_cast<int>(avif.height),
               deep ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                    : (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888));
  if (image.isNull())
    return DecodedPicture::Failure(NoMemoryFor(avif.width, avif.height));
  avifRGBImage rgb;
  Avif().avifRGBImageSetDefaults(&rgb, &avif);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = deep ? 16 : 8;
  rgb.pixels = image.bits();
  rgb.rowBytes = static_cast<uint32_t>(image.bytesPerLine());
  result = Avif().avifImageYUVToRGB(&avif, &rgb);
  if (result != AVIF_RESULT_OK)
    return DecodedPicture::Failure(Reason(result, *decoder));

  if (avif.icc.size > 0) {
    image.setColorSpace(ColorSpaceFromIcc(QByteArray(reinterpret_cast<const char*>(avif.icc.data),
                                                     static_cast<qsizetype>(avif.icc.size))));
  } else {
    image.setColorSpace(ColorSpaceFromCicp(avif.colorPrimaries, avif.transferCharacteristics));
  }
  DecodedPicture decoded;
  if ((avif.transformFlags & (AVIF_TRANSFORM_IROT | AVIF_TRANSFORM_IMIR)) == 0)
    decoded.image =
        Oriented(Transformed(image, avif), ExifOrientation(avif.exif.data, avif.exif.size));
  else
    decoded.image = Transformed(image, avif);
  if (decoded.image.isNull())
    return DecodedPicture::Failure(NoMemoryFor(avif.width, avif.height));
  return decoded;
}

}  // namespace

DecodedPicture ReadAvif(const QByteArray& bytes) {
  return WithIsoTruncation(Decode(bytes), bytes);
}
