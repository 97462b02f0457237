/*
 * Converts between QImage and Bitmap in both directions. An incoming image is brought to sRGB,
 * then either blended onto white or just reformatted, and the result is moved into the data behind
 * the bitmap. The stored pixels no longer hold transparency, so a caller that needs it must take
 * AlphaFromQImage from the same source image. Format conversions that yield a null image end in a
 * PlatformError naming the picture's size.
 */
#include "platform/QtBridge.h"

#include <QColorSpace>

#include <algorithm>
#include <new>
#include <string>

#include "platform/BitmapData.h"
#include "platform/PlatformError.h"

namespace {

[[noreturn]] void OutOfMemory(const QImage& image) {
  throw PlatformError("Not enough memory to convert a picture of " + std::to_string(image.width()) +
                      " x " + std::to_string(image.height()) + " pixels.");
}

QImage Converted(const QImage& image, QImage::Format format) {
  QImage result = image.convertToFormat(format);
  if (result.isNull())
    OutOfMemory(image);
  return result;
}

// Colour management works on 8- and 16-bit RGB formats; everything else goes through 8 bits.
QImage ToSrgb(QImage image) {
  const QColorSpace space = image.colorSpace();
  // An image without a valid colour space is passed on unchanged, as if it were sRGB already.
  if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb))
    return image;
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
      break;
    default:
      image =
          Converted(image, image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  }
  image.convertToColorSpace(QColorSpace::SRgb);
  return image;
}

// Blends every pixel onto white: c' = (c * a + 255 * (255 - a)) / 255, rounded.
QImage OntoWhite(const QImage& image) {
  // ARGB32 holds colours not multiplied by alpha, which the blend relies on: premultiplied ones
  // would be scaled by a twice.
  const QImage argb = Converted(image, QImage::Format_ARGB32);
  QImage result(argb.width(), argb.height(), QImage::Format_RGB32);
  if (result.isNull())
    OutOfMemory(image);
  for (int y = 0; y < argb.height(); ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(argb.constScanLine(y));
    auto* out = reinterpret_cast<uint32_t*>(result.scanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      const uint32_t p = in[x];
      const uint32_t a = p >> 24;
      const uint32_t white = 255 * (255 - a);
      uint32_t word = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8) {
        const uint32_t c = (p >> shift) & 0xFFu;
        // Adding 127 rounds to nearest: c = 100 with a = 128 gives (12800 + 32385 + 127) / 255 =
        // 177. The result never exceeds 255, so no channel spills into the next.
        word |= ((c * a + white + 127) / 255) << shift;
      }
      out[x] = word;
    }
  }
  return result;
}

}  // namespace

const QImage& QtImage(const Bitmap& bitmap) {
  return BitmapAccess::Of(bitmap).image;
}

Bitmap BitmapFromQImage(const QImage& image) {
  Bitmap bitmap;
  if (image.isNull())
    return bitmap;
  QImage srgb = ToSrgb(image);
  QImage rgb32 = srgb.hasAlphaChannel() ? OntoWhite(srgb) : Converted(srgb, QImage::Format_RGB32);
  BitmapData& data = BitmapAccess::Of(bitmap);
  // The sides are read before the move, which leaves rgb32 without its pixels.
  data.width = rgb32.width();
  data.height = rgb32.height();
  data.image = std::move(rgb32);
  return bitmap;
}

AlphaPlane AlphaFromQImage(const QImage& image) {
  AlphaPlane plane;
  if (image.isNull() || !image.hasAlphaChannel())
    return plane;
  // The same conversion as OntoWhite's, so that both see the same alpha.
  const QImage argb = Converted(image, QImage::Format_ARGB32);
  const auto alphaAt = [&](int x, int y) {
    return static_cast<uint8_t>(reinterpret_cast<const uint32_t*>(argb.constScanLine(y))[x] >> 24);
  };
  bool opaque = true;
  for (int y = 0; y < argb.height() && opaque; ++y)
    for (int x = 0; x < argb.width() && opaque; ++x)
      opaque = alphaAt(x, y) == 255;
  if (opaque)
    return plane;
  plane.width = argb.width();
  plane.height = argb.height();
  try {
    // Widened before multiplying, as the product of two int sides can overflow int.
    plane.values.resize(static_cast<std::size_t>(plane.width) *
                        static_cast<std::size_t>(plane.height));
  } catch (const std::bad_alloc&) {
    OutOfMemory(image);
  }
  uint8_t* out = plane.values.data();
  for (int y = 0; y < argb.height(); ++y)
    for (int x = 0; x < argb.width(); ++x)
      *out++ = alphaAt(x, y);
  return plane;
}

QImage QtImageWithAlpha(const Bitmap& bitmap) {
  const QImage& image = QtImage(bitmap);
  if (image.isNull())
    return {};
  // Same bytes, read with the fourth byte as alpha.
  QImage copy(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
              QImage::Format_ARGB32_Premultiplied);
  // The wrapper above only borrows the bitmap's pixels; the deep copy lets the result outlive the
  // bitmap.
  return copy.copy();
}

std::string LocalFileOfUrl(const QUrl& url) {
  // The fully encoded path is plain ASCII, so toLatin1 loses nothing; %E9 then becomes the single
  // byte 0xE9.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}
