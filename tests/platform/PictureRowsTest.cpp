// Pictures read in bands: every band of rows is what LoadPicture's bitmap holds in those rows,
// byte for byte, with its damage sentence and its errors; pictures that cannot be read so are
// left to LoadPicture; a reader holds a few rows, whatever the picture's size.
//
// The fixtures are written here through libpng, libjpeg and libtiff, so that every layout the
// readers take is one a test made on purpose.
#include <cstdio>  // jpeglib.h needs it first

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PictureFile.h"
#include "platform/PictureRows.h"
#include "platform/PlatformError.h"
#include "tests/StandardError.h"
#include "tests/platform/AddressSpaceCap.h"
#include "tests/platform/FuzzCorpus.h"
#include "tests/platform/PictureEncoders.h"
#include "tests/platform/TemporaryFiles.h"

// How each fixture is made names only what differs from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Sample c of pixel (x, y), 16 bits: smooth gradients under noise, so that every codec has
// edges, flat parts and texture to keep.
uint16_t Sample(int x, int y, int c) {
  // Unsigned arithmetic wraps by definition, so the same x, y and c give the same sample on each
  // run. WriteTiff relies on this, as it fills rows or tiles in different orders.
  uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
               static_cast<uint32_t>(c) * 83492791u;
  h = (h ^ (h >> 13)) * 0x5bd1e995u;
  // The sum is cut to 16 bits on return, so the gradient wraps and leaves a hard edge. Along row 0
  // of channel 0, x = 72 gives 64800 and x = 73 gives 65700, which wraps to 164, before noise.
  const uint32_t gradient = static_cast<uint32_t>(x * 900 + y * 500 + c * 20000);
  // The shift keeps the top 12 bits of the hash, so the noise lies between 0 and 4095, at most a
  // sixteenth of the full range.
  return static_cast<uint16_t>(gradient + (h >> 20));
}

// The high byte is also what the PNG and TIFF writers store at 8 bits, so an 8-bit and a 16-bit
// fixture of one size show the same pattern. The noise shrinks to at most 15 levels.
uint8_t Sample8(int x, int y, int c) {
  return static_cast<uint8_t>(Sample(x, y, c) >> 8);
}

// This is an RGB profile, and the tests also embed it in a grey JPEG, where the profile's colour
// space does not match the picture's.
QByteArray AdobeRgbProfile() {
  return QColorSpace(QColorSpace::AdobeRgb).iccProfile();
}

// Tests fill this with designated initialisers, which C++ wants in declaration order, so moving a
// field breaks the calls that name it.
struct PngMaking {
  int colour = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  double gamma = 0;  // a gAMA chunk when positive
  QByteArray icc;
  bool transparentColour = false;
  int orientation = 1;  // an eXIf chunk after the pixels when not 1
};

// libpng calls this many times for one picture, with pieces of any length, so it must append. The
// target is the QByteArray given to png_set_write_fn, which has to outlive the png struct.
void AppendToBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<QByteArray*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
}

// The order of calls matters: what is set before png_write_info lands ahead of the pixels, and
// what is set after it is written by png_write_end, behind them.
QByteArray WritePng(int width, int height, const PngMaking& making) {
  QByteArray bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, AppendToBytes, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               making.depth, making.colour,
               making.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The pixel loop writes the high byte of a sample as the palette index, which can be any value
  // from 0 to 255, so all 256 entries are filled.
  std::vector<png_color> palette(256);
  if (making.colour == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i)
      palette[static_cast<std::size_t>(i)] = {Sample8(i, 0, 0), Sample8(i, 1, 1), Sample8(i, 2, 2)};
    png_set_PLTE(png, info, palette.data(), 256);
  }
  if (making.gamma > 0)
    png_set_gAMA(png, info, making.gamma);
  if (!making.icc.isEmpty())
    png_set_iCCP(png, info, "profile", 0, reinterpret_cast<png_const_bytep>(making.icc.constData()),
                 static_cast<png_uint_32>(making.icc.size()));
  // The colour is all zeros, so the tRNS chunk declares exactly black as transparent. That alone
  // gives an RGB picture transparency without an alpha channel.
  if (making.transparentColour) {
    png_color_16 colour{};
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  png_write_info(png, info);
  // libpng derives this from the colour type: 1 for grey and palette, 3 for RGB, 4 for RGB with
  // alpha. The alpha of a fixture is therefore patterned like any other channel.
  const int channels = png_get_channels(png, info);
  // Only depths 8 and 16 work here. A depth below 8 would give 0 bytes per sample and an empty
  // row.
  const int bytesPerSample = making.depth / 8;
  std::vector<uint8_t> row(static_cast<std::size_t>(width * channels * bytesPerSample));
  // This returns 7 for Adam7 and 1 otherwise. In each pass libpng wants all rows at full width and
  // picks out the pixels of that pass itself, so the loops below need no interlacing logic.
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
          uint8_t* at = row.data() + (x * channels + c) * bytesPerSample;
          const uint16_t v = Sample(x, y, c);
          // PNG stores 16-bit samples with the high byte first, whatever the machine: 0x1234
          // becomes 0x12, 0x34.
          if (bytesPerSample == 2) {
            at[0] = static_cast<uint8_t>(v >> 8);
            at[1] = static_cast<uint8_t>(v);
          } else {
            at[0] = static_cast<uint8_t>(v >> 8);
          }
        }
      }
      png_write_row(png, row.data());
    }
  }
  // Set only now, the eXIf chunk follows the image data. A reader going from front to back would
  // learn of the turn only after the last row, too late for bands.
  if (making.orientation != 1) {
    const QByteArray exif = ExifWithOrientation(making.orientation);
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                   reinterpret_cast<png_bytep>(const_cast<char*>(exif.constData())));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// As with PngMaking, designated initialisers tie callers to the order of these fields.
struct JpegMaking {
  int components = 3;
  // Only the first component gets these factors; the others keep libjpeg's default of 1 x 1. The
  // grey fixtures pass 1 x 1 themselves.
  int h = 2, v = 2;  // the luma's sampling factors: 2 x 2 is 4:2:0, 2 x 1 4:2:2, 1 x 1 4:4:4
  bool progressive = false;
  int restartInterval = 0;  // in MCUs
  QByteArray icc;
  int orientation = 1;
};

