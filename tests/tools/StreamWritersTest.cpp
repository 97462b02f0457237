// The stream writers against independent decoders: Qt's image readers for whole files and
// zlib's inflate for the deflate parts. Pictures go in as stripes of uneven heights, as the
// renderer delivers them; what comes back must be the rendered pixels (lossless formats
// exactly, JPEG and WebP closely) and, for the parallel writers, the same bytes for any thread
// count.
#include "tools/upscale/StreamWriters.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/painters/PainterFixtures.h"
#include "tools/upscale/DeflateParts.h"
#include "tools/upscale/OutputFile.h"
#include "tools/upscale/PixelRows.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Feeds picture to a writer in stripes of 1, 7, 30, 2, 7, 30, 2, ... rows.
void WriteInStripes(const Bitmap& picture, const std::string& path,
                    const StreamSettings& settings) {
  const std::unique_ptr<PictureStream> stream =
      OpenPictureStream(path, path, picture.Width(), picture.Height(), settings);
  const int32_t heights[] = {1, 7, 30, 2};
  Bitmap stripe;
  for (int32_t first = 0, i = 0; first < picture.Height(); ++i) {
    const int32_t count = std::min(heights[i % 4], picture.Height() - first);
    stripe.SetSize(picture.Width(), count);
    stripe.GetCanvas().CopyRect({0, 0, picture.Width(), count}, picture,
                                {0, first, picture.Width(), first + count});
    stream->WriteRows(stripe, count);
    first += count;
  }
  stream->Finish();
}

QImage Read(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QImage image = reader.read();
  EXPECT_FALSE(image.isNull()) << path << ": " << reader.errorString().toStdString();
  return image;
}

// Largest difference of a colour component between the picture and the decoded image, and
// the mean absolute difference.
struct Difference {
  int largest = 0;
  double mean = 0;
};

Difference Compare(const Bitmap& picture, const QImage& decoded) {
  Difference d;
  EXPECT_EQ(decoded.width(), picture.Width());
  EXPECT_EQ(decoded.height(), picture.Height());
  if (decoded.size() != QSize(picture.Width(), picture.Height()))
    return {255, 255};
  const QImage rgb = decoded.convertToFormat(QImage::Format_RGB32);
  int64_t sum = 0;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
    for (int32_t x = 0; x < picture.Width(); ++x) {
      const uint32_t a = picture.Pixel(x, y), b = row[x];
      for (int shift = 0; shift <= 16; shift += 8) {
        const int diff =
            std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255));
        d.largest = std::max(d.largest, diff);
        sum += diff;
      }
    }
  }
  d.mean = static_cast<double>(sum) / (3.0 * picture.Width() * picture.Height());
  return d;
}

// Parts of data compressed one by one and joined as the PNG writer joins them: one zlib stream.
std::vector<uint8_t> JoinedParts(const std::vector<uint8_t>& data, std::size_t partSize,
                                 int level) {
  std::vector<uint8_t> stream = ZlibHeader(level);
  uint32_t adler = 1;
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min(partSize, data.size() - offset);
    const bool last = offset + n == data.size();
    const std::vector<uint8_t> part = DeflatePart(data.data() + offset, n, level, last);
    stream.insert(stream.end(), part.begin(), part.end());
    adler = CombineAdler32(adler, Adler32(1, data.data() + offset, n), n);
    offset += n;
  } while (offset < data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    stream.push_back(static_cast<uint8_t>(adler >> shift));
  return stream;
}

