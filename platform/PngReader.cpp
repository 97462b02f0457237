// PNG through libpng, with its messages kept in hand rather than printed.
//
// Every colour type and depth comes out as RGBA, 8 or 16 bits per sample: palettes and grey
// expanded, a transparent colour (tRNS) turned into alpha at the picture's own depth. Rows are
// read one at a time, so a file that breaks off still gives the rows before the break; an
// interlaced one gives its coarse passes, each pixel spread over the block it stands for.
//
// libpng reports errors by a long jump back to the setjmp of the function that called it. The
// functions holding a setjmp keep no objects with destructors, so the jump skips none.
#include <png.h>

#include <QSysInfo>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/PictureReaders.h"
#include "platform/PngCommon.h"

namespace {

struct PngInput {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t at = 0;
  std::size_t allocationLimit = 0;  // the largest block libpng may have (see Allocate)
  bool ranOut = false;              // the file ended where more was needed
  char error[160] = {};             // libpng's last error
  uint32_t rowsDone = 0;            // rows complete in the pass being read
  int passesDone = 0;               // passes complete, of an interlaced picture
  bool pixelsDone = false;          // every row of every pass read
};

void ReadBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (in->size - in->at < length) {
    in->ranOut = true;
    png_error(png, "the file ends early");
  }
  std::memcpy(out, in->data + in->at, length);
  in->at += length;
}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(in->error, sizeof in->error, "%s", message);
  png_longjmp(png, 1);
}

// libpng takes a buffer of the length that an ancillary chunk claims before it reads the chunk,
// and only warns when the length is beyond its limit: a file of a few hundred bytes could make
// it take gigabytes. No block it needs is larger than the file (a chunk's data), its limit on
// decompressed chunks, or its rows (set once the header is read); larger requests fail, and
// libpng then skips the chunk or stops as at any other error.
png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  auto* in = static_cast<PngInput*>(png_get_mem_ptr(png));
  if (size > in->allocationLimit) {
    // A chunk that claims more than the rest of the file: the file ends before it does.
    if (size > in->size - in->at)
      in->ranOut = true;
    return nullptr;
  }
  return std::malloc(size);
}

}  // namespace

void PngFree(png_structp, png_voidp block) {
  std::free(block);
}

void PngOnWarning(png_structp, png_const_charp) {}

bool ReadPngHeader(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  png_read_info(png, info);
  return true;
}

bool PreparePngRows(png_structp png, png_infop info, int* passes) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  const int colour = png_get_color_type(png, info);
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, a tRNS colour to alpha
  png_set_gray_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xFFFF, PNG_FILLER_AFTER);
  if (png_get_bit_depth(png, info) == 16 && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
    png_set_swap(png);
  *passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return true;
}

namespace {

bool ReadRows(png_structp png, png_infop info, PngInput& in, png_bytep* rows, uint32_t height,
              int passes) {
  if (setjmp(png_jmpbuf(png)))
    return false;
  for (int pass = 0; pass < passes; ++pass) {
    // As the "display" row, so that the pixels of a coarse pass fill their blocks.
    for (in.rowsDone = 0; in.rowsDone < height; ++in.rowsDone)
      png_read_row(png, nullptr, rows[in.rowsDone]);
    in.passesDone = pass + 1;
  }
  in.pixelsDone = true;
  png_read_end(png, info);  // chunks after the pixels, such as eXIf
  return true;
}

}  // namespace

QColorSpace PngColorSpace(png_structp png, png_infop info) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && length > 0) {
    return ColorSpaceFromIcc(
        QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(length)));
  }
  int intent = 0;
  if (png_get_sRGB(png, info, &intent) != 0)
    return {};
  double fileGamma = 0;
  if (png_get_gAMA(png, info, &fileGamma) == 0 || !(fileGamma > 0.01 && fileGamma < 10))
    return {};
  const auto gamma = static_cast<float>(1 / fileGamma);
  double wx = 0, wy = 0, rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0;
  if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) != 0) {
    QColorSpace space(QPointF(wx, wy), QPointF(rx, ry), QPointF(gx, gy), QPointF(bx, by),
                      QColorSpace::TransferFunction::Gamma, gamma);
    if (space.isValid())
      return space;
  }
  return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, gamma);
}