QByteArray WriteJpeg(int width, int height, const JpegMaking& making) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  // With a null buffer and size 0, jpeg_mem_dest allocates the memory itself and enlarges it as
  // needed. The pointer and size are final only after jpeg_finish_compress.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = making.components;
  cinfo.in_color_space = making.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that must be set first. They also reset sampling,
  // restarts and scan script, so each override has to come after this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 85, TRUE);
  cinfo.comp_info[0].h_samp_factor = making.h;
  cinfo.comp_info[0].v_samp_factor = making.v;
  cinfo.restart_interval = static_cast<unsigned>(making.restartInterval);
  if (making.progressive)
    jpeg_simple_progression(&cinfo);
  // Extra markers may only be written between this call and the first scanline, which is why the
  // Exif and ICC blocks stand here.
  jpeg_start_compress(&cinfo, TRUE);
  if (making.orientation != 1) {
    // The length 6 is given because the prefix ends in two zero bytes, which a plain C string
    // would lose.
    const QByteArray exif = QByteArray("Exif\0\0", 6) + ExifWithOrientation(making.orientation);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.constData()),
                      static_cast<unsigned>(exif.size()));
  }
  // libjpeg splits the profile over several APP2 markers if it is too long for one.
  if (!making.icc.isEmpty())
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(making.icc.constData()),
                           static_cast<unsigned>(making.icc.size()));
  std::vector<uint8_t> row(static_cast<std::size_t>(width * making.components));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < making.components; ++c)
        row[static_cast<std::size_t>(x * making.components + c)] = Sample8(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The bytes are copied before the buffer is freed. jpeg_destroy_compress does not release this
  // buffer, as it belongs to the caller.
  QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
  std::free(buffer);
  return bytes;
}

// Field order matters to callers here too. The TIFF format wants tile sides that are multiples of
// 16, and the tests use 16 and 32.
struct TiffMaking {
  int photometric = PHOTOMETRIC_RGB;
  int bits = 8;
  int samples = 3;
  int compression = COMPRESSION_NONE;
  int tile = 0;  // tiles of tile x tile when positive, else strips
  int rowsPerStrip = 16;
  QByteArray icc;
  bool alpha = false;  // one more sample, unassociated alpha
  int orientation = ORIENTATION_TOPLEFT;
};

