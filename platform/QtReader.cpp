// Every format that Qt's installed image readers know (JPEG, BMP, GIF, TIFF, WebP, ICO, TGA,
// ICNS, MNG, WBMP, the Netpbm family, XPM, XBM ...), with what their libraries say collected
// and told in the program's own words.
//
// Qt's readers do not say when a picture decodes only in part. JPEG's decoder warns, and the
// warning is read here; for BMP and GIF the file's structure is checked: a BMP whose pixel data
// is shorter than its header says, a GIF whose first frame breaks off or that ends without its
// end marker.
#include <QBuffer>
#include <QImageReader>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/LibraryMessages.h"
#include "platform/PictureFile.h"
#include "platform/PictureReaders.h"

namespace {

// Qt's own limit on one decoded image, in megabytes: room for the largest accepted picture
// even when the decoder produces 16-bit channels (8 bytes per pixel) before our conversion.
// Qt keeps one limit for the whole process.
constexpr int kReaderAllocationLimitMB = static_cast<int>(kMaxPicturePixels * 8 / (1024 * 1024));

constexpr const char* kLowerPartMissing = " and the lower part of the picture is missing";

uint32_t Le16(const uint8_t* p) {
  return p[0] | p[1] << 8;
}
uint32_t Le32(const uint8_t* p) {
  return Le16(p) | Le16(p + 2) << 16;
}

// What a BMP file's header says about its pixels; width 0 when the header is not one we know.
struct BmpHeader {
  int64_t width = 0;
  int64_t height = 0;  // negative for pictures stored top-down
  uint32_t offset = 0;  // where the pixels start
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  // Uncompressed rows (RGB or bit fields), each rowBytes long.
  bool Uncompressed() const { return compression == 0 || compression == 3 || compression == 6; }
  int64_t RowBytes() const { return (width * bits + 31) / 32 * 4; }
};

BmpHeader ReadBmpHeader(const uint8_t* p, std::size_t size) {
  BmpHeader bmp;
  if (size < 26)
    return {};
  bmp.offset = Le32(p + 10);
  const uint32_t header = Le32(p + 14);
  if (header == 12) {
    bmp.width = Le16(p + 18);
    bmp.height = Le16(p + 20);
    bmp.bits = Le16(p + 24);
  } else if (header >= 40 && size >= 38) {
    bmp.width = static_cast<int32_t>(Le32(p + 18));
    bmp.height = static_cast<int32_t>(Le32(p + 22));
    bmp.bits = Le16(p + 28);
    bmp.compression = Le32(p + 30);
    bmp.imageSize = Le32(p + 34);
  } else {
    return {};
  }
  if (bmp.width <= 0 || bmp.height == 0 || bmp.bits == 0 || bmp.bits > 64)
    return {};
  return bmp;
}

// Uncompressed pixel data shorter than the header says. BMP rows run bottom-up unless the
// height is negative, so what a short file lacks is usually the top.
std::string BmpDamage(const uint8_t* p, std::size_t size) {
  const BmpHeader bmp = ReadBmpHeader(p, size);
  if (bmp.width == 0)
    return {};
  const char* missing =
      bmp.height > 0 ? " and the upper part of the picture is missing" : kLowerPartMissing;
  if (bmp.Uncompressed()) {
    const int64_t rows = bmp.height < 0 ? -bmp.height : bmp.height;
    if (bmp.offset > size || static_cast<int64_t>(size - bmp.offset) / bmp.RowBytes() < rows)
      return std::string("incomplete: the file is truncated") + missing;
  } else if (bmp.compression == 1 || bmp.compression == 2) {  // run-length encoded
    if (bmp.imageSize > 0 && size < static_cast<std::size_t>(bmp.offset) + bmp.imageSize)
      return "incomplete: the file is truncated and part of the picture is missing";
  }
  return {};
}

// Why an uncompressed BMP is not worth decoding: its file holds not one whole row of the
// pixels its header claims, so all there is to show is the claim, at the memory of its size
// (88 bytes claiming 4194328 x 16 pixels would be 268 MB and its magnification gigabytes).
// "" for files that hold at least a row, which open with the damage they have.
std::string BmpRefusal(const uint8_t* p, std::size_t size) {
  const BmpHeader bmp = ReadBmpHeader(p, size);
  if (bmp.width == 0 || !bmp.Uncompressed())
    return {};
  if (bmp.offset <= size && static_cast<int64_t>(size - bmp.offset) >= bmp.RowBytes())
    return {};
  const int64_t rows = bmp.height < 0 ? -bmp.height : bmp.height;
  return "its header claims " + std::to_string(bmp.width) + " x " + std::to_string(rows) +
         " pixels, but the file holds not one row of them (it is truncated)";
}

// Walks the GIF's blocks from the header to the end marker.
std::string GifDamage(const uint8_t* p, std::size_t size) {
  if (size < 13)
    return {};
  std::size_t at = 13;
  if ((p[10] & 0x80) != 0)
    at += 3u << ((p[10] & 7) + 1);
  // Skips a chain of data sub-blocks; false when the file ends inside it.
  const auto skipSubBlocks = [&]() {
    for (;;) {
      if (at >= size)
        return false;
      const uint8_t length = p[at++];
      if (length == 0)
        return true;
      at += length;
    }
  };
  int frames = 0;
  while (at < size) {
    const uint8_t block = p[at];
    if (block == 0x3B)  // the end marker
      return {};
    if (block == 0x21) {  // an extension
      at += 2;
      if (!skipSubBlocks())
        break;
    } else if (block == 0x2C) {  // an image
      if (at + 10 > size)
        break;
      const uint8_t flags = p[at + 9];
      at += 10;
      if ((flags & 0x80) != 0)
        at += 3u << ((flags & 7) + 1);
      ++at;  // the LZW code size
      if (!skipSubBlocks()) {
        if (frames == 0) {
          return (flags & 0x40) != 0
                     ? "incomplete: the file is truncated and part of the picture is missing"
                     : std::string("incomplete: the file is truncated") + kLowerPartMissing;
        }
        break;
      }
      ++frames;
    } else {
      return {};  // something the reader stops at; what it read before is whole
    }
  }
  if (frames == 0)
    return std::string("incomplete: the file is truncated") + kLowerPartMissing;
  return "damaged: the file ends without its end marker, so it was probably cut short";
}

// Why an ICNS file must not reach Qt's reader, or nothing. Qt's reader takes a buffer of the
// length that a block (or an entry of the table of contents) claims before it reads the block,
// so a file of a few hundred bytes could make it take gigabytes: a length that runs past the
// end of the file is refused here.
std::string IcnsRefusal(const uint8_t* p, std::size_t size) {
  const auto be32 = [&](std::size_t at) {
    return uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
  };
  for (std::size_t at = 8; at < size;) {
    if (size - at < 8)
      return "the file is truncated";
    const uint32_t length = be32(at + 4);
    if (length < 8)
      return "its ICNS data is damaged";
    if (length > size - at)
      return "the file is truncated";
    if (std::memcmp(p + at, "TOC ", 4) == 0) {
      for (std::size_t entry = at + 8; entry + 8 <= at + length; entry += 8)
        if (be32(entry + 4) > size)
          return "its ICNS data is damaged";
    }
    at += length;
  }
  return {};
}

// The TGA footer of the format's second version, without which Qt's reader takes no file.
const QByteArray kTgaFooter("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);

// Turns tga into a file that Qt's TGA reader reads right; returns why it cannot be read, or
// nothing. Qt's reader takes only files with the second version's footer; the first version's
// files, common still, are the same without it, so they get one. It skips the picture's ID
// field twice over, and a colour map (which true-colour pixels do not use) by its length times
// the two bytes at the map's depth, as if the depth were 16 bits and counted bytes: pictures
// with either came out shifted or black, and a hostile header made it step through billions of
// bytes past the end, for a minute and more. Both are taken out before Qt reads the file.
std::string TgaForQt(QByteArray& tga) {
  const auto* p = reinterpret_cast<const uint8_t*>(tga.constData());
  const auto size = static_cast<std::size_t>(tga.size());
  constexpr std::size_t kHeader = 18;
  if (size >= kHeader && p[2] == 2 && (p[0] != 0 || p[1] != 0)) {  // true-colour pixels
    const std::size_t id = p[0];
    const std::size_t map = p[1] == 1 ? std::size_t{Le16(p + 5)} * ((p[7] + 7u) / 8) : 0;
    if (kHeader + id + map > size)
      return "the file is truncated";
    QByteArray header = tga.left(kHeader);
    for (int i : {0, 1, 3, 4, 5, 6, 7})  // no ID; no colour map: its type, origin, length, depth
      header[i] = 0;
    tga = header + tga.mid(static_cast<qsizetype>(kHeader + id + map));
  }
  if (!tga.endsWith(kTgaFooter.mid(8)))
    tga += kTgaFooter;
  return {};
}

// Why Qt's reader made nothing of the file.
std::string FailureReason(const QImageReader& reader, const LibraryMessages& messages) {
  switch (reader.error()) {
    case QImageReader::UnsupportedFormatError:
      return "its format is not one that can be read";
    case QImageReader::DeviceError:
      return "the file cannot be read";
    default:
      break;
  }
  return ReasonFromMessages(messages.Lines());
}

}  // namespace

bool ProgressiveJpeg(const std::function<bool(std::size_t at, uint8_t (&bytes)[4])>& read) {
  std::size_t at = 2;
  uint8_t b[4];
  while (read(at, b) && b[0] == 0xFF) {
    const uint8_t marker = b[1];
    if (marker == 0xDA)  // start of scan: the frame header came before
      return false;
    if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE)
      return true;
    at += 2 + (b[2] << 8 | b[3]);
  }
  return false;
}

