#include "platform/PictureReaders.h"

#include <QPointF>
#include <QTransform>

#include <algorithm>
#include <cstring>

#include "platform/PictureFile.h"

namespace {

bool StartsWith(const QByteArray& bytes, const char* magic, std::size_t length) {
  return static_cast<std::size_t>(bytes.size()) >= length &&
         std::memcmp(bytes.constData(), magic, length) == 0;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The brands of an ISO media file's leading 'ftyp' box: its major brand and the compatible
// ones, as far as the box and the bytes reach.
PictureKind KindOfBrands(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const std::size_t size = static_cast<std::size_t>(bytes.size());
  const std::size_t box = std::min<std::size_t>(Be32(p), size);
  bool heif = false;
  for (std::size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {  // the minor version skipped
    const char* brand = reinterpret_cast<const char*>(p + at);
    const auto is = [&](const char* name) { return std::memcmp(brand, name, 4) == 0; };
    if (is("avif") || is("avis"))
      return PictureKind::Avif;
    heif = heif || is("heic") || is("heix") || is("heim") || is("heis") || is("hevc") ||
           is("hevx") || is("mif1") || is("msf1") || is("mif2");
  }
  return heif ? PictureKind::Heif : PictureKind::Other;
}

}  // namespace

PictureKind SniffPicture(const QByteArray& bytes) {
  if (StartsWith(bytes, "\x89PNG\r\n\x1a\n", 8))
    return PictureKind::Png;
  if (StartsWith(bytes, "\xFF\x0A", 2) || StartsWith(bytes, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12))
    return PictureKind::JpegXl;
  if (bytes.size() >= 16 && bytes.mid(4, 4) == "ftyp")
    return KindOfBrands(bytes);
  return PictureKind::Other;
}

DecodedPicture WithIsoTruncation(DecodedPicture decoded, const QByteArray& bytes) {
  const bool noPicture = decoded.image.isNull();
  if ((noPicture || decoded.damage.empty()) && IsoBoxesTruncated(bytes)) {
    if (noPicture)
      decoded.failure = "the file is truncated";
    else
      decoded.damage = "incomplete: the file is truncated, so part of the picture may be missing";
  }
  return decoded;
}

bool IsoBoxesTruncated(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const auto size = static_cast<uint64_t>(bytes.size());
  uint64_t at = 0;
  while (at < size) {
    if (size - at < 8)
      return true;
    uint64_t length = Be32(p + at);
    if (length == 1) {  // a 64-bit size follows the type
      if (size - at < 16)
        return true;
      length = uint64_t{Be32(p + at + 8)} << 32 | Be32(p + at + 12);
    } else if (length == 0) {  // to the end of the file
      return false;
    }
    if (length < 8)
      return false;  // not a box structure at all: damaged, not cut short
    if (length > size - at)
      return true;
    at += length;
  }
  return false;
}

std::string SizeRefusal(int64_t width, int64_t height) {
  // Only pictures read band by band go past the limit.
  static const std::string kLargerPictures =
      "; larger pictures open only as PNG, JPEG or TIFF without transparency";
  if (width > 0 && height > 0 && width <= kMaxPicturePixels / height)
    return {};
  return "it is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the 16384 x 16384 pixels that can be opened" + kLargerPictures;
}

std::string NoMemoryFor(int64_t width, int64_t height) {
  return "there is not enough memory for its " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels";
}

int ExifOrientation(const uint8_t* exif, std::size_t size) {
  if (exif == nullptr || size < 8)
    return 1;
  // Find the TIFF header: at the start, after "Exif\0\0", or after a 4-byte offset to it.
  std::size_t start = 0;
  const auto tiffAt = [&](std::size_t at) {
    return at + 8 <= size &&
           (std::memcmp(exif + at, "II*\0", 4) == 0 || std::memcmp(exif + at, "MM\0*", 4) == 0);
  };
  if (!tiffAt(0)) {
    if (std::memcmp(exif, "Exif\0\0", 6) == 0) {
      start = 6;
    } else {
      const uint32_t offset = Be32(exif);
      start = offset <= size - 4 ? 4 + offset : size;
      if (start + 6 <= size && std::memcmp(exif + start, "Exif\0\0", 6) == 0)
        start += 6;
    }
    if (!tiffAt(start))
      return 1;
  }
  const uint8_t* tiff = exif + start;
  const std::size_t length = size - start;
  const bool little = tiff[0] == 'I';
  const auto u16 = [&](std::size_t at) -> uint32_t {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  const auto u32 = [&](std::size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const std::size_t ifd = u32(4);
  if (ifd > length - 2)
    return 1;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (entry > length - 12)
      break;
    if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {  // Orientation, SHORT
      const uint32_t value = u16(entry + 8);
      return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

QImage Oriented(const QImage& image, int orientation) {
  // Mirror first, then turn clockwise: 5, the transpose, is a mirror and three quarters of a
  // turn; 7, the transverse, a mirror and a quarter turn.
  QImage result = image;
  if (orientation == 2 || orientation == 5 || orientation == 4 || orientation == 7)
    result = result.mirrored(orientation != 4, orientation == 4);
  int degrees = 0;
  if (orientation == 3)
    degrees = 180;
  else if (orientation == 6 || orientation == 7)
    degrees = 90;
  else if (orientation == 5 || orientation == 8)
    degrees = 270;
  if (degrees != 0 && !result.isNull())
    result = result.transformed(QTransform().rotate(degrees));
  return result;
}

QColorSpace ColorSpaceFromIcc(const QByteArray& profile) {
  if (profile.isEmpty())
    return {};
  return QColorSpace::fromIccProfile(profile);
}

QColorSpace ColorSpaceFromCicp(int primaries, int transfer) {
  QColorSpace::TransferFunction function = QColorSpace::TransferFunction::SRgb;
  float gamma = 0;
  switch (transfer) {
    case 8:  // linear
      function = QColorSpace::TransferFunction::Linear;
      break;
    case 4:  // a plain gamma of 2.2
      function = QColorSpace::TransferFunction::Gamma;
      gamma = 2.2f;
      break;
    case 5:
      function = QColorSpace::TransferFunction::Gamma;
      gamma = 2.8f;
      break;
    case 16:  // PQ and HLG: high dynamic range, beyond what can be shown here; taken as sRGB
    case 18:
    default:  // sRGB, the BT.709 family and unspecified
      break;
  }
  const QPointF d65(0.3127, 0.3290);
  switch (primaries) {
    case 9:  // BT.2020
      return QColorSpace(d65, QPointF(0.708, 0.292), QPointF(0.170, 0.797), QPointF(0.131, 0.046),
                         function, gamma);
    case 12:  // Display P3
      return QColorSpace(QColorSpace::Primaries::DciP3D65, function, gamma);
    default:  // BT.709, which sRGB shares, and unspecified
      if (function == QColorSpace::TransferFunction::SRgb)
        return {};
      return QColorSpace(QColorSpace::Primaries::SRgb, function, gamma);
  }
}