// It returns void because the ASSERT macros need that. A failed ASSERT leaves only this function:
// the caller still gets its path, and the test is marked as failed.
void WriteTiff(const std::string& path, int width, int height, const TiffMaking& making) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  const int samples = making.samples + (making.alpha ? 1 : 0);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, making.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, making.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, making.compression);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, making.orientation);
  if (making.alpha) {
    // libtiff takes the extra samples as a count and a pointer to 16-bit values, hence the named
    // variable.
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // TIFFSetField is variadic, so nothing converts its arguments. The cast gives the count the
  // 32-bit width that libtiff reads for this tag.
  if (!making.icc.isEmpty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(making.icc.size()),
                 making.icc.constData());
  std::vector<uint16_t> map(256 * 3);
  // The map is three tables of 256 entries in a row, red, green and blue, with 16 bits each. Index
  // 300 is entry 44 of the green table: 300 / 256 = 1 and 300 % 256 = 44.
  if (making.photometric == PHOTOMETRIC_PALETTE) {
    for (int i = 0; i < 256 * 3; ++i)
      map[static_cast<std::size_t>(i)] = Sample(i % 256, i / 256, 3);
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  }
  // For a bilevel picture this is 0, and so is pixelBytes below. The bilevel branch uses neither
  // of them, nor the pixel function.
  const int bytesPerSample = making.bits / 8;
  // Writes one pixel of interleaved samples. At 16 bits they go in the machine's own byte order,
  // as libtiff expects from its callers, unlike the fixed order WritePng has to use.
  const auto pixel = [&](uint8_t* at, int x, int y) {
    for (int c = 0; c < samples; ++c) {
      // Alpha is the last sample and is constant: 0x8000 at 16 bits, 0x80 at 8 bits. This is about
      // half opaque, so it cannot pass for an opaque picture.
      const uint16_t v = making.alpha && c == samples - 1 ? 0x8000 : Sample(x, y, c);
      if (bytesPerSample == 2)
        std::memcpy(at + c * 2, &v, 2);
      else
        at[c] = static_cast<uint8_t>(v >> 8);
    }
  };
  const std::size_t pixelBytes = static_cast<std::size_t>(samples * bytesPerSample);
  if (making.bits == 1) {  // bilevel, in strips: a checkerboard of bytes
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, making.rowsPerStrip);
    // Rows are padded to whole bytes: 20 pixels take (20 + 7) / 8 = 3 bytes, with 4 bits unused.
    std::vector<uint8_t> row(static_cast<std::size_t>(width + 7) / 8);
    for (int y = 0; y < height; ++y) {
      std::fill(row.begin(), row.end(), y % 2 == 0 ? 0xAA : 0x55);
      ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
  } else if (making.tile > 0) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, making.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, making.tile);
    std::vector<uint8_t> tile(pixelBytes * static_cast<std::size_t>(making.tile * making.tile));
    // Tiles at the right and bottom edges are written whole. At 67 x 129 with tiles of 16 there
    // are 5 across and 9 down; the fifth covers columns 64 to 79, of which only 64 to 66 belong to
    // the picture. The padding holds the pattern rather than zeros, so a reader that failed to
    // crop would show it.
    for (int ty = 0; ty < height; ty += making.tile) {
      for (int tx = 0; tx < width; tx += making.tile) {
        for (int y = 0; y < making.tile; ++y)
          for (int x = 0; x < making.tile; ++x)
            pixel(tile.data() + pixelBytes * static_cast<std::size_t>(y * making.tile + x), tx + x,
                  ty + y);
        // Unlike TIFFWriteScanline, which returns 1 on success, this returns the number of bytes
        // written, or -1 on failure.
        ASSERT_GE(TIFFWriteTile(tiff, tile.data(), static_cast<uint32_t>(tx),
                                static_cast<uint32_t>(ty), 0, 0),
                  0);
      }
    }
  } else {
    // The strip height need not divide the picture's. With 16 rows per strip, 129 rows make 9
    // strips, the last of a single row.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, making.rowsPerStrip);
    std::vector<uint8_t> row(pixelBytes * static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        pixel(row.data() + pixelBytes * static_cast<std::size_t>(x), x, y);
      ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0), 1);
    }
  }
  // Closing flushes the last strip and writes the directory, which comes after the pixel data. A
  // copy cut in half thus loses its directory, and with it any way to find the pixels.
  TIFFClose(tiff);
}