bool EndsWithEndMarker(const uint8_t* p, std::size_t size) {
  for (std::size_t at = size >= kJpegTailBytes ? size - kJpegTailBytes : 0; at + 1 < size; ++at)
    if (p[at] == 0xFF && p[at + 1] == 0xD9)
      return true;
  return false;
}

std::string JpegDamage(const std::vector<std::string>& messages, bool progressive,
                       bool endsWithEndMarker) {
  // libjpeg says "premature end" both where the file ends early and where a marker stands in
  // the middle of the data; only the first loses the end marker.
  if (LinesMention(messages, "premature end") && !endsWithEndMarker) {
    return progressive
               ? "incomplete: the file is truncated, so the picture lacks detail or part of it "
                 "is missing"
               : std::string("incomplete: the file is truncated") + kLowerPartMissing;
  }
  // Extraneous bytes before a marker are common in files from some cameras and cost nothing.
  for (const std::string& line : messages) {
    if ((line.find("Corrupt JPEG data") != std::string::npos &&
         line.find("extraneous bytes") == std::string::npos) ||
        line.find("Premature end") != std::string::npos)
      return "damaged: some of its data is corrupt, so parts of the picture may look wrong";
  }
  return {};
}

std::string ReasonFromMessages(const std::vector<std::string>& messages) {
  // Reads past the end, in the words of libtiff, libjpeg and Qt's buffer.
  for (const char* sign :
       {"premature end", "read error", "seek error", "can not read", "cannot read", "invalid pos",
        "not enough data", "unexpected end", "premature eof", "truncated"}) {
    if (LinesMention(messages, sign))
      return "the file is truncated";
  }
  return "its picture data is damaged";
}