TEST(DeflatePartsTest, JoinedPartsInflateToTheDataWithZlib) {
  std::mt19937 random(7);
  std::vector<uint8_t> noise(200000), runs(200000), mixed(150001);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(random());
  for (std::size_t i = 0; i < runs.size(); ++i)
    runs[i] = static_cast<uint8_t>((i / 1000) % 3);
  for (std::size_t i = 0; i < mixed.size(); ++i)
    mixed[i] = static_cast<uint8_t>(random() % 8 == 0 ? random() : i % 251);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* data;
    std::size_t partSize;
  };
  const std::vector<uint8_t> one = {42};
  const Case cases[] = {
      {"one byte", &one, 1},
      {"noise, stored blocks", &noise, 70000},
      {"runs, many parts", &runs, 997},
      {"runs, one part", &runs, 200000},
      {"mixed, odd parts", &mixed, 33333},
  };
  for (const Case& c : cases) {
    for (const int level : {0, 1, 6, 12}) {
      SCOPED_TRACE(testing::Message() << c.name << ", level " << level);
      const std::vector<uint8_t> stream = JoinedParts(*c.data, c.partSize, level);
      std::vector<uint8_t> out(c.data->size() + 1);
      z_stream z{};
      ASSERT_EQ(inflateInit(&z), Z_OK);
      z.next_in = const_cast<uint8_t*>(stream.data());
      z.avail_in = static_cast<uInt>(stream.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int result = inflate(&z, Z_FINISH);
      inflateEnd(&z);
      EXPECT_EQ(result, Z_STREAM_END) << "checksum and final block where they belong";
      EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream";
      ASSERT_EQ(z.total_out, c.data->size());
      out.resize(c.data->size());
      EXPECT_TRUE(out == *c.data);
    }
  }
}

TEST(DeflatePartsTest, QualityChoosesTheLevel) {
  EXPECT_EQ(DeflateLevelOf(-1), 1);
  EXPECT_EQ(DeflateLevelOf(100), 0);
  EXPECT_EQ(DeflateLevelOf(92), 1);
  EXPECT_EQ(DeflateLevelOf(50), 6);
  EXPECT_EQ(DeflateLevelOf(0), 12);
}

// The rounding rules of PixelRows.h, for every colour and alpha the loader can produce.
TEST(PixelRowsTest, UnpremultiplyAndCompositeInvertTheLoader) {
  int worst = 0;
  for (uint32_t a = 0; a <= 255; ++a) {
    for (uint32_t c = 0; c <= 255; ++c) {
      const uint32_t p = (c * a + 127) / 255;
      // The loader's blend onto white, and its premultiplied colour shown on white.
      ASSERT_EQ(Composite(p, a, 255), (c * a + 255 * (255 - a) + 127) / 255) << c << ", " << a;
      ASSERT_EQ(Composite(p, a, 0), p);
      if (a == 0) {
        ASSERT_EQ(Unpremultiply(p, a), 0);
        continue;
      }
      // Exact when opaque; otherwise within the step that alpha leaves.
      const int error = std::abs(Unpremultiply(p, a) - static_cast<int>(c));
      ASSERT_LE(error, a == 255 ? 0 : static_cast<int>(255 / (2 * a)) + 1) << c << ", " << a;
      worst = std::max(worst, error);
    }
  }
  EXPECT_GT(worst, 0);
  // A component above its alpha counts as the alpha.
  EXPECT_EQ(Unpremultiply(200, 100), 255);
  EXPECT_EQ(Composite(200, 100, 0), 100);
  // Rows: opaque pictures pass through; with alpha, RGBA unpremultiplied and RGB on the
  // background.
  const uint32_t words[] = {0x80402000u, 0x00000000u, 0xFFFF8000u};
  uint8_t rgba[12], rgb[9];
  ToRgba(words, 3, {true, 0}, rgba);
  EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 12),
            (std::vector<uint8_t>{128, 64, 0, 128, 0, 0, 0, 0, 255, 128, 0, 255}));
  ToRgb(words, 3, {true, 0x0000FF}, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9),
            (std::vector<uint8_t>{64, 32, 127, 0, 0, 255, 255, 128, 0}));
  ToRgb(words, 3, {false, 0x0000FF}, rgb);
  EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 9),
            (std::vector<uint8_t>{64, 32, 0, 0, 0, 0, 255, 128, 0}));
}

class StreamWriters : public testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  QTemporaryDir dir_;
};

