// HEIF, AVIF and JPEG XL files, written at test time by the libraries' own encoders, read back
// through LoadPicture: pixels, depth, alpha, colour profiles, orientation, the size limit and
// broken files.
#include <gtest/gtest.h>

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "tests/platform/PictureEncoders.h"

namespace {

using Encoder = std::function<QByteArray(const QImage&, const EncodeOptions&)>;

struct Format {
  const char* extension;
  Encoder encode;
  int tolerance;  // largest difference per channel: HEIF is lossy, the others lossless here
  int deepDepth;  // the depth above 8 bits its test pictures use
};

const Format kFormats[] = {
    {"heic", EncodeHeif, 10, 10},
    {"avif", EncodeAvif, 0, 12},
    {"jxl", EncodeJpegXl, 0, 16},
};

std::string FormatName(const testing::TestParamInfo<Format>& info) {
  return info.param.extension;
}

int Distance(Color a, Color b) {
  int worst = 0;
  for (int shift = 0; shift <= 16; shift += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                     static_cast<int>((b >> shift) & 0xFF)));
  return worst;
}

// 32 x 32 in flat 16 x 16 quadrants: red, green / blue, white.
QImage Quadrants() {
  QImage image(32, 32, QImage::Format_RGB32);
  const QRgb colours[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      image.setPixel(x, y, colours[(y / 16) * 2 + x / 16]);
  return image;
}

constexpr Color kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

class ModernFormatsTest : public testing::TestWithParam<Format> {
 protected:
  std::string Write(const std::string& stem, const QByteArray& bytes) const {
    const std::string path =
        dir_.filePath(QString::fromStdString(stem + "." + GetParam().extension)).toStdString();
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
  }
  std::string Encode(const std::string& stem, const QImage& image,
                     const EncodeOptions& options = {}) const {
    const QByteArray bytes = GetParam().encode(image, options);
    EXPECT_FALSE(bytes.isEmpty());
    return Write(stem, bytes);
  }
  // The corners' colours, clockwise from the top left, within the format's tolerance.
  void ExpectCorners(const Bitmap& b, std::array<Color, 4> corners, const std::string& what) {
    ASSERT_FALSE(b.Empty()) << what;
    const int r = b.Width() - 8, d = b.Height() - 8;
    const Color got[4] = {b.Pixel(7, 7), b.Pixel(r, 7), b.Pixel(r, d), b.Pixel(7, d)};
    for (int i = 0; i < 4; ++i)
      EXPECT_LE(Distance(got[i], corners[i]), GetParam().tolerance) << what << ", corner " << i;
  }

  QTemporaryDir dir_;
};

TEST_P(ModernFormatsTest, ReadsThePicture) {
  const std::vector<std::string> extensions = ReadablePictureExtensions();
  EXPECT_TRUE(std::binary_search(extensions.begin(), extensions.end(), GetParam().extension));
  const std::string path = Encode("quadrants", Quadrants());
  std::string damage = "not cleared";
  const Bitmap bitmap = LoadPicture(path, damage);
  EXPECT_EQ(damage, "");
  ASSERT_EQ(bitmap.Width(), 32);
  ASSERT_EQ(bitmap.Height(), 32);
  ExpectCorners(bitmap, {kRed, kGreen, kWhite, kBlue}, "quadrants");
  EXPECT_EQ(bitmap.ScanLine(8)[4 * 8 + 3], 0xFF);

  // The content decides, whatever the extension says.
  const QByteArray bytes = GetParam().encode(Quadrants(), {});
  for (const char* name : {"misnamed.png", "misnamed.jpg", "misnamed"}) {
    const std::string other = dir_.filePath(name).toStdString();
    QFile file(QString::fromStdString(other));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ExpectCorners(LoadPicture(other), {kRed, kGreen, kWhite, kBlue}, name);
  }
}

// Samples of 10, 12 or 16 bits are stretched to the full range: white stays white and a
// middle grey stays in the middle.
TEST_P(ModernFormatsTest, ReadsDeepSamples) {
  QImage image(16, 16, QImage::Format_RGBA64);
  image.fill(QColor(255, 255, 255));
  for (int y = 8; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      image.setPixelColor(x, y, QColor::fromRgba64(qRgba64(0x8000, 0x4000, 0x2000, 0xFFFF)));
  EncodeOptions options;
  options.depth = GetParam().deepDepth;
  const Bitmap bitmap = LoadPicture(Encode("deep", image, options));
  ASSERT_EQ(bitmap.Width(), 16);
  EXPECT_LE(Distance(bitmap.Pixel(4, 2), kWhite), GetParam().tolerance);
  EXPECT_LE(Distance(bitmap.Pixel(4, 13), 0x804020), std::max(1, GetParam().tolerance));
}

TEST_P(ModernFormatsTest, BlendsTransparencyOntoWhite) {
  QImage image(16, 16, QImage::Format_ARGB32);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      image.setPixel(x, y, x < 8 ? qRgba(0, 0, 255, 0) : qRgba(255, 0, 0, y < 8 ? 255 : 128));
  EncodeOptions options;
  options.alpha = true;
  for (int depth : {8, GetParam().deepDepth}) {
    options.depth = depth;
    const Bitmap bitmap = LoadPicture(Encode("alpha", image, options));
    const int tolerance = std::max(1, GetParam().tolerance);
    EXPECT_LE(Distance(bitmap.Pixel(2, 2), kWhite), tolerance) << depth;
    EXPECT_LE(Distance(bitmap.Pixel(12, 2), kRed), tolerance) << depth;
    EXPECT_LE(Distance(bitmap.Pixel(12, 13), 0xFF7F7F), tolerance) << depth;
  }
}

TEST_P(ModernFormatsTest, ConvertsEmbeddedProfilesToSrgb) {
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(qRgb(50, 200, 50));
  EncodeOptions options;
  options.icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
  const Bitmap bitmap = LoadPicture(Encode("adobe_rgb_green", image, options));
  const QColor expected = QColorSpace(QColorSpace::AdobeRgb)
                              .transformationToColorSpace(QColorSpace::SRgb)
                              .map(QColor(50, 200, 50));
  const Color got = bitmap.Pixel(8, 8);
  EXPECT_LE(Distance(got, expected.rgb() & 0xFFFFFFu), std::max(1, GetParam().tolerance / 2));
  EXPECT_GE(Distance(got, 0x32C832), 10);  // the profile made a visible difference
}

// Each format's own way of storing the orientation: HEIF's rotation and mirror properties and
// JPEG XL's header here; AVIF's properties and Exif block in AvifTest.
class OrientationTest : public ModernFormatsTest {};

TEST_P(OrientationTest, TurnsThePictureUpright) {
  EncodeOptions options;
  options.orientation = 6;  // stored turned anticlockwise: shown turned clockwise
  ExpectCorners(LoadPicture(Encode("clockwise", Quadrants(), options)),
                {kBlue, kRed, kGreen, kWhite}, "6");
  options.orientation = 2;
  ExpectCorners(LoadPicture(Encode("mirrored", Quadrants(), options)),
                {kGreen, kRed, kBlue, kWhite}, "2");
}

// A file cut short either loads what it holds, with a sentence saying it is incomplete, or
// fails saying it is truncated; either way naming the file.
TEST_P(ModernFormatsTest, TruncatedFilesAreToldApart) {
  QImage noise(96, 64, QImage::Format_RGB32);
  uint32_t state = 12345;
  for (int y = 0; y < noise.height(); ++y)
    for (int x = 0; x < noise.width(); ++x)
      noise.setPixel(x, y, (state = state * 1664525 + 1013904223) >> 8);
  const QByteArray bytes = GetParam().encode(noise, {});
  for (qsizetype length :
       {bytes.size() * 3 / 4, bytes.size() / 2, bytes.size() - 1, qsizetype{40}}) {
    const std::string path = Write("cut_" + std::to_string(length), bytes.left(length));
    try {
      std::string damage;
      LoadPicture(path, damage);
      EXPECT_NE(damage.find("\"" + path + "\" is incomplete: the file is truncated"),
                std::string::npos)
          << damage;
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Cannot load the picture \"" + path + "\": the file is truncated.");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ModernFormatsTest, testing::ValuesIn(kFormats), FormatName);

INSTANTIATE_TEST_SUITE_P(Formats, OrientationTest, testing::Values(kFormats[0], kFormats[2]),
                         FormatName);

class AvifTest : public ModernFormatsTest {};

// AVIF: the rotation and mirror properties when there are any, else the Exif orientation;
// never both. Corners clockwise from the top left of Quadrants (red, green, white, blue).
TEST_P(AvifTest, FollowsPropertiesElseExif) {
  struct Case {
    int quarterTurns;  // anticlockwise
    int mirror;
    int exif;  // 0: no Exif block
    std::array<Color, 4> corners;
  };
  const Case cases[] = {
      {1, -1, 0, {kGreen, kWhite, kBlue, kRed}},  // a quarter turn anticlockwise
      {3, -1, 0, {kBlue, kRed, kGreen, kWhite}},  // three quarters: clockwise
      {0, 0, 0, {kBlue, kWhite, kGreen, kRed}},   // top and bottom exchanged
      {0, 1, 0, {kGreen, kRed, kBlue, kWhite}},   // left and right exchanged
      {2, 1, 0, {kBlue, kWhite, kGreen, kRed}},   // half a turn, then left and right
      {3, -1, 8, {kBlue, kRed, kGreen, kWhite}},  // the property rules over the Exif block
      {0, -1, 1, {kRed, kGreen, kWhite, kBlue}},  // Exif orientations 1 to 8
      {0, -1, 2, {kGreen, kRed, kBlue, kWhite}},
      {0, -1, 3, {kWhite, kBlue, kRed, kGreen}},
      {0, -1, 4, {kBlue, kWhite, kGreen, kRed}},
      {0, -1, 5, {kRed, kBlue, kWhite, kGreen}},  // transpose
      {0, -1, 6, {kBlue, kRed, kGreen, kWhite}},
      {0, -1, 7, {kWhite, kGreen, kRed, kBlue}},  // transverse
      {0, -1, 8, {kGreen, kWhite, kBlue, kRed}},
  };
  for (const Case& c : cases) {
    EncodeOptions options;
    options.avifQuarterTurns = c.quarterTurns;
    options.avifMirror = c.mirror;
    if (c.exif != 0)
      options.exif = ExifWithOrientation(c.exif);
    const std::string what = "turns " + std::to_string(c.quarterTurns) + ", mirror " +
                             std::to_string(c.mirror) + ", exif " + std::to_string(c.exif);
    ExpectCorners(LoadPicture(Encode("oriented", Quadrants(), options)), c.corners, what);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AvifTest, testing::Values(kFormats[1]), FormatName);

// HEIF and AVIF state their size in a property read before any pixel: a file claiming
// 100000 x 100000 pixels is refused at once.
class SizeLimitTest : public ModernFormatsTest {};

TEST_P(SizeLimitTest, RefusesOversizedPicturesBeforeDecoding) {
  QByteArray bytes = GetParam().encode(Quadrants(), {});
  int patched = 0;
  for (qsizetype at = bytes.indexOf("ispe"); at >= 0; at = bytes.indexOf("ispe", at + 4)) {
    for (qsizetype side = at + 8; side < at + 16; side += 4) {
      bytes[side] = 0, bytes[side + 1] = 0x01, bytes[side + 2] = static_cast<char>(0x86);
      bytes[side + 3] = static_cast<char>(0xA0);  // 100000
    }
    ++patched;
  }
  ASSERT_GT(patched, 0);
  const std::string path = Write("huge", bytes);
  const auto start = std::chrono::steady_clock::now();
  try {
    LoadPicture(path);
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("100000 x 100000"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Formats, SizeLimitTest, testing::Values(kFormats[0], kFormats[1]),
                         FormatName);

}  // namespace
