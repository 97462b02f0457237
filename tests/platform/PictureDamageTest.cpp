// Damaged pictures told apart from sound ones, and the decoding libraries kept quiet: a
// picture that decodes only in part loads with one sentence naming the file and saying what is
// wrong; nothing any library says reaches the terminal; messages stay with the thread that
// decoded.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "tests/StandardError.h"
#include "tests/platform/AddressSpaceCap.h"
#include "tests/platform/FuzzCorpus.h"
#include "tests/platform/GifEncoder.h"
#include "tests/platform/PictureEncoders.h"
#include "tests/platform/TemporaryFiles.h"

namespace {

// Noise, so that every compressor spreads the picture evenly over its file and a cut file
// still holds whole rows.
QImage Noise(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  uint32_t state = 2024;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, (state = state * 1664525 + 1013904223) >> 8);
  return image;
}

QByteArray Encode(const QImage& image, const char* format, bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  EXPECT_TRUE(writer.write(image)) << format;
  return bytes;
}

// A GIF of width x height in 4 colours whose pixel (x, y) has colour (x + y) mod 4.
QByteArray Gif(int width, int height) {
  const std::array<QRgb, 4> palette = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                       qRgb(255, 255, 255)};
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.setPixel(x, y, palette[(x + y) % 4]);
  return EncodeGif(image, palette);
}

// The position of the first byte after a JPEG's start-of-scan header.
qsizetype ScanData(const QByteArray& jpeg) {
  const qsizetype sos = jpeg.indexOf("\xFF\xDA");
  return sos + 2 + (static_cast<uint8_t>(jpeg[sos + 2]) << 8 | static_cast<uint8_t>(jpeg[sos + 3]));
}

class PictureDamageTest : public FilesInTemporaryFolder {};

TEST_F(PictureDamageTest, PicturesDecodedInPartSayWhatIsWrong) {
  const QByteArray bmp = Encode(Noise(64, 48), "bmp");
  QByteArray topDown = bmp;  // rows stored from the top: the height is negative
  topDown[22] = static_cast<char>(-48), topDown[23] = topDown[24] = topDown[25] = '\xFF';
  const QByteArray gif = Gif(40, 30);
  const QByteArray jpeg = Encode(Noise(64, 64), "jpeg");
  const QByteArray progressive = Encode(Noise(64, 64), "jpeg", true);
  QByteArray corruptJpeg = jpeg;  // a stray marker in the middle of the scan
  corruptJpeg.replace(ScanData(jpeg) + 200, 2, "\xFF\xD3");
  const QByteArray png = Encode(Noise(64, 64), "png");

  const std::string upper = "incomplete: the file is truncated and the upper part";
  const std::string lower = "incomplete: the file is truncated and the lower part";
  struct Case {
    const char* name;
    QByteArray bytes;
    std::string damage;  // the middle of the sentence; empty for a sound picture
  };
  const Case cases[] = {
      {"sound.bmp", bmp, ""},
      {"cut.bmp", bmp.left(bmp.size() * 2 / 3), upper},
      {"cut_top_down.bmp", topDown.left(topDown.size() * 2 / 3), lower},
      {"sound.gif", gif, ""},
      {"cut_frame.gif", gif.left(gif.size() / 2), lower},
      {"no_end_marker.gif", gif.left(gif.size() - 1), "damaged: the file ends without its end"},
      {"sound.jpg", jpeg, ""},
      {"cut.jpg", jpeg.left(jpeg.size() * 2 / 3), lower},
      {"cut_progressive.jpg", progressive.left(progressive.size() * 2 / 3),
       "incomplete: the file is truncated, so the picture lacks detail"},
      {"corrupt.jpg", corruptJpeg, "damaged: some of its data is corrupt"},
      {"sound.png", png, ""},
      {"cut.png", png.left(png.size() * 2 / 3), lower},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    std::string damage = "not cleared";
    Bitmap bitmap;
    const std::string printed = StandardErrorOf([&] { bitmap = LoadPicture(path, damage); });
    EXPECT_FALSE(bitmap.Empty()) << c.name;
    EXPECT_EQ(printed, "") << c.name;
    if (c.damage.empty()) {
      EXPECT_EQ(damage, "") << c.name;
    } else {
      EXPECT_EQ(damage.rfind("The picture \"" + path + "\" is " + c.damage, 0), 0u)
          << c.name << ": " << damage;
      EXPECT_EQ(damage.back(), '.') << damage;
    }
  }
}

