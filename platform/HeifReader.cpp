// HEIF and HEIC through libheif: the primary image, upright as its rotation and mirror
// properties say (libheif applies them, and the crop, as it decodes), with alpha, at 16 bits
// when the picture has more than 8. HEIF defines its orientation by those properties; the
// orientation in an Exif block of the file only repeats it, so it is not applied a second time.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/PictureReaders.h"
#include "platform/SharedLibrary.h"

namespace {

// The functions of libheif that are used, looked up when the first picture is read.
#define ZV_HEIF_FUNCTIONS(X)                      \
  X(heif_init)                                    \
  X(heif_context_alloc)                           \
  X(heif_context_free)                            \
  X(heif_context_set_maximum_image_size_limit)    \
  X(heif_context_set_max_decoding_threads)        \
  X(heif_context_read_from_memory_without_copy)   \
  X(heif_context_get_primary_image_handle)        \
  X(heif_image_handle_release)                    \
  X(heif_image_handle_get_width)                  \
  X(heif_image_handle_get_height)                 \
  X(heif_image_handle_has_alpha_channel)          \
  X(heif_image_handle_is_premultiplied_alpha)     \
  X(heif_image_handle_get_luma_bits_per_pixel)    \
  X(heif_decoding_options_alloc)                  \
  X(heif_decoding_options_free)                   \
  X(heif_decode_image)                            \
  X(heif_image_release)                           \
  X(heif_image_get_plane_readonly)                \
  X(heif_image_get_width)                         \
  X(heif_image_get_height)                        \
  X(heif_image_get_bits_per_pixel_range)          \
  X(heif_image_handle_get_color_profile_type)     \
  X(heif_image_handle_get_raw_color_profile_size) \
  X(heif_image_handle_get_raw_color_profile)      \
  X(heif_image_handle_get_nclx_color_profile)     \
  X(heif_nclx_color_profile_free)

ZV_LIBRARY_TABLE(HeifLibrary, Heif, ZV_HEIF_FUNCTIONS, "libheif.so.1", "libheif.so")

struct ContextDeleter {
  void operator()(heif_context* c) const { Heif().heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { Heif().heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { Heif().heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { Heif().heif_decoding_options_free(o); }
};
struct NclxDeleter {
  void operator()(heif_color_profile_nclx* p) const { Heif().heif_nclx_color_profile_free(p); }
};

// The least limit on each side of the images that libheif builds for one picture (see Decode).
constexpr int kLeastSideLimit = 4096;

std::string Reason(const heif_error& error) {
  if (error.code == heif_error_Memory_allocation_error)
    return "there is not enough memory to decode it";
  if (error.subcode == heif_suberror_End_of_data)
    return "the file is truncated";
  if (error.subcode == heif_suberror_Security_limit_exceeded)
    return "it is larger than the 16384 x 16384 pixels that can be opened; larger pictures open only as PNG, JPEG or TIFF without transparency";
  const std::string detail = error.message != nullptr ? error.message : "";
  if (error.code == heif_error_Unsupported_feature || error.code == heif_error_Unsupported_filetype)
    return "its HEIF content cannot be decoded here (" + detail + ")";
  return "its HEIF data is damaged (" + detail + ")";
}

QColorSpace ColorSpaceOf(const heif_image_handle* handle) {
  switch (Heif().heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
      QByteArray profile(
          static_cast<qsizetype>(Heif().heif_image_handle_get_raw_color_profile_size(handle)),
          Qt::Uninitialized);
      if (profile.isEmpty() ||
          Heif().heif_image_handle_get_raw_color_profile(handle, profile.data()).code !=
              heif_error_Ok)
        return {};
      return ColorSpaceFromIcc(profile);
    }
    case heif_color_profile_type_nclx: {
      // libheif hands over the profile it made even when it reports that its values are
      // unknown, so it is freed whatever the result.
      heif_color_profile_nclx* raw = nullptr;
      const heif_error error = Heif().heif_image_handle_get_nclx_color_profile(handle, &raw);
      const std::unique_ptr<heif_color_profile_nclx, NclxDeleter> nclx(raw);
      if (error.code != heif_error_Ok || !nclx)
        return {};
      return ColorSpaceFromCicp(static_cast<int>(nclx->color_primaries),
                                static_cast<int>(nclx->transfer_characteristics));
    }
    default:
      return {};
  }
}

DecodedPicture Decode(const QByteArray& bytes) {
  if (!Heif().loaded)
    return DecodedPicture::Failure("HEIF pictures cannot be read here: libheif is missing");
  static std::once_flag initialised;
  std::call_once(initialised, [] { Heif().heif_init(nullptr); });

  std::unique_ptr<heif_context, ContextDeleter> context(Heif().heif_context_alloc());
  if (!context)
    return DecodedPicture::Failure("there is not enough memory to read it");
  // The area limit checked below is the one that counts: libheif's own limit on each side
  // would refuse long thin pictures of an allowed area. Decoding stays on the calling thread;
  // the batch tool runs one picture per thread already.
  Heif().heif_context_set_maximum_image_size_limit(context.get(), 1 << 20);
  Heif().heif_context_set_max_decoding_threads(context.get(), 0);
  heif_error error = Heif().heif_context_read_from_memory_without_copy(
      context.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), nullptr);
  if (error.code != heif_error_Ok)
    return DecodedPicture::Failure(Reason(error));
  heif_image_handle* rawHandle = nullptr;
  error = Heif().heif_context_get_primary_image_handle(context.get(), &rawHandle);
  if (error.code != heif_error_Ok)
    return DecodedPicture::Failure(Reason(error));
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);