// A function that returns a value cannot use ASSERT, so a file that does not open marks the test
// as failed and yields no bytes.
QByteArray FileBytes(const std::string& path) {
  QFile file(QString::fromStdString(path));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

// PNG and JPEG fixtures are encoded in memory and then stored with Write, while libtiff writes its
// file itself. Each helper returns the path and adds its own extension, so one name can serve all
// three formats.
class PictureRowsTest : public FilesInTemporaryFolder {
 protected:
  std::string Png(const std::string& name, int width, int height, const PngMaking& making = {}) {
    return Write(name + ".png", WritePng(width, height, making));
  }
  std::string Jpeg(const std::string& name, int width, int height, const JpegMaking& making = {}) {
    return Write(name + ".jpg", WriteJpeg(width, height, making));
  }
  // The path lies in dir_ like the others, but WriteTiff creates the file.
  std::string Tiff(const std::string& name, int width, int height, const TiffMaking& making = {}) {
    const std::string path = dir_.filePath(QString::fromStdString(name + ".tif")).toStdString();
    WriteTiff(path, width, height, making);
    return path;
  }
  // A copy of the file at path that ends after the given share of its bytes.
  std::string Cut(const std::string& path, double share) {
    // The copy gets a prefix and keeps the extension, so the sound original stays available for
    // other cases.
    const QByteArray bytes = FileBytes(path);
    return Write("cut-" + QFileInfo(QString::fromStdString(path)).fileName().toStdString(),
                 bytes.left(static_cast<qsizetype>(bytes.size() * share)));
  }
  // A copy of the file at path with the byte at the given share of it inverted.
  std::string Corrupt(const std::string& path, double share) {
    QByteArray bytes = FileBytes(path);
    // The share must be below 1, or the index would lie past the last byte.
    const auto at = static_cast<qsizetype>(bytes.size() * share);
    // Inverting flips all eight bits, so the byte is sure to change whatever it was.
    bytes[at] = static_cast<char>(~bytes[at]);
    return Write("corrupt-" + QFileInfo(QString::fromStdString(path)).fileName().toStdString(),
                 bytes);
  }
};

// Reads path in bands of bandRows rows and compares every row, the damage sentence and the
// error with LoadPicture's.
void ExpectRowsOfLoadPicture(const std::string& path, int32_t bandRows) {
  SCOPED_TRACE(path + " in bands of " + std::to_string(bandRows));
  std::string damage;
  std::string loadError;
  Bitmap expected;
  // A failure here is a result, not a test error: its message is kept, to be compared with the one
  // from reading in bands.
  try {
    expected = LoadPicture(path, damage);
  } catch (const PlatformError& error) {
    loadError = error.what();
  }
  std::string readError;
  std::unique_ptr<PictureRows> rows;
  std::vector<uint8_t> got;
  std::ptrdiff_t stride = 0;
  // Opening and reading share one try block, so an error counts the same whether it shows at once
  // or in a later band. A null reader fails the test, so only pictures that can be read in bands
  // belong here.
  try {
    rows = OpenPictureRows(path);
    ASSERT_NE(rows, nullptr);
    // Rows further apart than they are long, to see that the stride is kept.
    stride = std::ptrdiff_t{rows->Width()} * 4 + 12;
    // The fill marks bytes that no Read has touched, both in the gaps between rows and in rows
    // left unwritten. A width of 67 gives a stride of 67 * 4 + 12 = 280.
    got.assign(static_cast<std::size_t>(stride * rows->Height()), 0xA5);
    while (rows->RowsRead() < rows->Height()) {
      // Read throws when asked for more rows than are left, so the last band is shortened. With
      // 129 rows in bands of 64 the calls ask for 64, 64 and 1.
      const int32_t n = std::min(bandRows, rows->Height() - rows->RowsRead());
      rows->Read(got.data() + stride * rows->RowsRead(), stride, n);
    }
  } catch (const PlatformError& error) {
    readError = error.what();
  }
  // The messages are compared before returning, so a failure on one side only is reported here as
  // a text against an empty string.
  EXPECT_EQ(readError, loadError);
  if (!loadError.empty() || !readError.empty())
    return;
  ASSERT_EQ(rows->Width(), expected.Width());
  ASSERT_EQ(rows->Height(), expected.Height());
  for (int32_t y = 0; y < expected.Height(); ++y) {
    const uint8_t* want = expected.ScanLine(y);
    const uint8_t* have = got.data() + stride * y;
    if (std::memcmp(want, have, static_cast<std::size_t>(expected.Width()) * 4) != 0) {
      int32_t x = 0;
      // The loop needs no bound, because memcmp has just shown that some pixel of this row
      // differs.
      while (std::memcmp(want + 4 * x, have + 4 * x, 4) == 0)
        ++x;
      ADD_FAILURE() << "row " << y << " differs from pixel " << x;
      // One differing row is enough; a wrong conversion would otherwise report nearly every row.
      return;
    }
    // The first byte of the gap must still hold the fill, which shows that the row was not written
    // too long.
    EXPECT_EQ(have[std::ptrdiff_t{expected.Width()} * 4], 0xA5) << "row " << y << " overran";
  }
  // This is compared only after the last row, since damage may lie anywhere in the file.
  EXPECT_EQ(rows->Damage(), damage);
  const std::optional<PictureDimensions> size = PictureSizeFromHeader(path);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, expected.Width());
  EXPECT_EQ(size->height, expected.Height());
}

