#include "platform/PictureFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/PlatformError.h"
#include "platform/QtBridge.h"
#include "tests/platform/AddressSpaceCap.h"
#include "tests/platform/GifEncoder.h"

namespace {

constexpr Color kRed = 0xFF0000;
constexpr Color kGreen = 0x00FF00;
constexpr Color kBlue = 0x0000FF;

class PictureFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  void WriteBytes(const std::string& name, const QByteArray& bytes) const {
    QFile file(QString::fromStdString(Path(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  QByteArray ReadBytes(const std::string& name) const {
    QFile file(QString::fromStdString(Path(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Writes image with Qt's writer for format and returns the file's bytes.
  QByteArray Encode(const QImage& image, const char* format, int quality = -1) const {
    const std::string path = Path(std::string("encoded.") + format);
    QImageWriter writer(QString::fromStdString(path), format);
    if (quality >= 0)
      writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format << ": " << writer.errorString().toStdString();
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  }
  // Sorted names of the files in the test's folder.
  QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files, QDir::Name); }

  QTemporaryDir dir_;
};

// 32 x 32 in four flat 16 x 16 quadrants, so lossy codecs keep the colour of each centre:
// red, green / blue, white.
QImage Quadrants() {
  QImage image(32, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                               qRgb(255, 255, 255)};
      image.setPixel(x, y, colours[(y / 16) * 2 + x / 16]);
    }
  }
  return image;
}

int Distance(Color a, Color b) {
  int worst = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

void ExpectQuadrants(const Bitmap& bitmap, int tolerance, const std::string& what) {
  ASSERT_EQ(bitmap.Width(), 32) << what;
  ASSERT_EQ(bitmap.Height(), 32) << what;
  EXPECT_LE(Distance(bitmap.Pixel(8, 8), kRed), tolerance) << what;
  EXPECT_LE(Distance(bitmap.Pixel(24, 8), kGreen), tolerance) << what;
  EXPECT_LE(Distance(bitmap.Pixel(8, 24), kBlue), tolerance) << what;
  EXPECT_LE(Distance(bitmap.Pixel(24, 24), kWhite), tolerance) << what;
  EXPECT_EQ(bitmap.ScanLine(8)[4 * 8 + 3], 0xFF) << what;
}

uint32_t Crc32(const QByteArray& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void AppendBe32(QByteArray& bytes, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.append(static_cast<char>((v >> shift) & 0xFF));
}

// A PNG claiming width x height RGB pixels whose data chunk holds nothing.
QByteArray PngHeaderOnly(uint32_t width, uint32_t height) {
  QByteArray chunk("IHDR");
  AppendBe32(chunk, width);
  AppendBe32(chunk, height);
  chunk.append("\x08\x02\x00\x00\x00", 5);  // 8 bits per sample, RGB, no interlace
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  AppendBe32(png, 13);
  png.append(chunk);
  AppendBe32(png, Crc32(chunk));
  // The readers look for the first data chunk before they report the size.
  const QByteArray data("IDAT\x78\x9c\x03\x00\x00\x00\x00\x01", 12);
  AppendBe32(png, 8);
  png.append(data);
  AppendBe32(png, Crc32(data));
  return png;
}

QByteArray Chunk(const char* type, const QByteArray& data) {
  QByteArray chunk(type);
  chunk.append(data);
  QByteArray out;
  AppendBe32(out, static_cast<uint32_t>(data.size()));
  out.append(chunk);
  AppendBe32(out, Crc32(chunk));
  return out;
}

// A PNG of one row of samples (each 8 or 16 bits, big-endian as PNG stores them), with the
// chunks in `before` between the header and the pixel data.
QByteArray OneRowPng(int width, int depth, int colourType, const std::vector<int>& samples,
                     const QByteArray& before) {
  QByteArray header;
  AppendBe32(header, static_cast<uint32_t>(width));
  AppendBe32(header, 1);
  header.append(static_cast<char>(depth));
  header.append(static_cast<char>(colourType));
  header.append("\0\0\0", 3);
  QByteArray row(1, '\0');  // filter type 0
  for (int v : samples) {
    if (depth == 16)
      row.append(static_cast<char>(v >> 8));
    row.append(static_cast<char>(v & 0xFF));
  }
  const QByteArray zlib = qCompress(row).mid(4);  // without Qt's length prefix
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + before + Chunk("IDAT", zlib) +
         Chunk("IEND", {});
}

QByteArray Be16s(std::initializer_list<int> values) {
  QByteArray bytes;
  for (int v : values) {
    bytes.append(static_cast<char>(v >> 8));
    bytes.append(static_cast<char>(v & 0xFF));
  }
  return bytes;
}

// Inserts an EXIF block with the given orientation tag right after the JPEG's start marker.
QByteArray WithExifOrientation(const QByteArray& jpeg, uint16_t orientation) {
  QByteArray exif("Exif\0\0", 6);
  exif.append("MM\0\x2A\0\0\0\x08", 8);        // big-endian TIFF, first IFD at 8
  exif.append("\0\x01", 2);                    // one entry
  exif.append("\x01\x12\0\x03\0\0\0\x01", 8);  // orientation, SHORT, count 1
  exif.append(static_cast<char>(orientation >> 8));
  exif.append(static_cast<char>(orientation & 0xFF));
  exif.append("\0\0\0\0\0\0", 6);  // padding, no next IFD
  QByteArray segment("\xFF\xE1", 2);
  segment.append(static_cast<char>((exif.size() + 2) >> 8));
  segment.append(static_cast<char>((exif.size() + 2) & 0xFF));
  segment.append(exif);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

TEST_F(PictureFileTest, ReadsEveryListedFormat) {
  struct Case {
    const char* name;
    const char* format;  // Qt's writer, or nullptr for the GIF encoder above
    int quality;
    int tolerance;
  };
  const Case cases[] = {
      {"quadrants.bmp", "bmp", -1, 0},   {"quadrants.ico", "ico", -1, 0},
      {"quadrants.jpg", "jpeg", 95, 12}, {"quadrants.png", "png", -1, 0},
      {"quadrants.tif", "tiff", -1, 0},  {"quadrants.webp", "webp", 100, 4},
      {"quadrants.gif", nullptr, -1, 0},
  };
  const QImage image = Quadrants();
  // The tools pick pictures out of a folder by these extensions.
  const std::vector<std::string> extensions = ReadablePictureExtensions();
  ASSERT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
  for (const Case& c : cases) {
    const std::string name = c.name;
    EXPECT_TRUE(
        std::binary_search(extensions.begin(), extensions.end(), name.substr(name.rfind('.') + 1)))
        << name;
    const QByteArray bytes = c.format ? Encode(image, c.format, c.quality)
                                      : EncodeGif(image, {qRgb(255, 0, 0), qRgb(0, 255, 0),
                                                          qRgb(0, 0, 255), qRgb(255, 255, 255)});
    WriteBytes(c.name, bytes);
    const Bitmap bitmap = LoadPicture(Path(c.name));
    ExpectQuadrants(bitmap, c.tolerance, c.name);
  }
}

TEST_F(PictureFileTest, ReadsByContentWhenTheExtensionLies) {
  const QByteArray png = Encode(Quadrants(), "png");
  for (const char* name : {"really_png.jpg", "really_png.txt", "really_png"}) {
    WriteBytes(name, png);
    ExpectQuadrants(LoadPicture(Path(name)), 0, name);
  }
}

TEST_F(PictureFileTest, AppliesExifOrientation) {
  // 32 x 16: red left half, blue right half. Orientation 6 shows it turned clockwise, so the
  // left half ends up on top.
  QImage image(32, 16, QImage::Format_RGB32);
  image.fill(qRgb(0, 0, 255));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      image.setPixel(x, y, qRgb(255, 0, 0));
  const QByteArray jpeg = Encode(image, "jpeg", 95);
  WriteBytes("upright.jpg", jpeg);
  WriteBytes("rotated_clockwise_by_exif.jpg", WithExifOrientation(jpeg, 6));

  const Bitmap upright = LoadPicture(Path("upright.jpg"));
  EXPECT_EQ(upright.Width(), 32);
  const Bitmap rotated = LoadPicture(Path("rotated_clockwise_by_exif.jpg"));
  ASSERT_EQ(rotated.Width(), 16);
  ASSERT_EQ(rotated.Height(), 32);
  EXPECT_LE(Distance(rotated.Pixel(8, 8), kRed), 12);
  EXPECT_LE(Distance(rotated.Pixel(8, 24), kBlue), 12);
}

TEST_F(PictureFileTest, ConvertsEmbeddedProfilesToSrgb) {
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(qRgb(50, 200, 50));
  image.setColorSpace(QColorSpace::AdobeRgb);
  WriteBytes("adobe_rgb_green.png", Encode(image, "png"));

  const QColor expected = QColorSpace(QColorSpace::AdobeRgb)
                              .transformationToColorSpace(QColorSpace::SRgb)
                              .map(QColor(50, 200, 50));
  const Bitmap bitmap = LoadPicture(Path("adobe_rgb_green.png"));
  const Color got = bitmap.Pixel(2, 2);
  EXPECT_LE(Distance(got, expected.rgb() & 0xFFFFFFu), 1);
  EXPECT_GE(Distance(got, 0x32C832), 10);  // the profile made a visible difference
}

TEST_F(PictureFileTest, BlendsTransparencyOntoWhite) {
  QImage image(3, 1, QImage::Format_ARGB32);
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(1, 0, qRgba(255, 0, 0, 128));
  image.setPixel(2, 0, qRgba(10, 20, 30, 255));
  WriteBytes("transparent.png", Encode(image, "png"));
  const Bitmap bitmap = LoadPicture(Path("transparent.png"));
  EXPECT_EQ(bitmap.Pixel(0, 0), kWhite);
  EXPECT_EQ(bitmap.Pixel(1, 0), 0xFF7F7Fu);
  EXPECT_EQ(bitmap.Pixel(2, 0), 0x0A141Eu);
}

TEST_F(PictureFileTest, ReadsSixteenBitPictures) {
  QImage image(5, 3, QImage::Format_RGBX64);
  image.fill(QColor(10, 20, 30));
  WriteBytes("deep.png", Encode(image, "png"));
  const Bitmap bitmap = LoadPicture(Path("deep.png"));
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Pixel(4, 2), 0x0A141Eu);
}

// A transparent colour (tRNS) is compared with the samples at the picture's own depth: only
// the exact colour turns transparent (white here), every other pixel keeps its colour.
TEST_F(PictureFileTest, TransparentColoursAtEveryDepth) {
  struct Case {
    const char* name;
    int depth;
    int colourType;  // 0 grey, 2 RGB, 3 palette, 4 grey and alpha
    std::vector<int> samples;
    QByteArray chunks;  // palette and transparency
    std::vector<Color> expected;
  };
  const Case cases[] = {
      {"rgb16_trns.png",
       16,
       2,
       {46517, 46517, 46517, 1000, 2000, 3000, 1000, 2000, 3001},
       Chunk("tRNS", Be16s({1000, 2000, 3000})),
       {0xB5B5B5, kWhite, 0x04080C}},
      {"grey16_trns.png",
       16,
       0,
       {46517, 1000, 1001},
       Chunk("tRNS", Be16s({1000})),
       {0xB5B5B5, kWhite, 0x040404}},
      {"rgb8_trns.png",
       8,
       2,
       {181, 181, 181, 10, 20, 30, 10, 20, 31},
       Chunk("tRNS", Be16s({10, 20, 30})),
       {0xB5B5B5, kWhite, 0x0A141F}},
      {"palette_trns.png",
       8,
       3,
       {0, 1, 0},
       Chunk("PLTE", QByteArray("\xFF\0\0\0\xFF\0", 6)) + Chunk("tRNS", QByteArray("\xFF\0", 2)),
       {kRed, kWhite, kRed}},
      {"grey_alpha16.png", 16, 4, {46517, 65535, 0, 0, 0, 65535}, {}, {0xB5B5B5, kWhite, kBlack}},
  };
  for (const Case& c : cases) {
    const int width = static_cast<int>(c.expected.size());
    WriteBytes(c.name, OneRowPng(width, c.depth, c.colourType, c.samples, c.chunks));
    const Bitmap bitmap = LoadPicture(Path(c.name));
    ASSERT_EQ(bitmap.Width(), width) << c.name;
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(bitmap.Pixel(x, 0), c.expected[x]) << c.name << ", pixel " << x;
  }
}

// Formats of Qt's other installed readers, by their extensions: some can be told by content,
// TGA only by its name.
TEST_F(PictureFileTest, ReadsTheFormatsOfQtsOtherReaders) {
  // Black and white quadrants for the one-bit formats.
  QImage mono(32, 32, QImage::Format_RGB32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      mono.setPixel(x, y, (x < 16) == (y < 16) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
  // TGA has no writer: an uncompressed 24-bit file with its rows from the top, in the
  // format's first version (without the footer that Qt's reader looks for).
  QByteArray tga("\0\0\x02\0\0\0\0\0\0\0\0\0\x20\0\x20\0\x18\x20", 18);
  const QImage quadrants = Quadrants();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QRgb p = quadrants.pixel(x, y);
      tga.append(static_cast<char>(qBlue(p)));
      tga.append(static_cast<char>(qGreen(p)));
      tga.append(static_cast<char>(qRed(p)));
    }
  }
  const std::vector<std::string> extensions = ReadablePictureExtensions();
  struct Case {
    const char* name;
    QByteArray bytes;
    bool monochrome;
  };
  const Case cases[] = {
      {"quadrants.tga", tga, false},
      {"quadrants.icns", Encode(quadrants, "icns"), false},
      {"quadrants.ppm", Encode(quadrants, "ppm"), false},
      {"quadrants.xpm", Encode(quadrants, "xpm"), false},
      {"mono.wbmp", Encode(mono, "wbmp"), true},
      {"mono.pbm", Encode(mono, "pbm"), true},
      {"mono.xbm", Encode(mono, "xbm"), true},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    EXPECT_TRUE(
        std::binary_search(extensions.begin(), extensions.end(), name.substr(name.rfind('.') + 1)))
        << name;
    WriteBytes(name, c.bytes);
    const Bitmap bitmap = LoadPicture(Path(name));
    if (!c.monochrome) {
      ExpectQuadrants(bitmap, 0, name);
      continue;
    }
    ASSERT_EQ(bitmap.Width(), 32) << name;
    EXPECT_EQ(bitmap.Pixel(4, 4), kBlack) << name;
    EXPECT_EQ(bitmap.Pixel(28, 4), kWhite) << name;
    EXPECT_EQ(bitmap.Pixel(4, 28), kWhite) << name;
    EXPECT_EQ(bitmap.Pixel(28, 28), kBlack) << name;
  }
  for (const char* listed : {"mng", "tga", "icns", "wbmp"})
    EXPECT_TRUE(std::binary_search(extensions.begin(), extensions.end(), listed)) << listed;
}

// TGA pictures with an ID field or a colour map (which true-colour pixels do not use) read
// right: Qt's reader skipped both by wrong lengths (the map by the two bytes at its depth, so
// the x origin's low byte counts too). A map longer than the file is refused at once, where
// Qt's reader stepped through billions of bytes past the end for a minute and more.
TEST_F(PictureFileTest, TgaWithAnIdFieldOrAColourMap) {
  // 4 x 2 pixels, rows from the top, blue green red; pixel i is (10 i + 1, 10 i + 2, 10 i + 3).
  QByteArray pixels;
  for (int i = 0; i < 8; ++i)
    pixels.append(static_cast<char>(10 * i + 3))
        .append(static_cast<char>(10 * i + 2))
        .append(static_cast<char>(10 * i + 1));
  const auto tga = [&](int idLength, int mapEntries, int xOrigin) {
    QByteArray header(18, '\0');
    header[0] = static_cast<char>(idLength);
    header[1] = mapEntries > 0 ? 1 : 0;
    header[2] = 2;  // true colour
    header[5] = static_cast<char>(mapEntries);
    header[7] = mapEntries > 0 ? 24 : 0;
    header[8] = static_cast<char>(xOrigin & 0xFF);
    header[9] = static_cast<char>(xOrigin >> 8);
    header[12] = 4;
    header[14] = 2;
    header[16] = 24;
    header[17] = 0x20;  // top row first
    return header + QByteArray(idLength, 'i') + QByteArray(3 * mapEntries, 'm') + pixels;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  const Case cases[] = {
      {"plain.tga", tga(0, 0, 0)},
      {"id.tga", tga(5, 0, 0)},
      {"map.tga", tga(0, 2, 0)},
      {"id_and_map.tga", tga(3, 7, 0)},
      {"map_and_x_origin.tga", tga(0, 2, 0x0102)},
  };
  for (const Case& c : cases) {
    WriteBytes(c.name, c.bytes);
    const Bitmap bitmap = LoadPicture(Path(c.name));
    ASSERT_EQ(bitmap.Width(), 4) << c.name;
    ASSERT_EQ(bitmap.Height(), 2) << c.name;
    for (int i = 0; i < 8; ++i) {
      const Color expected =
          static_cast<Color>((10 * i + 1) << 16 | (10 * i + 2) << 8 | (10 * i + 3));
      EXPECT_EQ(bitmap.Pixel(i % 4, i / 4), expected) << c.name << ", pixel " << i;
    }
  }

  // The map's depth byte 255 and the x origin's low byte 255 made Qt's reader skip
  // 63488 x 65535 bytes.
  QByteArray hostile = tga(0, 0, 0xFFFF).left(18) + QByteArray(22, '\x7F');
  hostile[1] = 1;
  hostile[6] = static_cast<char>(0xF8);  // 63488 entries
  hostile[7] = static_cast<char>(0xFF);
  hostile[12] = 8;
  hostile[14] = 0;
  hostile[15] = 4;  // 8 x 1024
  WriteBytes("long_map.tga", hostile);
  try {
    LoadPicture(Path("long_map.tga"));
    ADD_FAILURE() << "loaded";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find("truncated"), std::string::npos) << error.what();
  }
}

// Qt refuses pictures over 128 MB by default; an ordinary large photo must still open.
TEST_F(PictureFileTest, ReadsPicturesLargerThanQtsDefaultLimit) {
  QImage image(5800, 5800, QImage::Format_RGB32);  // 134.6 MB decoded
  image.fill(qRgb(0, 128, 255));
  WriteBytes("large.jpg", Encode(image, "jpeg"));
  image = QImage();
  const Bitmap bitmap = LoadPicture(Path("large.jpg"));
  EXPECT_EQ(bitmap.Width(), 5800);
  EXPECT_LE(Distance(bitmap.Pixel(5799, 5799), 0x0080FF), 4);
}

TEST_F(PictureFileTest, RefusesOversizedPicturesFromTheHeader) {
  WriteBytes("huge_header.png", PngHeaderOnly(100000, 100000));
  const auto start = std::chrono::steady_clock::now();
  try {
    LoadPicture(Path("huge_header.png"));
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("100000 x 100000"), std::string::npos) << message;
    EXPECT_NE(message.find(Path("huge_header.png")), std::string::npos) << message;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // The limit is an area: 16384 x 16384 passes the size check (and fails later, as the file
  // holds no pixels), 20000 x 16384 does not.
  WriteBytes("limit_header.png", PngHeaderOnly(16384, 16384));
  try {
    LoadPicture(Path("limit_header.png"));
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()).find("16384 x 16384 pixels"), std::string::npos) << e.what();
  }
  WriteBytes("wide_header.png", PngHeaderOnly(20000, 16384));
  EXPECT_THROW(LoadPicture(Path("wide_header.png")), PlatformError);
}

// The formats that Qt's readers decode are refused by the size their header states, before
// anything is decoded: with the address space capped well below the 1.6 GB that decoding a
// 20000 x 20000 picture would take, each still fails with the size, not for lack of memory.
TEST_F(PictureFileTest, QtReadFormatsAreRefusedByTheirHeaderBeforeDecoding) {
  if (!kAddressSpaceCanBeCapped)
    GTEST_SKIP() << "the sanitizers map more address space than any cap";
  const auto put16 = [](QByteArray& bytes, qsizetype at, int value, bool bigEndian) {
    bytes[at + (bigEndian ? 1 : 0)] = static_cast<char>(value & 0xFF);
    bytes[at + (bigEndian ? 0 : 1)] = static_cast<char>(value >> 8);
  };
  // A small JPEG whose frame header claims 20000 x 20000.
  QByteArray jpeg = Encode(Quadrants(), "jpeg", 90);
  const qsizetype frame = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
  ASSERT_GT(frame, 0);
  put16(jpeg, frame + 5, 20000, true);
  put16(jpeg, frame + 7, 20000, true);
  // A GIF whose logical screen, which Qt's reader allocates whole, is 20000 x 20000.
  QByteArray gif = EncodeGif(
      Quadrants(), {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)});
  put16(gif, 6, 20000, false);
  put16(gif, 8, 20000, false);
  // A BMP whose header says 20000 x 20000.
  QByteArray bmp = Encode(Quadrants(), "bmp");
  put16(bmp, 18, 20000, false);
  put16(bmp, 22, 20000, false);
  WriteBytes("huge.jpg", jpeg);
  WriteBytes("huge.gif", gif);
  WriteBytes("huge.bmp", bmp);

  const AddressSpaceCap cap(uint64_t{512} << 20);
  for (const char* name : {"huge.jpg", "huge.gif", "huge.bmp"}) {
    try {
      LoadPicture(Path(name));
      ADD_FAILURE() << name << " loaded";
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot load the picture \"" + Path(name) +
                    "\": it is 20000 x 20000 pixels, more than the 16384 x 16384 pixels that can "
                    "be opened; larger pictures open only as PNG, JPEG or TIFF without "
                    "transparency.");
    }
  }
}

// A BMP that holds not one row of the pixels it claims is refused before anything is decoded;
// one that holds a row opens, with the damage said.
TEST_F(PictureFileTest, ABmpHoldingNoRowOfItsClaimIsRefusedBeforeDecoding) {
  if (!kAddressSpaceCanBeCapped)
    GTEST_SKIP() << "the sanitizers map more address space than any cap";
  // 88 bytes whose header claims 4194328 x 16 pixels of 24 bits.
  QByteArray claiming(88, '\x11');
  const auto put32 = [&claiming](qsizetype at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      claiming[at + i] = static_cast<char>(value >> (8 * i));
  };
  claiming[0] = 'B';
  claiming[1] = 'M';
  put32(2, 88);
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, 4194328);
  put32(22, 16);
  put32(26, 1 | 24 << 16);  // one plane, 24 bits
  put32(30, 0);             // uncompressed
  WriteBytes("claiming.bmp", claiming);
  {
    const AddressSpaceCap cap(uint64_t{512} << 20);
    try {
      LoadPicture(Path("claiming.bmp"));
      ADD_FAILURE() << "claiming.bmp loaded";
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot load the picture \"" + Path("claiming.bmp") +
                                           "\": its header claims 4194328 x 16 pixels, but the "
                                           "file holds not one row of them (it is truncated).");
    }
  }
  // Claiming 8 x 16 pixels, it holds one row of 24 bytes and a little more: it opens.
  put32(18, 8);
  WriteBytes("one_row.bmp", claiming);
  std::string damage;
  const Bitmap loaded = LoadPicture(Path("one_row.bmp"), damage);
  EXPECT_EQ(loaded.Width(), 8);
  EXPECT_NE(damage.find("truncated"), std::string::npos) << damage;
}