// The rows of a cut PNG that the file holds are the picture's; the rest is transparent, shown
// white like every transparent pixel.
TEST_F(PictureDamageTest, ACutPngKeepsTheRowsItHolds) {
  const QImage noise = Noise(64, 64);
  const QByteArray png = Encode(noise, "png");
  std::string damage;
  const Bitmap bitmap = LoadPicture(Write("cut.png", png.left(png.size() / 2)), damage);
  ASSERT_EQ(bitmap.Height(), 64);
  EXPECT_FALSE(damage.empty());
  int whole = 0;
  while (whole < 64 && bitmap.Pixel(5, whole) == (noise.pixel(5, whole) & 0xFFFFFFu))
    ++whole;
  EXPECT_GE(whole, 16);
  EXPECT_LT(whole, 40);
  for (int y = 40; y < 64; ++y)
    EXPECT_EQ(bitmap.Pixel(5, y), kWhite) << y;
}

// Files that cannot be loaded fail with one sentence naming the file and the reason in the
// program's own words, and print nothing.
TEST_F(PictureDamageTest, FailuresAreOwnSentencesAndPrintNothing) {
  const QByteArray png = Encode(Noise(16, 16), "png");
  QByteArray crc = png;
  crc[crc.indexOf("IDAT") + 6] ^= 0x55;  // the data no longer matches its checksum
  // An icon whose one image is that PNG, read by Qt's icon and PNG readers, whose libpng
  // complains through Qt's messages.
  QByteArray icon("\0\0\x01\0\x01\0\x10\x10\0\0\x01\0\x20\0", 14);
  for (const uint32_t v : {static_cast<uint32_t>(crc.size()), 22u})
    for (int shift = 0; shift < 32; shift += 8)
      icon.append(static_cast<char>((v >> shift) & 0xFF));
  icon.append(crc);
  const QByteArray tiff = Encode(Noise(64, 64), "tiff");
  const QByteArray webp = Encode(Noise(64, 64), "webp");
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"checksum.png", crc, "its pixel data is damaged"},
      {"checksum_inside.ico", icon, "its picture data is damaged"},
      {"header_only.png", png.left(20), "the file is truncated before its picture begins"},
      {"cut.tif", tiff.left(tiff.size() / 2), "the file is truncated"},
      {"cut.webp", webp.left(webp.size() / 2), "its picture data is damaged"},
      {"text.jpg", "\xFF\xD8\xFF this is no JPEG", "its picture data is damaged"},
      {"text.txt", "this is no picture at all", "its format is not one that can be read"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    std::string message;
    const std::string printed = StandardErrorOf([&] {
      try {
        LoadPicture(path);
      } catch (const PlatformError& e) {
        message = e.what();
      }
    });
    EXPECT_EQ(message, "Cannot load the picture \"" + path + "\": " + c.reason + ".") << c.name;
    EXPECT_EQ(printed, "") << c.name;
  }
}

