/*
 * Turns QImages into HEIF, AVIF and JPEG XL bytes through each format's own library, and builds a
 * small Exif block that can be passed in with the AVIF options. Each encoder converts its input to
 * 16-bit RGBA first, so one layout feeds every depth. The HEIF and JPEG XL paths scale samples
 * here, while the AVIF path leaves that to its library. Checked failures are recorded as non-fatal
 * test failures, so execution continues and a caller may get empty or partial bytes.
 */
#include "tests/platform/PictureEncoders.h"

#include <avif/avif.h>
#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <libheif/heif.h>

#include <cstring>
#include <vector>

namespace {

// Sample c (0 red .. 3 alpha) of pixel (x, y) at depth bits, rounded from 16 bits.
uint32_t Sample(const QImage& rgba64, int x, int y, int c, int depth) {
  // A row of Format_RGBA64 holds four 16-bit values per pixel, so pixel x starts 4 * x values in.
  const auto* p = reinterpret_cast<const uint16_t*>(rgba64.constScanLine(y)) + 4 * x;
  const uint32_t top = (1u << depth) - 1;
  // Adding half the divisor rounds to nearest: at depth 8, 32768 becomes (32768 * 255 + 32767) /
  // 65535 = 128. Even at depth 16 the largest sum, 65535 * 65535 + 32767, still fits in 32 bits.
  return (p[c] * top + 32767) / 65535;
}

// Write callback for libheif; out is the user pointer given to heif_context_write, here the
// QByteArray that collects the file. Appending keeps it correct however many pieces the data
// arrives in.
heif_error Append(heif_context*, const void* data, size_t size, void* out) {
  static_cast<QByteArray*>(out)->append(static_cast<const char*>(data),
                                        static_cast<qsizetype>(size));
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

QByteArray EncodeHeif(const QImage& picture, const EncodeOptions& options) {
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA64);
  const int w = rgba.width(), h = rgba.height(), depth = options.depth;
  const int channels = options.alpha ? 4 : 3;
  // The layout must agree with the loop below: above 8 bits each sample takes two bytes, low byte
  // first, otherwise one.
  const heif_chroma chroma =
      depth > 8 ? (options.alpha ? heif_chroma_interleaved_RRGGBBAA_LE
                                 : heif_chroma_interleaved_RRGGBB_LE)
                : (options.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  heif_image* image = nullptr;
  EXPECT_EQ(heif_image_create(w, h, heif_colorspace_RGB, chroma, &image).code, heif_error_Ok);
  EXPECT_EQ(heif_image_add_plane(image, heif_channel_interleaved, w, h, depth).code, heif_error_Ok);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y) {
    // libheif chooses the stride, which may exceed the bytes of a row, so rows are located by it
    // and not by w.
    uint8_t* row = plane + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t v = Sample(rgba, x, y, c, depth);
        if (depth > 8) {
          // With 3 channels, sample c = 1 of pixel x = 2 lands in bytes 14 and 15; a 10-bit 1023
          // is stored as FF 03.
          row[2 * (channels * x + c)] = static_cast<uint8_t>(v & 0xFF);
          row[2 * (channels * x + c) + 1] = static_cast<uint8_t>(v >> 8);
        } else {
          row[channels * x + c] = static_cast<uint8_t>(v);
        }
      }
    }
  }
  if (!options.icc.isEmpty()) {
    heif_image_set_raw_color_profile(image, "prof", options.icc.constData(),
                                     static_cast<size_t>(options.icc.size()));
  }

  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  QByteArray out;
  // HEVC encoding depends on how libheif was built; without it the test fails and the result stays
  // empty, but the context and image are still released.
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code !=
      heif_error_Ok) {
    ADD_FAILURE() << "no HEVC encoder";
  } else {
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_encoding_options* encoding = heif_encoding_options_alloc();
    encoding->image_orientation = static_cast<heif_orientation>(options.orientation);
    const heif_error encoded =
        heif_context_encode_image(context, image, encoder, encoding, nullptr);
    EXPECT_EQ(encoded.code, heif_error_Ok) << encoded.message;
    heif_encoding_options_free(encoding);
    heif_encoder_release(encoder);
    // The 1 is the version of the heif_writer structure, the one that has just the write callback.
    heif_writer writer{1, Append};
    EXPECT_EQ(heif_context_write(context, &writer, &out).code, heif_error_Ok);
  }
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