// Names are bytes, whether UTF-8 or not, up to the 255 a name may have; a name that cannot be
// opened says why.
TEST_F(PictureFileTest, NamesAreBytesAndFailuresTellTheirCause) {
  const std::string folder = dir_.path().toStdString() + "/";
  const Bitmap picture = BitmapFromQImage(Quadrants());
  for (const std::string& name : {std::string("caf\xe9.png"), std::string(251, 'n') + ".png"}) {
    SavePicture(picture, folder + name);
    struct stat status {};
    EXPECT_EQ(stat((folder + name).c_str(), &status), 0) << "saved under its own bytes";
    EXPECT_EQ(LoadPicture(folder + name).Width(), 32);
    std::remove((folder + name).c_str());  // QTemporaryDir removes only names it can spell
  }
  ASSERT_EQ(symlink("loop_b.png", Path("loop_a.png").c_str()), 0);
  ASSERT_EQ(symlink("loop_a.png", Path("loop_b.png").c_str()), 0);
  ASSERT_EQ(symlink("missing.png", Path("dangling.png").c_str()), 0);
  WriteBytes("file.png", Encode(Quadrants(), "png"));
  struct Case {
    std::string name;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"loop_a.png", "the path has a loop of symbolic links"},
      {"missing.png", "there is no such file"},
      {"dangling.png", "it is a symbolic link to a file that does not exist"},
      {"file.png/x.png", "a folder of its path is not a folder"}};
  if (geteuid() != 0) {
    WriteBytes("locked.png", Encode(Quadrants(), "png"));
    ASSERT_EQ(chmod(Path("locked.png").c_str(), 0), 0);
    cases.push_back({"locked.png", "permission is denied"});
  }
  for (const Case& c : cases) {
    try {
      LoadPicture(Path(c.name));
      ADD_FAILURE() << c.name << " loaded";
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot load the picture \"" + Path(c.name) + "\": " + c.reason + ".");
    }
  }
}