  const int width = Heif().heif_image_handle_get_width(handle.get());
  const int height = Heif().heif_image_handle_get_height(handle.get());
  if (std::string refusal = SizeRefusal(width, height); !refusal.empty())
    return DecodedPicture::Failure(refusal);
  // libheif builds a grid's or an overlay's canvas at the size that the item's own data gives,
  // whatever the picture's size: a 758-byte file found by the fuzzer, a 24 x 16 picture, had it
  // fill a 43813 x 8832 canvas (1.1 GB, 4 s). Its limit on each side is checked again as it
  // decodes, so it is lowered now to what the picture can need: room for coded images and grid
  // tiles larger than a small picture, and for a canvas cropped to the picture.
  Heif().heif_context_set_maximum_image_size_limit(
      context.get(), std::max(2 * std::max(width, height), kLeastSideLimit));
  const bool alpha = Heif().heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const bool premultiplied = Heif().heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
  const bool deep = Heif().heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
  const heif_chroma chroma =
      deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
           : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);

  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
      Heif().heif_decoding_options_alloc());
  heif_image* rawImage = nullptr;
  error =
      Heif().heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
  std::unique_ptr<heif_image, ImageDeleter> decodedImage(rawImage);
  if (error.subcode == heif_suberror_Security_limit_exceeded)
    return DecodedPicture::Failure(
        "its HEIF data is damaged (an image in it is far larger than the picture)");
  if (error.code != heif_error_Ok || !decodedImage)
    return DecodedPicture::Failure(Reason(error));

  int stride = 0;
  const uint8_t* plane =
      Heif().heif_image_get_plane_readonly(decodedImage.get(), heif_channel_interleaved, &stride);
  const int w = Heif().heif_image_get_width(decodedImage.get(), heif_channel_interleaved);
  const int h = Heif().heif_image_get_height(decodedImage.get(), heif_channel_interleaved);
  if (plane == nullptr || w <= 0 || h <= 0 || !SizeRefusal(w, h).empty())
    return DecodedPicture::Failure("its HEIF data is damaged (the decoded picture is empty)");

  QImage::Format format = QImage::Format_RGB888;
  if (deep)
    format = !alpha ? QImage::Format_RGBX64
                    : (premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64);
  else if (alpha)
    format = premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888;
  QImage image(w, h, format);
  if (image.isNull())
    return DecodedPicture::Failure(NoMemoryFor(w, h));
  const int channels = alpha ? 4 : 3;
  if (!deep) {
    for (int y = 0; y < h; ++y)
      std::memcpy(image.scanLine(y), plane + static_cast<std::ptrdiff_t>(y) * stride,
                  static_cast<std::size_t>(w) * channels);
  } else {
    // Samples come as little-endian values of the picture's own depth (10 or 12 bits, say);
    // stretched to the full 16-bit range, so that white stays white.
    const int bits =
        Heif().heif_image_get_bits_per_pixel_range(decodedImage.get(), heif_channel_interleaved);
    const uint32_t top = bits > 0 && bits <= 16 ? (1u << bits) - 1 : 65535;
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
      auto* out = reinterpret_cast<uint16_t*>(image.scanLine(y));
      for (int x = 0; x < w; ++x, out += 4, in += 2 * channels) {
        for (int c = 0; c < channels; ++c) {
          const uint32_t v = std::min<uint32_t>(in[2 * c] | in[2 * c + 1] << 8, top);
          out[c] = static_cast<uint16_t>((v * 65535 + top / 2) / top);
        }
        if (!alpha)
          out[3] = 65535;
      }
    }
  }
  image.setColorSpace(ColorSpaceOf(handle.get()));
  DecodedPicture decoded;
  decoded.image = std::move(image);
  return decoded;
}

}  // namespace

DecodedPicture ReadHeif(const QByteArray& bytes) {
  return WithIsoTruncation(Decode(bytes), bytes);
}