QByteArray EncodeAvif(const QImage& picture, const EncodeOptions& options) {
  // Not const, because avifRGBImage takes a mutable pixel pointer; rgb only borrows this memory,
  // so rgba has to outlive the conversion.
  QImage rgba = picture.convertToFormat(QImage::Format_RGBA64);
  avifImage* image =
      avifImageCreate(static_cast<uint32_t>(rgba.width()), static_cast<uint32_t>(rgba.height()),
                      static_cast<uint32_t>(options.depth), AVIF_PIXEL_FORMAT_YUV444);
  // Lossless: full-range 4:4:4 through the identity matrix, quantizer 0.
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
  image->yuvRange = AVIF_RANGE_FULL;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image);
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 16;
  // The buffer keeps its four-sample pixels either way; ignoring alpha only leaves it out of the
  // encoded picture.
  rgb.ignoreAlpha = options.alpha ? AVIF_FALSE : AVIF_TRUE;
  rgb.pixels = rgba.bits();
  rgb.rowBytes = static_cast<uint32_t>(rgba.bytesPerLine());
  EXPECT_EQ(avifImageRGBToYUV(image, &rgb), AVIF_RESULT_OK);
  if (!options.icc.isEmpty()) {
    avifImageSetProfileICC(image, reinterpret_cast<const uint8_t*>(options.icc.constData()),
                           static_cast<size_t>(options.icc.size()));
  }
  if (!options.exif.isEmpty()) {
    avifImageSetMetadataExif(image, reinterpret_cast<const uint8_t*>(options.exif.constData()),
                             static_cast<size_t>(options.exif.size()));
  }
  // libavif copies an Exif orientation into the properties; only those asked for are kept.
  image->transformFlags = AVIF_TRANSFORM_NONE;
  if (options.avifQuarterTurns != 0) {
    image->transformFlags |= AVIF_TRANSFORM_IROT;
    image->irot.angle = static_cast<uint8_t>(options.avifQuarterTurns);
  }
  // Zero is a valid mirror mode, so a negative value is what means no mirroring.
  if (options.avifMirror >= 0) {
    image->transformFlags |= AVIF_TRANSFORM_IMIR;
    image->imir.mode = static_cast<uint8_t>(options.avifMirror);
  }
  avifEncoder* encoder = avifEncoderCreate();
  encoder->speed = AVIF_SPEED_FASTEST;
  encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
  // Alpha has its own quantizer range, so it must be pinned separately to stay exact.
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
  avifRWData output = AVIF_DATA_EMPTY;
  const avifResult result = avifEncoderWrite(encoder, image, &output);
  EXPECT_EQ(result, AVIF_RESULT_OK) << avifResultToString(result);
  // Copies the bytes, which is why output can be freed right after.
  QByteArray out(reinterpret_cast<const char*>(output.data), static_cast<qsizetype>(output.size));
  avifRWDataFree(&output);
  avifEncoderDestroy(encoder);
  avifImageDestroy(image);
  return out;
}

QByteArray EncodeJpegXl(const QImage& picture, const EncodeOptions& options) {
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA64);
  // JPEG XL gets either 8 or 16 bits: a depth of 10, for example, is stored as 16.
  const bool deep = options.depth > 8;
  const uint32_t channels = options.alpha ? 4 : 3;
  std::vector<uint8_t> pixels;
  for (int y = 0; y < rgba.height(); ++y) {
    for (int x = 0; x < rgba.width(); ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        const uint32_t v = Sample(rgba, x, y, static_cast<int>(c), deep ? 16 : 8);
        if (deep) {
          // Samples go in using the machine's byte order, matching JXL_NATIVE_ENDIAN in the format
          // below.
          const auto sample = static_cast<uint16_t>(v);
          const auto* b = reinterpret_cast<const uint8_t*>(&sample);
          pixels.insert(pixels.end(), b, b + 2);
        } else {
          pixels.push_back(static_cast<uint8_t>(v));
        }
      }
    }
  }
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(rgba.width());
  info.ysize = static_cast<uint32_t>(rgba.height());
  info.bits_per_sample = deep ? 16 : 8;
  info.num_color_channels = 3;
  // Alpha counts as an extra channel in JPEG XL, so its bit depth and the extra channel count have
  // to change together.
  info.alpha_bits = options.alpha ? info.bits_per_sample : 0;
  info.num_extra_channels = options.alpha ? 1 : 0;
  // Lossless coding needs the original colour profile kept; otherwise libjxl converts to its
  // internal XYB colours.
  info.uses_original_profile = JXL_TRUE;
  info.orientation = static_cast<JxlOrientation>(options.orientation);
  EXPECT_EQ(JxlEncoderSetBasicInfo(encoder, &info), JXL_ENC_SUCCESS);
  if (!options.icc.isEmpty()) {
    EXPECT_EQ(
        JxlEncoderSetICCProfile(encoder, reinterpret_cast<const uint8_t*>(options.icc.constData()),
                                static_cast<size_t>(options.icc.size())),
        JXL_ENC_SUCCESS);
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    EXPECT_EQ(JxlEncoderSetColorEncoding(encoder, &srgb), JXL_ENC_SUCCESS);
  }
  JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  JxlEncoderSetFrameLossless(frame, JXL_TRUE);
  JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, 1);
  // The final 0 means rows have no alignment padding, as the vector was filled.
  const JxlPixelFormat format{channels, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN,
                              0};
  EXPECT_EQ(JxlEncoderAddImageFrame(frame, &format, pixels.data(), pixels.size()), JXL_ENC_SUCCESS);
  // Tells libjxl that no more frames follow, so the loop below can finish the file.
  JxlEncoderCloseInput(encoder);
  QByteArray out;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    uint8_t* next = chunk.data();
    size_t available = chunk.size();
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
    // available is what remains unused of the chunk: 65000 left of 65536 means 536 bytes to
    // append.
    out.append(reinterpret_cast<const char*>(chunk.data()),
               static_cast<qsizetype>(chunk.size() - available));
    // An error ends the loop as well as success, so a failing encoder cannot spin here.
    if (status != JXL_ENC_NEED_MORE_OUTPUT) {
      EXPECT_EQ(status, JXL_ENC_SUCCESS);
      break;
    }
  }
  JxlEncoderDestroy(encoder);
  return out;
}

QByteArray ExifWithOrientation(int orientation) {
  // Lengths are given explicitly because the data contains zero bytes, which would end a plain C
  // string.
  QByteArray exif("MM\0\x2A\0\0\0\x08", 8);    // big-endian TIFF, first IFD at 8
  exif.append("\0\x01", 2);                    // one entry
  exif.append("\x01\x12\0\x03\0\0\0\x01", 8);  // orientation, SHORT, count 1
  exif.append('\0');
  // The value is a big-endian SHORT at the start of a four-byte field: orientation 6 gives 00 06,
  // and the first two zeros below fill the field.
  exif.append(static_cast<char>(orientation));
  exif.append("\0\0\0\0\0\0", 6);  // padding, no next IFD
  return exif;
}
