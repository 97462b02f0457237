// The stream writers against independent decoders: Qt's image readers for whole files and
// zlib's inflate for the deflate parts. Pictures go in as stripes of uneven heights, as the
// renderer delivers them; what comes back must be the rendered pixels (lossless formats
// exactly, JPEG and WebP closely) and, for the parallel writers, the same bytes for any thread
// count.
#include "tools/upscale/StreamWriters.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/painters/PainterFixtures.h"
#include "tools/upscale/DeflateParts.h"
#include "tools/upscale/OrderedWorkers.h"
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

// zlib's inflate stepped block by block (Z_BLOCK): the final block's start and the stream's
// end, in bits, or nothing when zlib cannot decode the stream to its end.
std::optional<FinalBlock> FinalBlockByZlib(const std::vector<uint8_t>& stream) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    return std::nullopt;
  z.next_in = const_cast<uint8_t*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<uint8_t> window(1 << 16);
  FinalBlock block;
  for (;;) {
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(window.size());
    const int result = inflate(&z, Z_BLOCK);
    const uint64_t position = 8 * uint64_t{z.total_in} - (z.data_type & 7);
    if ((result != Z_OK && result != Z_BUF_ERROR) ||
        (result == Z_BUF_ERROR && !(z.data_type & 128))) {
      inflateEnd(&z);
      return std::nullopt;
    }
    if (z.data_type & 128) {
      if (z.data_type & 64) {
        block.end = position;
        inflateEnd(&z);
        return block;
      }
      block.start = position;
    }
  }
}

// Raw deflate data from zlib: a strategy, and a full flush (an empty stored block, and a new
// block after it) every flushEvery bytes.
std::vector<uint8_t> ZlibRaw(const std::vector<uint8_t>& data, int level, int strategy,
                             std::size_t flushEvery) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 +
                           5 * (data.size() / flushEvery + 1));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  for (std::size_t offset = 0; offset < data.size() || offset == 0; offset += flushEvery) {
    const std::size_t n = std::min(flushEvery, data.size() - offset);
    z.next_in = const_cast<uint8_t*>(data.data() + offset);
    z.avail_in = static_cast<uInt>(n);
    const bool last = offset + n >= data.size();
    EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH), last ? Z_STREAM_END : Z_OK);
    if (last)
      break;
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The fast walk over the blocks against zlib's, on streams with every kind of block: stored
// (level 0, noise), fixed codes (tiny inputs, zlib's Z_FIXED), dynamic codes of every length up
// to 15 bits (bytes whose frequency halves every 8 values), and empty stored blocks between
// others (zlib's full flushes). Each stream is walked on a thread of its own, so it is always
// a walker's first.
TEST(DeflatePartsTest, FindFinalBlockAgreesWithZlib) {
  std::mt19937 random(11);
  std::vector<uint8_t> noise(100000), text(90000), skewed(120000);
  for (uint8_t& b : noise)
    b = static_cast<uint8_t>(random());
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<uint8_t>(random() % 5 == 0 ? 'a' + random() % 26 : " etaoin"[i % 7]);
  for (uint8_t& b : skewed)
    b = static_cast<uint8_t>(8 * std::countr_zero(random() | 0x80000000u) + random() % 8);
  std::vector<uint8_t> tiny = {1, 2, 3, 1, 2, 3, 1, 2, 3};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> streams;
  for (const int level : {0, 1, 6, 12}) {
    for (const std::vector<uint8_t>* data : {&skewed, &noise, &text, &tiny}) {
      streams.emplace_back("libdeflate level " + std::to_string(level) + ", " +
                               std::to_string(data->size()) + " bytes",
                           DeflatePart(data->data(), data->size(), level, true));
    }
  }
  streams.emplace_back("libdeflate, no data", DeflatePart(nullptr, 0, 1, true));
  for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE}) {
    for (const std::size_t flushEvery : {std::size_t{7000}, text.size()}) {
      streams.emplace_back("zlib strategy " + std::to_string(strategy) + ", flush every " +
                               std::to_string(flushEvery),
                           ZlibRaw(text, 9, strategy, flushEvery));
    }
  }
  streams.emplace_back("zlib, noise in stored blocks",
                       ZlibRaw(noise, 1, Z_DEFAULT_STRATEGY, 30000));
  for (const auto& [name, stream] : streams) {
    SCOPED_TRACE(name);
    const std::optional<FinalBlock> expected = FinalBlockByZlib(stream);
    ASSERT_TRUE(expected.has_value());
    FinalBlock found;
    std::thread([&] { found = FindFinalBlock(stream.data(), stream.size()); }).join();
    EXPECT_EQ(found.start, expected->start);
    EXPECT_EQ(found.end, expected->end);
  }
}