TEST_F(StreamWriters, LosslessFormatsGiveBackThePixels) {
  // 2000 pixels wide: PNG parts and TIFF strips of some 170 rows, so 200 rows make two.
  const Bitmap wide = TexturedPicture(2000, 200);
  const Bitmap small = TexturedPicture(37, 5);
  struct Case {
    const char* format;
    int quality;
  };
  const Case cases[] = {{"png", -1},  {"png", 0},  {"png", 100}, {"tif", -1},
                        {"tif", 100}, {"tif", 40}, {"bmp", -1}};
  for (const Case& c : cases) {
    for (const Bitmap* picture : {&wide, &small}) {
      SCOPED_TRACE(testing::Message() << c.format << " quality " << c.quality << ", "
                                      << picture->Width() << " x " << picture->Height());
      StreamSettings settings;
      settings.format = c.format;
      settings.quality = c.quality;
      settings.threads = 2;
      const std::string path = Path(std::string("out.") + c.format);
      WriteInStripes(*picture, path, settings);
      const Difference d = Compare(*picture, Read(path));
      EXPECT_EQ(d.largest, 0);
      std::filesystem::remove(path);
    }
  }
}

TEST_F(StreamWriters, LossyFormatsComeClose) {
  // Smooth, as lossy codecs expect: gradients in each colour.
  Bitmap picture(150, 61);
  for (int32_t y = 0; y < picture.Height(); ++y)
    for (int32_t x = 0; x < picture.Width(); ++x)
      reinterpret_cast<uint32_t*>(picture.ScanLine(y))[x] =
          0xFF000000u | static_cast<uint32_t>(x * 255 / 149) << 16 |
          static_cast<uint32_t>(y * 4) << 8 | static_cast<uint32_t>((x + y) / 2);
  for (const char* format : {"jpg", "webp"}) {
    StreamSettings settings;
    settings.format = format;
    settings.quality = 95;
    const std::string path = Path(std::string("out.") + format);
    WriteInStripes(picture, path, settings);
    const Difference d = Compare(picture, Read(path));
    EXPECT_LT(d.mean, 2) << format;
  }
}

// Parts are cut by rows, never by threads: the same file for any thread count.
TEST_F(StreamWriters, ParallelWritersGiveTheSameBytesForAnyThreadCount) {
  const Bitmap picture = TexturedPicture(2000, 300);
  for (const char* format : {"png", "tif"}) {
    std::string first;
    for (const int threads : {0, 1, 3}) {
      StreamSettings settings;
      settings.format = format;
      settings.threads = threads;
      const std::string path = Path(std::to_string(threads) + "." + format);
      WriteInStripes(picture, path, settings);
      const std::string bytes = ReadAll(path);
      if (first.empty())
        first = bytes;
      EXPECT_TRUE(bytes == first) << format << " with " << threads << " threads";
    }
  }
}

TEST_F(StreamWriters, FormatsRefuseSizesTheyCannotHold) {
  struct Case {
    const char* format;
    int64_t width, height;
    const char* refusal;  // "" for none
  };
  const Case cases[] = {
      {"webp", 16383, 16383, ""},
      {"webp", 16384, 10, "webp files can be at most 16383 pixels wide and high"},
      {"jpg", 65535, 65535, ""},
      {"jpg", 10, 65536, "jpg files can be at most 65535 pixels wide and high"},
      {"bmp", 40000, 35000, ""},  // 4,200,000,054 bytes
      {"bmp", 40000, 36000, "bmp files can hold at most 4 GiB"},
      {"png", 2000000, 2000000, ""},
      {"tif", 2000000, 2000000, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatSizeRefusal(c.format, c.width, c.height), c.refusal)
        << c.format << " " << c.width << " x " << c.height;
}

// A writer that fails, or is abandoned, leaves nothing: the output appears only when complete.
TEST_F(StreamWriters, AnAbandonedOutputLeavesNoFile) {
  const Bitmap picture = TexturedPicture(40, 30);
  for (const char* format : {"png", "tif", "bmp", "jpg", "webp"}) {
    const std::string path = Path(std::string("abandoned.") + format);
    {
      PendingOutput output(path, false);
      StreamSettings settings;
      settings.format = format;
      const std::unique_ptr<PictureStream> stream =
          OpenPictureStream(output.Temporary(), path, 40, 30, settings);
      Bitmap rows(40, 10);
      stream->WriteRows(rows, 10);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path().toStdString())) << format;
  }
}

}  // namespace