namespace {

struct PngReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadStruct() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

}  // namespace

DecodedPicture ReadPng(const QByteArray& bytes) {
  PngInput in;
  in.data = reinterpret_cast<const uint8_t*>(bytes.constData());
  in.size = static_cast<std::size_t>(bytes.size());
  in.allocationLimit = std::max(kChunkLimit, in.size);
  PngReadStruct s;
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &in, OnError, PngOnWarning, &in, Allocate,
                                   PngFree);
  if (s.png != nullptr)
    s.info = png_create_info_struct(s.png);
  if (s.png == nullptr || s.info == nullptr)
    return DecodedPicture::Failure("there is not enough memory to read it");
  png_set_read_fn(s.png, &in, ReadBytes);
  // Pixel data is taken in small pieces, so that a file cut inside its one large data chunk
  // still gives the rows before the cut.
  png_set_compression_buffer_size(s.png, 1024);
  // The area limit below is the one that counts; libpng's own per-side limit would refuse
  // long thin pictures that it allows.
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);

  if (!ReadPngHeader(s.png, s.info)) {
    return DecodedPicture::Failure(in.ranOut ? "the file is truncated before its picture begins"
                                             : "its header is damaged");
  }
  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  if (std::string refusal = SizeRefusal(width, height); !refusal.empty())
    return DecodedPicture::Failure(refusal);
  // Room for libpng's row buffers: up to 8 bytes a pixel, with some to spare.
  in.allocationLimit = std::max<std::size_t>(in.allocationLimit, std::size_t{width} * 16 + 4096);
  const bool deep = png_get_bit_depth(s.png, s.info) == 16;
  const bool interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;

  int passes = 1;
  if (!PreparePngRows(s.png, s.info, &passes))
    return DecodedPicture::Failure("its header is damaged");
  // Straight (not premultiplied) alpha, as PNG stores it.
  QImage image(static_cast<int>(width), static_cast<int>(height),
               deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
  if (image.isNull())
    return DecodedPicture::Failure(NoMemoryFor(width, height));
  if (png_get_rowbytes(s.png, s.info) != static_cast<std::size_t>(width) * (deep ? 8 : 4))
    return DecodedPicture::Failure("its pixel layout is not one that can be read");
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = image.scanLine(static_cast<int>(y));

  DecodedPicture decoded;
  if (!ReadRows(s.png, s.info, in, rows.data(), height, passes) && !in.pixelsDone) {
    // Rows below those read (in the first pass: no row has anything yet) are left transparent,
    // which the viewer shows as its white background.
    const bool someRows = in.passesDone > 0 || in.rowsDone > 0;
    if (!someRows) {
      return DecodedPicture::Failure(in.ranOut ? "the file is truncated before any of its pixels"
                                               : "its pixel data is damaged");
    }
    if (in.passesDone == 0) {
      for (uint32_t y = in.rowsDone; y < height; ++y)
        std::memset(rows[y], 0, image.bytesPerLine());
    }
    if (!in.ranOut)
      decoded.damage = "damaged: its pixel data is corrupt";
    else
      decoded.damage = "incomplete: the file is truncated";
    decoded.damage += interlaced && in.passesDone > 0
                          ? ", so the picture lacks detail"
                          : (in.ranOut ? " and" : ", so") +
                                std::string(" the lower part of the picture is missing");
  }
  image.setColorSpace(PngColorSpace(s.png, s.info));

  png_uint_32 exifLength = 0;
  png_bytep exif = nullptr;
  int orientation = 1;
  if (png_get_eXIf_1(s.png, s.info, &exifLength, &exif) != 0)
    orientation = ExifOrientation(exif, exifLength);
  decoded.image = Oriented(image, orientation);
  if (decoded.image.isNull())
    return DecodedPicture::Failure(NoMemoryFor(width, height));
  return decoded;
}