// HEIF, AVIF and JPEG XL files with corrupt data: their libraries (libjxl above all) print
// traces of their own, which stay off the terminal too.
TEST_F(PictureDamageTest, CorruptFilesOfTheCodecLibrariesPrintNothing) {
  const QImage noise = Noise(64, 48);
  const std::pair<const char*, QByteArray> files[] = {
      {"corrupt.heic", EncodeHeif(noise)},
      {"corrupt.avif", EncodeAvif(noise)},
      {"corrupt.jxl", EncodeJpegXl(noise)},
  };
  for (const auto& [name, encoded] : files) {
    for (qsizetype from : {qsizetype{12}, encoded.size() / 3, encoded.size() * 2 / 3}) {
      QByteArray bytes = encoded;
      for (qsizetype i = from; i < std::min(bytes.size(), from + 24); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
      const std::string path = Write(name, bytes);
      std::string message;
      const std::string printed = StandardErrorOf([&] {
        try {
          std::string damage;
          LoadPicture(path, damage);
        } catch (const PlatformError& e) {
          message = e.what();
        }
      });
      EXPECT_EQ(printed, "") << name << " from " << from;
      if (!message.empty()) {
        EXPECT_EQ(message.rfind("Cannot load the picture \"" + path + "\": ", 0), 0u) << message;
      }
    }
  }
}

// Every picture of the fuzzing corpus, good, cut or mangled, loads or fails without printing
// a line (a mangled AVIF once made its AV1 decoder print).
TEST_F(PictureDamageTest, NoPictureOfTheFuzzingCorpusPrints) {
  int seeds = 0;
  const auto write = [&](const std::string& name, const QByteArray& bytes) {
    return Write(name, bytes);
  };
  ForEachCorpusPicture(write, [&](const QString& seed, const std::string& path) {
    ++seeds;
    const std::string printed = StandardErrorOf([&] {
      try {
        std::string damage;
        LoadPicture(path, damage);
      } catch (const PlatformError&) {
      }
    });
    EXPECT_EQ(printed, "") << seed.toStdString();
  });
  EXPECT_GT(seeds, 30);
}

// Files found by the fuzzer that made a library take gigabytes or minutes (see the replay
// corpus): each now fails at once with its reason, or loads when the picture is whole. The
// address space is capped far below the gigabytes they claim, so that a reader that asks for
// them fails here too, not only under the sanitizers' replay.
TEST_F(PictureDamageTest, FilesThatClaimFarMoreThanTheyHold) {
  struct Case {
    const char* seed;
    const char* name;
    const char* outcome;  // a word of the error, or "" for a picture that loads whole
  };
  const Case cases[] = {
      // libpng asked for the 1.7 GB that a text chunk before the pixels claims.
      {"png_text_chunk_before_pixels_claiming_1700mb", "a.png", "truncated"},
      // The same after the pixels: the picture is whole.
      {"png_text_chunk_claiming_1600mb", "b.png", ""},
      // Qt's ICNS reader asked for the 1.8 GB that an entry of the table of contents claims.
      {"icns_toc_entry_claiming_1800mb", "c.icns", "damaged"},
      // Qt's TGA reader stepped through billions of bytes for a colour map.
      {"tga_colour_map_skipped_for_a_minute", "d.tga", "truncated"},
      // libheif filled a 43813 x 8832 canvas (1.1 GB, 4 s) for a 24 x 16 picture.
      {"heif_overlay_canvas_far_larger_than_the_picture", "e.heic", "damaged"},
  };
  for (const Case& c : cases) {
    QFile seed(QStringLiteral(ZV_SOURCE_DIR "/tests/fuzz/corpus/picture/%1.seed")
                   .arg(QLatin1String(c.seed)));
    ASSERT_TRUE(seed.open(QIODevice::ReadOnly)) << c.seed;
    const std::string path = Write(c.name, seed.readAll().mid(1));
    std::string message;
    std::string damage;
    {
      std::optional<AddressSpaceCap> cap;
      if (kAddressSpaceCanBeCapped)
        cap.emplace(uint64_t{512} << 20);
      try {
        LoadPicture(path, damage);
      } catch (const PlatformError& error) {
        message = error.what();
      }
    }
    if (*c.outcome == '\0') {
      EXPECT_EQ(message, "") << c.seed;
      EXPECT_EQ(damage, "") << c.seed;
    } else {
      EXPECT_NE(message.find(c.outcome), std::string::npos) << c.seed << ": " << message;
    }
  }
}

// Messages go to the thread that decodes: sound and cut pictures loaded side by side on
// several threads each get their own verdict.
TEST_F(PictureDamageTest, EachThreadGetsItsOwnMessages) {
  const QByteArray jpeg = Encode(Noise(160, 160), "jpeg");
  const std::string sound = Write("sound.jpg", jpeg);
  const std::string cut = Write("cut.jpg", jpeg.left(jpeg.size() / 2));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const bool damaged = (i + t) % 2 == 0;
        std::string damage;
        LoadPicture(damaged ? cut : sound, damage);
        if (damage.empty() == damaged)
          ++wrong;
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