TEST_F(PictureFileTest, BadFilesGiveErrorsNamingTheFile) {
  const QByteArray png = Encode(Quadrants(), "png");
  const QByteArray jpeg = Encode(Quadrants(), "jpeg", 90);
  WriteBytes("empty.png", QByteArray());
  WriteBytes("truncated.png", png.left(png.size() / 2));
  WriteBytes("truncated.jpg", jpeg.left(jpeg.size() / 2));
  WriteBytes("text.png", "this is not a picture\n");
  WriteBytes("text.xyz", "this is not a picture either\n");
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.png"));
  ASSERT_EQ(mkfifo(Path("pipe.png").c_str(), 0600), 0);

  struct Case {
    const char* name;
    const char* reason;  // part of the message
  };
  const Case cases[] = {
      {"empty.png", "empty"},   {"truncated.png", ""},
      {"truncated.jpg", ""},    {"text.png", ""},
      {"text.xyz", ""},         {"missing.png", "no such file"},
      {"folder.png", "folder"}, {"pipe.png", "not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      LoadPicture(Path(c.name));
      ADD_FAILURE() << c.name << " loaded";
    } catch (const PlatformError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("\"" + Path(c.name) + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

TEST_F(PictureFileTest, UnreadableFileGivesAnError) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  WriteBytes("locked.png", Encode(Quadrants(), "png"));
  ASSERT_EQ(chmod(Path("locked.png").c_str(), 0), 0);
  EXPECT_THROW(LoadPicture(Path("locked.png")), PlatformError);
}

TEST_F(PictureFileTest, SaveBitmapFileAlwaysWritesBmp) {
  Bitmap bitmap = BitmapFromQImage(Quadrants());
  SaveBitmapFile(bitmap, Path("NoName.png"));
  EXPECT_TRUE(ReadBytes("NoName.png").startsWith("BM"));
  ExpectQuadrants(LoadPicture(Path("NoName.png")), 0, "saved BMP");
}

TEST_F(PictureFileTest, SavePictureChoosesTheFormatByExtension) {
  struct Case {
    const char* name;
    QByteArray magic;  // at offset 0, or at 8 for WebP
    int tolerance;
  };
  const Case cases[] = {
      {"out.bmp", "BM", 0},         {"out.PNG", "\x89PNG", 0}, {"out.jpg", "\xFF\xD8", 12},
      {"out.jpeg", "\xFF\xD8", 12}, {"out.webp", "WEBP", 4},   {"out.tif", "MM", 0},
      {"out.tiff", "MM", 0},
  };
  const Bitmap bitmap = BitmapFromQImage(Quadrants());
  for (const Case& c : cases) {
    SavePicture(bitmap, Path(c.name), 95);
    const QByteArray bytes = ReadBytes(c.name);
    const bool tiff = c.magic == "MM";
    const bool magicFound = tiff ? (bytes.startsWith("MM") || bytes.startsWith("II"))
                                 : bytes.mid(c.magic == "WEBP" ? 8 : 0).startsWith(c.magic);
    EXPECT_TRUE(magicFound) << c.name;
    ExpectQuadrants(LoadPicture(Path(c.name)), c.tolerance, c.name);
  }
}

TEST_F(PictureFileTest, SaveErrorsLeaveNothingBehind) {
  const Bitmap bitmap = BitmapFromQImage(Quadrants());
  WriteBytes("keep.png", "old contents");
  EXPECT_THROW(SavePicture(bitmap, Path("keep.gif")), PlatformError);
  EXPECT_THROW(SavePicture(bitmap, Path("keep")), PlatformError);
  EXPECT_THROW(SavePicture(Bitmap(), Path("keep.png")), PlatformError);
  EXPECT_THROW(SaveBitmapFile(bitmap, Path("no_such_folder/x.bmp")), PlatformError);
  EXPECT_EQ(ReadBytes("keep.png"), QByteArray("old contents"));
  EXPECT_EQ(Files(), QStringList{"keep.png"});

  // A successful save replaces the file and leaves no temporary file.
  SavePicture(bitmap, Path("keep.png"));
  EXPECT_TRUE(ReadBytes("keep.png").startsWith("\x89PNG"));
  EXPECT_EQ(Files(), QStringList{"keep.png"});
}

}  // namespace