bool ReadAsTga(const QByteArray& format, const QByteArray& tail) {
  return format == "tga" || tail.endsWith(kTgaFooter.mid(8));
}

std::unique_ptr<QImageReader> QtReaderFor(QIODevice& device, const QByteArray& format) {
  // The extension's reader first: some formats (TGA, for one) cannot be told by content.
  // When it cannot read the file, the content decides. The first reader does not look at the
  // content itself: asking every plugin whether it knows the bytes loads all nine of Qt's image
  // plugins and their libraries, 4% of a batch magnification of a BMP picture.
  auto reader = std::make_unique<QImageReader>(&device, format);
  if (!format.isEmpty())
    reader->setAutoDetectImageFormat(false);
  if (!format.isEmpty() && !reader->canRead()) {
    device.seek(0);
    reader = std::make_unique<QImageReader>(&device);
  }
  reader->setAutoTransform(true);
  return reader;
}

// The size that a BMP or GIF file's header states, or an invalid size for other files. Qt's
// readers of these formats refuse sides above 16384 without saying why; read here, the size
// gives the real reason.
QSize StatedSize(const uint8_t* p, std::size_t length) {
  const auto little = [&](std::size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | p[at + static_cast<std::size_t>(i)];
    return value;
  };
  if (length >= 26 && p[0] == 'B' && p[1] == 'M' && little(14, 4) >= 40) {
    // BITMAPINFOHEADER and its successors: signed 32-bit sides, the height negative for
    // pictures stored top-down.
    const auto width = static_cast<int32_t>(little(18, 4));
    const auto height = static_cast<int32_t>(little(22, 4));
    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    if (width > 0 && rows > 0 && rows <= std::numeric_limits<int>::max())
      return {width, static_cast<int>(rows)};
  }
  if (length >= 10 && std::memcmp(p, "GIF8", 4) == 0) {
    // The logical screen, which the picture is drawn on.
    const auto width = static_cast<int>(little(6, 2));
    const auto height = static_cast<int>(little(8, 2));
    if (width > 0 && height > 0)
      return {width, height};
  }
  return {};
}