// Writes bits lowest first, as deflate packs them.
class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++count_) {
      if (count_ % 8 == 0)
        bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1) << (count_ % 8));
    }
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

TEST(DeflatePartsTest, FindFinalBlockRefusesBrokenStreams) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> broken;
  // Every cut of a stream of several dynamic blocks.
  std::vector<uint8_t> text(40000);
  std::mt19937 random(5);
  for (uint8_t& b : text)
    b = static_cast<uint8_t>('a' + random() % (random() % 2 == 0 ? 3 : 26));
  const std::vector<uint8_t> whole = ZlibRaw(text, 6, Z_DEFAULT_STRATEGY, 9000);
  for (std::size_t size = 0; size < whole.size(); size += 1 + size / 16)
    broken.emplace_back("cut at " + std::to_string(size),
                        std::vector<uint8_t>(whole.begin(), whole.begin() + size));
  broken.emplace_back("block type 3", std::vector<uint8_t>{0x07, 0x00});
  broken.emplace_back("stored length without its complement",
                      std::vector<uint8_t>{0x01, 0x05, 0x00, 0x05, 0x00, 1, 2, 3, 4, 5});
  broken.emplace_back("stored block longer than the data",
                      std::vector<uint8_t>{0x01, 0x05, 0x00, 0xFA, 0xFF, 1, 2});
  broken.emplace_back("no final block", std::vector<uint8_t>{0x00, 0x00, 0x00, 0xFF, 0xFF});
  BitWriter oversubscribed;  // a dynamic block whose code-length code has four 1-bit codes
  oversubscribed.Put(1, 1);
  oversubscribed.Put(2, 2);
  oversubscribed.Put(0, 5);
  oversubscribed.Put(0, 5);
  oversubscribed.Put(0, 4);
  for (int i = 0; i < 4; ++i)
    oversubscribed.Put(1, 3);
  oversubscribed.Put(0, 16);
  broken.emplace_back("over-subscribed code", oversubscribed.Bytes());
  for (const auto& [name, stream] : broken) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FinalBlockByZlib(stream).has_value()) << "the case is not broken";
    EXPECT_THROW(FindFinalBlock(stream.data(), stream.size()), std::runtime_error);
  }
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

// Opaque rows as RGB and BGR bytes, for every length up to 13 (whole groups of four pixels and
// the rest one by one): the colour bytes in order, nothing written past the last pixel.
TEST(PixelRows, OpaqueRowsKeepEveryColourByteInOrder) {
  uint32_t words[13];
  for (uint32_t i = 0; i < 13; ++i)
    words[i] = 0xA0000000u + i * 0x0103070Bu + 0x00102030u;
  for (int64_t n = 0; n <= 13; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> rgb(3 * 13 + 1, 0xEE), bgr(3 * 13 + 1, 0xEE);
    ToRgb(words, n, {false, 0}, rgb.data());
    ToBgr(words, n, {false, 0}, bgr.data());
    for (int64_t i = 0; i < 3 * 13 + 1; ++i) {
      if (i >= 3 * n) {
        ASSERT_EQ(rgb[i], 0xEE) << i;
        ASSERT_EQ(bgr[i], 0xEE) << i;
        continue;
      }
      const uint32_t w = words[i / 3];
      const int byte = static_cast<int>(i % 3);
      ASSERT_EQ(rgb[i], static_cast<uint8_t>(w >> (16 - 8 * byte))) << i;
      ASSERT_EQ(bgr[i], static_cast<uint8_t>(w >> (8 * byte))) << i;
    }
  }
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
      WorkerPool pool(3);
      settings.pool = &pool;
      settings.threads = 3;
      const std::string path = Path(std::string("out.") + c.format);
      WriteInStripes(*picture, path, settings);
      const Difference d = Compare(*picture, Read(path));
      EXPECT_EQ(d.largest, 0);
      std::filesystem::remove(path);
    }
  }
}