TEST_F(PictureRowsTest, BandsHoldLoadPicturesRowsByteForByte) {
  // Neither side is a multiple of 8, so JPEG blocks, tiles and strips all end in partial ones: 67
  // = 4 * 16 + 3 and 129 = 8 * 16 + 1. Bands of 7 also start and end inside blocks and strips.
  const int w = 67, h = 129;
  std::vector<std::string> paths = {
      Png("rgb8", w, h),
      Png("rgb16-icc", w, h, {.colour = PNG_COLOR_TYPE_RGB, .depth = 16, .icc = AdobeRgbProfile()}),
      Png("grey8-gamma", w, h, {.colour = PNG_COLOR_TYPE_GRAY, .gamma = 0.7}),
      Png("grey16", w, h, {.colour = PNG_COLOR_TYPE_GRAY, .depth = 16}),
      Png("palette", w, h, {.colour = PNG_COLOR_TYPE_PALETTE}),
      Png("rgb8-gamma", w, h, {.gamma = 0.5}),
      Jpeg("420", w, h),
      Jpeg("422", w, h, {.h = 2, .v = 1}),
      Jpeg("444", w, h, {.h = 1, .v = 1}),
      Jpeg("grey", w, h, {.components = 1, .h = 1, .v = 1}),
      Jpeg("progressive", w, h, {.progressive = true}),
      Jpeg("restarts", w, h, {.restartInterval = 2}),
      Jpeg("icc", w, h, {.icc = AdobeRgbProfile()}),
      Jpeg("grey-icc", w, h, {.components = 1, .h = 1, .v = 1, .icc = AdobeRgbProfile()}),
      Tiff("rgb8-strips", w, h),
      Tiff("rgb8-tiles-lzw", w, h, {.compression = COMPRESSION_LZW, .tile = 16}),
      Tiff("rgb8-icc", w, h, {.compression = COMPRESSION_ADOBE_DEFLATE, .icc = AdobeRgbProfile()}),
      Tiff("grey8-deflate", w, h,
           {.photometric = PHOTOMETRIC_MINISBLACK,
            .samples = 1,
            .compression = COMPRESSION_ADOBE_DEFLATE}),
      Tiff("grey8-tiles", w, h, {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 1, .tile = 32}),
      Tiff("white8", w, h, {.photometric = PHOTOMETRIC_MINISWHITE, .samples = 1}),
      Tiff("palette", w, h,
           {.photometric = PHOTOMETRIC_PALETTE, .samples = 1, .compression = COMPRESSION_LZW}),
      Tiff("grey16", w, h, {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 1}),
      Tiff("rgb16-tiles", w, h, {.bits = 16, .compression = COMPRESSION_ADOBE_DEFLATE, .tile = 32}),
  };
  // One pixel, one column and one row are the sizes where rounding up to blocks or strips matters
  // most. Strips of 7 rows divide none of these heights.
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 1000}, {1000, 1}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    paths.push_back(Png("png-" + size, width, height));
    paths.push_back(Jpeg("jpeg-" + size, width, height));
    paths.push_back(Tiff("tiff-" + size, width, height, {.rowsPerStrip = 7}));
  }
  // Damaged files: cut short, and with a byte of the pixel data changed.
  const std::string bigPng = Png("big", 300, 200);
  const std::string bigJpeg = Jpeg("big", 300, 200);
  const std::string bigProgressive = Jpeg("big-progressive", 300, 200, {.progressive = true});
  const std::string bigTiff = Tiff("big", 300, 200, {.compression = COMPRESSION_LZW});
  // From this index on, the order is fixed: 0 to 3 are the cut PNG, JPEG, progressive JPEG and
  // TIFF, 4 to 6 the corrupt PNG, JPEG and TIFF, and last the PNG without pixels. The checks below
  // count on it.
  const std::size_t firstDamaged = paths.size();
  for (const std::string& path : {bigPng, bigJpeg, bigProgressive, bigTiff})
    paths.push_back(Cut(path, 0.5));
  paths.push_back(Corrupt(bigPng, 0.5));
  paths.push_back(Corrupt(bigJpeg, 0.5));
  paths.push_back(Corrupt(bigTiff, 0.5));
  // The signature takes 8 bytes, IHDR 25 and the start of IDAT 8, so 60 bytes leave 19 of
  // compressed data.
  paths.push_back(Write("no-pixels.png", FileBytes(bigPng).left(60)));  // inside the first IDAT
  // The cut files and the corrupt PNG say so; the cut TIFF and the PNG without pixels do not
  // load at all. (A changed byte of JPEG or LZW data may just change pixels.)
  for (const std::size_t i : {0, 1, 2, 4}) {
    // These checks are on the fixtures themselves: if the damage went unnoticed by LoadPicture,
    // the comparison below would prove little.
    std::string damage;
    LoadPicture(paths[firstDamaged + i], damage);
    EXPECT_NE(damage, "") << paths[firstDamaged + i];
  }
  EXPECT_THROW(LoadPicture(paths[firstDamaged + 3]), PlatformError);
  EXPECT_THROW(LoadPicture(paths.back()), PlatformError);

  // The bands go from single rows to 1 << 30, which ExpectRowsOfLoadPicture cuts down to the whole
  // picture in one call.
  for (const std::string& path : paths)
    for (const int32_t band : {1, 7, 64, 1 << 30})
      ExpectRowsOfLoadPicture(path, band);
}