DecodedPicture ReadWithQt(const QByteArray& bytes, const QByteArray& format) {
  LibraryMessages messages;
  QBuffer buffer;
  buffer.setData(bytes);
  if (ReadAsTga(format, bytes)) {
    QByteArray tga = bytes;
    if (std::string refusal = TgaForQt(tga); !refusal.empty())
      return DecodedPicture::Failure(refusal);
    buffer.setData(tga);
  }
  if (!buffer.open(QIODevice::ReadOnly))
    return DecodedPicture::Failure("the file cannot be read");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const auto length = static_cast<std::size_t>(bytes.size());
  if (bytes.startsWith("icns")) {
    if (std::string refusal = IcnsRefusal(p, length); !refusal.empty())
      return DecodedPicture::Failure(refusal);
  }
  const std::unique_ptr<QImageReader> readerFor = QtReaderFor(buffer, format);
  QImageReader& reader = *readerFor;
  const QSize stated = StatedSize(p, length);
  const QSize size = stated.isValid() ? stated : reader.size();
  if (size.isValid()) {
    if (std::string refusal = SizeRefusal(size.width(), size.height()); !refusal.empty())
      return DecodedPicture::Failure(refusal);
  }
  if (bytes.startsWith("BM")) {
    if (std::string refusal = BmpRefusal(p, length); !refusal.empty())
      return DecodedPicture::Failure(refusal);
  }
  // Qt keeps the limit for the whole process; set it once, so that loads on several threads
  // (the batch tool's workers) do not race on it.
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kReaderAllocationLimitMB); });
  DecodedPicture decoded;
  decoded.image = reader.read();
  if (decoded.image.isNull())
    return DecodedPicture::Failure(FailureReason(reader, messages));

  const auto fourBytesAt = [&](std::size_t at, uint8_t(&four)[4]) {
    if (at + 4 > length)
      return false;
    std::memcpy(four, p + at, 4);
    return true;
  };
  if (bytes.startsWith("\xFF\xD8"))
    decoded.damage =
        JpegDamage(messages.Lines(), ProgressiveJpeg(fourBytesAt), EndsWithEndMarker(p, length));
  else if (bytes.startsWith("BM"))
    decoded.damage = BmpDamage(p, length);
  else if (bytes.startsWith("GIF8"))
    decoded.damage = GifDamage(p, length);
  return decoded;
}