// The rows a PNG file holds, after the Up filter is undone, as zlib inflates the joined IDAT
// chunks; every chunk's CRC is checked and the stream must end, checksum and all, exactly at
// the end of the last IDAT. Empty when any of that fails.
std::vector<uint8_t> PngRows(const std::string& file, std::size_t rowBytes, int32_t height) {
  const std::string bytes = ReadAll(file);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto big32 = [&](std::size_t at) {
    return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 | uint32_t{data[at + 2]} << 8 |
           data[at + 3];
  };
  std::vector<uint8_t> idat;
  std::size_t at = 8;
  bool ended = false;
  while (!ended && at + 12 <= bytes.size()) {
    const uint32_t length = big32(at);
    if (at + 12 + length > bytes.size())
      return {};
    const uLong crc = crc32(0, data + at + 4, 4 + length);
    if (crc != big32(at + 8 + length)) {
      ADD_FAILURE() << "CRC of the chunk at " << at;
      return {};
    }
    const std::string type(bytes, at + 4, 4);
    if (type == "IDAT")
      idat.insert(idat.end(), data + at + 8, data + at + 8 + length);
    ended = type == "IEND";
    at += 12 + length;
  }
  EXPECT_TRUE(ended && at == bytes.size()) << "the file ends with its IEND chunk";
  const std::size_t size = rowBytes * static_cast<std::size_t>(height);
  std::vector<uint8_t> rows(size + 1);
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  z.next_in = idat.data();
  z.avail_in = static_cast<uInt>(idat.size());
  z.next_out = rows.data();
  z.avail_out = static_cast<uInt>(rows.size());
  const int result = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  if (result != Z_STREAM_END || z.avail_in != 0 || z.total_out != size) {
    ADD_FAILURE() << "inflate: " << result << ", " << z.avail_in << " bytes left, " << z.total_out
                  << " bytes out of " << size;
    return {};
  }
  rows.resize(size);
  for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r) {
    uint8_t* row = rows.data() + r * rowBytes;
    EXPECT_EQ(row[0], 2) << "row " << r << " filtered Up";
    for (std::size_t i = 1; r > 0 && i < rowBytes; ++i)
      row[i] = static_cast<uint8_t>(row[i] + row[i - rowBytes]);
  }
  return rows;
}