// The fuzzer's pictures, damaged in every way it found: those that open in bands give
// LoadPicture's rows, damage and errors, and nothing reaches the terminal. (LoadPicture refuses
// pictures above 16384 x 16384 that bands read; those are not compared.)
TEST_F(PictureRowsTest, TheFuzzingCorpusGivesLoadPicturesRows) {
  // Counted so that the test cannot pass by skipping the whole corpus.
  int opened = 0;
  const auto write = [&](const std::string& name, const QByteArray& bytes) {
    return Write(name, bytes);
  };
  ForEachCorpusPicture(write, [&](const QString& seed, const std::string& path) {
    // The work runs inside the capture, so that text a codec library prints to standard error is
    // caught and fails the test for that seed.
    const std::string printed = StandardErrorOf([&] {
      std::unique_ptr<PictureRows> rows;
      try {
        rows = OpenPictureRows(path);
      } catch (const PlatformError&) {
      }
      // Null covers both a picture left to LoadPicture and one whose opening threw; neither is
      // compared here.
      if (rows == nullptr)
        return;
      std::string refusal;
      try {
        LoadPicture(path);
      } catch (const PlatformError& error) {
        refusal = error.what();
      }
      // The size refusal is recognised by this part of its message, so rewording the message in
      // LoadPicture means changing it here too. Other refusals are still compared.
      if (refusal.find("pixels that can be opened") == std::string::npos) {
        ++opened;
        ExpectRowsOfLoadPicture(path, 16);
      }
    });
    EXPECT_EQ(printed, "") << seed.toStdString();
  });
  EXPECT_GT(opened, 5);
}

TEST_F(PictureRowsTest, PicturesThatNeedTheWholeFileAreLeftToLoadPicture) {
  const std::vector<std::string> paths = {
      Png("alpha", 20, 10, {.colour = PNG_COLOR_TYPE_RGB_ALPHA}),
      Png("transparent-colour", 20, 10, {.transparentColour = true}),
      Png("interlaced", 20, 10, {.interlaced = true}),
      Png("turned", 20, 10, {.orientation = 6}),
      Jpeg("turned", 20, 10, {.orientation = 6}),
      Tiff("alpha", 20, 10, {.alpha = true}),
      Tiff("turned", 20, 10, {.orientation = ORIENTATION_BOTRIGHT}),
      Tiff("bilevel", 20, 10, {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 1, .samples = 1}),
      Write("picture.bmp",
            [] {
              // Qt encodes the BMP in memory, and the lambda is called on the spot to give Write
              // its bytes.
              QByteArray bytes;
              QImage image(20, 10, QImage::Format_RGB32);
              image.fill(Qt::red);
              QBuffer buffer(&bytes);
              buffer.open(QIODevice::WriteOnly);
              image.save(&buffer, "BMP");
              return bytes;
            }()),
  };
  for (const std::string& path : paths) {
    // Null and an exception mean different things: null says the picture may be fine but needs
    // LoadPicture, which the next line confirms, while an exception says it cannot be read.
    EXPECT_EQ(OpenPictureRows(path), nullptr) << path;
    EXPECT_NO_THROW(LoadPicture(path)) << path;
  }
  // The size is still told, upright.
  const std::optional<PictureDimensions> turned = PictureSizeFromHeader(paths[4]);
  // Index 4 is the turned JPEG, so new entries in the list must go after it. Orientation 6 is a
  // quarter turn, so the stored 20 x 10 is told as 10 x 20.
  ASSERT_TRUE(turned.has_value());
  EXPECT_EQ(turned->width, 10);
  EXPECT_EQ(turned->height, 20);
  const std::optional<PictureDimensions> bmp = PictureSizeFromHeader(paths.back());
  ASSERT_TRUE(bmp.has_value());
  EXPECT_EQ(bmp->width, 20);
}

TEST_F(PictureRowsTest, FilesThatCannotBeReadFailAsInLoadPicture) {
  QDir(QString::fromStdString(dir_.path().toStdString())).mkdir("folder");
  const QByteArray png = WritePng(20, 10, {});
  const QByteArray jpeg = WriteJpeg(20, 10, {});
  // The short PNG ends after the width in its IHDR. The damaged one has bytes 16 to 24
  // overwritten, which are width, height and depth, and keeps its old checksum. The JPEG stops
  // before its frame header. The TIFF is little-endian and puts its first directory at offset
  // 0x7FFFFFFF, far beyond its 48 bytes.
  const std::vector<std::string> paths = {
      dir_.filePath("missing.png").toStdString(),
      dir_.filePath("folder").toStdString(),
      Write("empty.png", {}),
      Write("broken-header.png", png.left(20)),
      Write("damaged-header.png", png.left(16) + QByteArray(9, '\xFF') + png.mid(25)),
      Write("broken-header.jpg", jpeg.left(60)),
      Write("broken-header.tif", QByteArray("II*\0\xFF\xFF\xFF\x7F", 8) + QByteArray(40, '\0')),
  };
  for (const std::string& path : paths) {
    std::string expected;
    try {
      LoadPicture(path);
    } catch (const PlatformError& error) {
      expected = error.what();
    }
    // Without this check a file that LoadPicture accepts would compare two empty strings and pass.
    ASSERT_FALSE(expected.empty()) << path;
    std::string got;
    try {
      // No row is read, so the error must come from opening. A null result would leave got empty
      // and fail the comparison.
      OpenPictureRows(path);
    } catch (const PlatformError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, expected);
  }
  const std::unique_ptr<PictureRows> rows = OpenPictureRows(Png("sound", 20, 10));
  ASSERT_NE(rows, nullptr);
  // There is room for 11 rows although the picture has 10, so the request for one row too many has
  // a buffer that is large enough and must be refused for its count alone.
  std::vector<uint8_t> out(20 * 4 * 11);
  EXPECT_THROW(rows->Read(out.data(), 80, 0), std::out_of_range);
  EXPECT_THROW(rows->Read(out.data(), 80, 11), std::out_of_range);
  // All 10 rows can still be read, which shows that the refused calls did not move the reader on.
  rows->Read(out.data(), 80, 10);
  EXPECT_THROW(rows->Read(out.data(), 80, 1), std::out_of_range);
}

// A PNG whose header claims width x height grey pixels, with the start of their data only.
QByteArray PngHeaderOnly(uint32_t width, uint32_t height) {
  // A PNG chunk is the data's length, a four-letter type, the data and a checksum. The length
  // counts the data only, while the checksum covers type and data.
  const auto chunk = [](const char* type, const QByteArray& data) {
    QByteArray bytes;
    const auto be32 = [&](uint32_t v) {
      // Numbers go out with the high byte first: 40000 is 0x9C40 and becomes 00 00 9C 40.
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>(v >> shift));
    };
    be32(static_cast<uint32_t>(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    bytes.append(typed);
    // The checksum is right for the claimed size, so the header passes as valid and only its claim
    // is extreme.
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                     static_cast<uInt>(typed.size()))));
    return bytes;
  };
  QByteArray header;
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      header.append(static_cast<char>(v >> shift));
  header.append("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, not interlaced
  // One row at 8 bits is a filter byte followed by a byte for each pixel, hence width + 1.
  std::vector<Bytef> row(width + 1, 0);
  // compressBound gives the largest size the result can take; compress then replaces it with the
  // size actually used.
  uLongf size = compressBound(static_cast<uLong>(row.size()));
  QByteArray data(static_cast<qsizetype>(size), '\0');
  compress(reinterpret_cast<Bytef*>(data.data()), &size, row.data(),
           static_cast<uLong>(row.size()));
  // Half of one row's compressed data follows the header, and no IEND, so the file stays tiny
  // whatever size it claims.
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", data.left(static_cast<qsizetype>(size) / 2));
}

TEST_F(PictureRowsTest, HugeClaimedSizesOpenWithoutTheirMemory) {
  QByteArray jpeg = WriteJpeg(16, 16, {});
  const qsizetype frame = jpeg.indexOf("\xFF\xC0");
  // indexOf returns -1 when the marker is absent, and the edits below would then hit the wrong
  // bytes.
  ASSERT_GT(frame, 0);
  // Behind the two marker bytes come a two-byte length and a one-byte precision, so height is at 5
  // and width at 7. 0xFFDC is 65500.
  for (int i : {5, 7})  // height, then width, 65500 each: libjpeg's largest
    jpeg[frame + i] = '\xFF', jpeg[frame + i + 1] = '\xDC';
  // The same claim, progressive: its coefficients alone would be 12 GB.
  QByteArray progressive = WriteJpeg(16, 16, {.progressive = true});
  const qsizetype progressiveFrame = progressive.indexOf("\xFF\xC2");
  ASSERT_GT(progressiveFrame, 0);
  for (int i : {5, 7})
    progressive[progressiveFrame + i] = '\xFF', progressive[progressiveFrame + i + 1] = '\xDC';
  const std::string hugePng = Write("huge.png", PngHeaderOnly(40000, 30000));
  const std::string hugeJpeg = Write("huge.jpg", jpeg);
  // A TIFF with its first row only (the others' strips are empty).
  const std::string hugeTiff = dir_.filePath("huge.tif").toStdString();
  {
    // The block closes the file before anything opens it for reading.
    TIFF* tiff = TIFFOpen(hugeTiff.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 40000);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 30000);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // One row per strip gives 30000 strips, of which the single write below fills the first.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
    std::vector<uint8_t> row(40000 * 3, 0x80);
    TIFFWriteScanline(tiff, row.data(), 0, 0);
    TIFFClose(tiff);
  }
  // The readers' libraries loaded, before the cap.
  OpenPictureRows(Jpeg("warm", 8, 8));
  OpenPictureRows(Tiff("warm", 8, 8));

  struct Case {
    std::string path;
    int32_t width, height;
  };
  for (const Case& c :
       {Case{hugePng, 40000, 30000}, Case{hugeJpeg, 65500, 65500}, Case{hugeTiff, 40000, 30000}}) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<PictureRows> rows;
    std::optional<PictureDimensions> size;
    {
      // The cap of 64 MiB lasts only for this block, so the assertions run without it. As 32-bit
      // pixels, 40000 x 30000 would take 4.8 GB. Where the platform cannot cap, the optional stays
      // empty and only the sizes are tested.
      std::optional<AddressSpaceCap> cap;
      if (kAddressSpaceCanBeCapped)
        cap.emplace(uint64_t{64} << 20);
      rows = OpenPictureRows(c.path);
      size = PictureSizeFromHeader(c.path);
    }
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->Width(), c.width);
    EXPECT_EQ(rows->Height(), c.height);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
  const std::string hugeProgressive = Write("huge-progressive.jpg", progressive);
  // Null rather than an exception: opening leaves the picture to LoadPicture, and it is
  // LoadPicture that then refuses it.
  EXPECT_EQ(OpenPictureRows(hugeProgressive), nullptr);
  EXPECT_THROW(LoadPicture(hugeProgressive), PlatformError);
}