// Parts hold whole rows, about 1 MiB of them: rows of 2000 RGB pixels make parts of 174 rows,
// rows of 350000 parts of one row. The parts join into one stream that zlib reads to its
// checksum whatever the row count, at every compression level, with and without alpha.
TEST_F(StreamWriters, PngPartsJoinIntoOneStreamForAnyRowCount) {
  struct Case {
    int32_t width, height;
    bool alpha;
    int quality;
  };
  const Case cases[] = {
      {1, 1, false, -1},      {5000, 1, true, -1},     {2000, 174, false, -1},
      {2000, 348, false, 0},  {2000, 349, true, 50},   {2000, 175, false, 100},
      {350000, 3, false, -1}, {350000, 2, false, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.alpha ? " RGBA" : " RGB")
                                    << ", quality " << c.quality);
    Bitmap picture = TexturedPicture(c.width, c.height);
    for (int32_t y = 0; y < c.height; ++y)  // coverage, and the colour premultiplied by it
      for (int32_t x = 0; x < c.width; ++x) {
        uint8_t* pixel = picture.ScanLine(y) + 4 * x;
        pixel[3] = static_cast<uint8_t>(c.alpha ? (x * 7 + y * 13) % 256 : 255);
        for (int i = 0; i < 3; ++i)
          pixel[i] = std::min(pixel[i], pixel[3]);
      }
    StreamSettings settings;
    settings.format = "png";
    settings.quality = c.quality;
    WorkerPool pool(3);
    settings.pool = &pool;
    settings.threads = 3;
    settings.layout.alpha = c.alpha;
    const std::string path = Path("parts.png");
    WriteInStripes(picture, path, settings);
    const int channels = c.alpha ? 4 : 3;
    const std::size_t rowBytes = 1 + static_cast<std::size_t>(channels) * c.width;
    const std::vector<uint8_t> rows = PngRows(path, rowBytes, c.height);
    ASSERT_FALSE(rows.empty());
    std::vector<uint8_t> expected(rowBytes - 1);
    for (int32_t y = 0; y < c.height; ++y) {
      const auto* words = reinterpret_cast<const uint32_t*>(picture.ScanLine(y));
      if (c.alpha)
        ToRgba(words, c.width, settings.layout, expected.data());
      else
        ToRgb(words, c.width, settings.layout, expected.data());
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(),
                             rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y + 1)))
          << "row " << y;
    }
    std::filesystem::remove(path);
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
    for (const int threads : {1, 2, 4}) {
      WorkerPool pool(threads);
      StreamSettings settings;
      settings.format = format;
      settings.pool = &pool;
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
      {"jpg", 65500, 65500, ""},
      {"jpg", 10, 65501, "jpg files can be at most 65500 pixels wide and high"},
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

// Jobs run on the pool's threads only, their results come back in the order given, and no
// more than maxPending results wait to be emitted at any time: what an encoder holds is bounded
// whatever the pool's size.
TEST(OrderedWorkersTest, ResultsComeInOrderFromThePoolWithinTheBound) {
  for (const int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(threads);
    constexpr int kMaxPending = 3;
    std::atomic<int> finished{0};
    int emitted = 0;
    int worst = 0;  // the most results finished but not emitted, seen at an emit
    std::vector<int> order;
    OrderedWorkers workers(&pool, kMaxPending, [&](OrderedWorkers::Bytes& bytes) {
      worst = std::max(worst, finished.load() - emitted);
      ++emitted;
      order.push_back(bytes.at(0));
    });
    for (int i = 0; i < 60; ++i) {
      workers.Add([i, &finished] {
        // Uneven work, so that later jobs often end first.
        volatile uint64_t sum = 0;
        for (int k = 0; k < (i % 7) * 20000; ++k)
          sum = sum + static_cast<uint64_t>(k);
        ++finished;
        return OrderedWorkers::Bytes{static_cast<uint8_t>(i)};
      });
    }
    workers.Finish();
    std::vector<int> expected(60);
    for (int i = 0; i < 60; ++i)
      expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_LE(worst, kMaxPending + 1);  // the one being emitted among them
  }
}

// A job that throws stops the file at its turn: the results before it are emitted, none after.
// Two jobs per thread and two more, unless their memory says fewer; never below two.
TEST(OrderedWorkersTest, PendingJobsAreBoundedByTheirMemoryWhateverTheThreads) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    int threads;
    std::size_t jobBytes;
    int pending;
  };
  const Case cases[] = {
      {1, 2 * kMiB, 4},    {15, 2 * kMiB, 32},    {64, 2 * kMiB, 32},  // 64 MiB of 2 MiB jobs
      {15, 16 * kMiB, 4},  {64, 16 * kMiB, 4},    {15, 200 * kMiB, 2},
      {0, 0, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OrderedWorkers::MostPending(c.threads, c.jobBytes), c.pending)
        << c.threads << " threads, jobs of " << c.jobBytes << " bytes";
}

TEST(OrderedWorkersTest, AFailingJobStopsTheFileAtItsTurn) {
  WorkerPool pool(4);
  std::vector<int> order;
  bool thrown = false;
  try {
    OrderedWorkers workers(&pool, 4,
                           [&](OrderedWorkers::Bytes& bytes) { order.push_back(bytes.at(0)); });
    for (int i = 0; i < 20; ++i) {
      workers.Add([i]() -> OrderedWorkers::Bytes {
        if (i == 7)
          throw std::runtime_error("job 7");
        return {static_cast<uint8_t>(i)};
      });
    }
    workers.Finish();
  } catch (const std::runtime_error& e) {
    thrown = std::string(e.what()) == "job 7";
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

// Temporary names fit in a file name's 255 bytes whatever the output's name, keep its
// extension, and are recognised as this process's.
TEST(TemporaryNames, FitInAFileNameAndTellTheirProcess) {
  for (const std::size_t bytes :
       {std::size_t{5}, std::size_t{200}, std::size_t{238}, std::size_t{255}}) {
    const std::string name = std::string(bytes - 4, 'n') + ".PNG";
    const std::string temporary = TemporaryNameFor("some/folder/" + name);
    ASSERT_EQ(temporary.rfind("some/folder/.", 0), 0u) << temporary;
    const std::string file = temporary.substr(std::string("some/folder/").size());
    EXPECT_LE(file.size(), 255u) << bytes;
    EXPECT_TRUE(file.ends_with(".PNG")) << file;
    EXPECT_EQ(TemporaryNameOwner(file), static_cast<long>(getpid())) << file;
  }
  for (const char* other : {"", ".", ".part-1-1.png", ".a.png.part-1-1", ".a.png.part--1.png",
                            ".a.png.part-1-.png", ".a.png.part-+1-1.png", "a.png.part-1-1.png"})
    EXPECT_EQ(TemporaryNameOwner(other), 0) << other;
}

}  // namespace