TEST_F(PictureRowsTest, ALargePictureIsReadInBandsUnderASmallCap) {
  // 8192 x 8192 grey noise: 256 MB as a bitmap, a file of 64 MB (noise does not compress), so
  // that neither the picture nor the file fits under the cap.
  constexpr int kSide = 8192;
  // The pixels can be computed again from x and y, so the check below needs no copy of the
  // picture, which would not fit under the cap.
  const auto value = [](int x, int y) {
    uint32_t h = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    h ^= h >> 15;
    // The multiplication comes before the shift, so this takes the top 8 bits of the product.
    return static_cast<uint8_t>(h * 2246822519u >> 24);
  };
  const std::string path = dir_.filePath("large.png").toStdString();
  {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    // Noise does not get smaller at higher levels, which would only take longer over 64 million
    // pixels.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x)
        row[static_cast<std::size_t>(x)] = value(x, y);
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
  }
  // 8192 is 128 * 64, so the loop below can ask for full bands without ever running past the last
  // row. The buffer is 8192 * 4 * 64 bytes, 2 MiB.
  constexpr int32_t kBand = 64;
  std::vector<uint8_t> band(std::size_t{kSide} * 4 * kBand);
  // A first band before the cap, so that what the conversions set up once is in place.
  OpenPictureRows(path)->Read(band.data(), kSide * 4, kBand);

  // Bands are read once and in order, so the check starts with a fresh reader. It is opened before
  // the cap, which then covers the reading alone.
  const std::unique_ptr<PictureRows> rows = OpenPictureRows(path);
  ASSERT_NE(rows, nullptr);
  bool same = true;
  {
    // The reader outlives this block but the cap does not, so the final checks run without it.
    std::optional<AddressSpaceCap> cap;
    if (kAddressSpaceCanBeCapped)
      cap.emplace(uint64_t{48} << 20);
    while (rows->RowsRead() < kSide && same) {
      // Taken before Read, which moves RowsRead on; the pixel check needs the band's first row.
      const int32_t top = rows->RowsRead();
      rows->Read(band.data(), kSide * 4, kBand);
      for (int32_t y = 0; y < kBand && same; ++y) {
        for (int x = 0; x < kSide && same; ++x) {
          const uint8_t* p =
              band.data() + (static_cast<std::size_t>(y) * kSide + static_cast<std::size_t>(x)) * 4;
          const uint8_t v = value(x, top + y);
          // Grey is expanded to three equal colour bytes and an opaque fourth one, so the order of
          // the colours plays no part.
          same = p[0] == v && p[1] == v && p[2] == v && p[3] == 0xFF;
        }
      }
    }
  }
  // On a mismatch the row printed is the one after the band that differed, as that band has
  // already been read.
  EXPECT_TRUE(same) << "at row " << rows->RowsRead();
  // This holds the fixture to its purpose: a file smaller than the 48 MiB cap might be loaded
  // whole without being noticed.
  EXPECT_GT(QFileInfo(QString::fromStdString(path)).size(), int64_t{48} << 20);
  EXPECT_EQ(rows->RowsRead(), kSide);
  EXPECT_EQ(rows->Damage(), "");
}

}  // namespace
