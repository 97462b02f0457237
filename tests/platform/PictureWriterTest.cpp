// Writing each format the save dialog offers: the format named by the caller whatever the
// extension, the pixels read back, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/PictureFile.h"
#include "platform/PictureWriter.h"
#include "platform/PlatformError.h"

namespace {

TEST(PictureWriter, FormatOfTheExtensionInAnyCase) {
  struct Case {
    const char* path;
    std::optional<PictureFormat> format;
  };
  // Only the last dot of the file name counts: a.tif.png is PNG and a.png.txt is nothing. A dot in
  // a folder name (dir.png/a) or one that starts the name (.png) gives no extension.
  const Case cases[] = {{"a.bmp", PictureFormat::Bmp},    {"a.PNG", PictureFormat::Png},
                        {"a.jpg", PictureFormat::Jpeg},   {"a.JPeg", PictureFormat::Jpeg},
                        {"a.webp", PictureFormat::Webp},  {"a.tif", PictureFormat::Tiff},
                        {"a.TIFF", PictureFormat::Tiff},  {"dir.png/a", std::nullopt},
                        {"a.gif", std::nullopt},          {"NoName", std::nullopt},
                        {".png", std::nullopt},           {"a.png.txt", std::nullopt},
                        {"a.tif.png", PictureFormat::Png}};
  // The table checks single spellings, while the loop after it passes each format's whole
  // extensions string behind one "x.", so FormatOfExtension has to cope with that string as it
  // stands.
  for (const Case& c : cases)
    EXPECT_EQ(FormatOfExtension(c.path), c.format) << c.path;
  // Every format's extensions lead back to it.
  for (const PictureFormatInfo& info : WritableFormats())
    EXPECT_EQ(FormatOfExtension(std::string("x.") + info.extensions), info.format) << info.label;
}

TEST(PictureWriter, EachFormatWhateverTheExtension) {
  struct Case {
    PictureFormat format;
    QByteArray signature;  // the file's first bytes
    int tolerance;         // per channel; 0 for the lossless formats
  };
  const Case cases[] = {
      {PictureFormat::Bmp, "BM", 0},
      {PictureFormat::Png, "\x89PNG", 0},
      {PictureFormat::Jpeg, "\xFF\xD8\xFF", 12},
      {PictureFormat::Webp, "RIFF", 12},
      {PictureFormat::Tiff, "", 0},  // "II*" or "MM": checked below
  };
  // A gentle gradient, which lossy codecs keep closely. The largest values, 6 * 39 = 234 and 8 *
  // 29 = 232, fit a byte, so no channel wraps round and makes a hard edge.
  Bitmap picture(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = picture.ScanLine(y) + 4 * x;
      p[0] = static_cast<uint8_t>(6 * x);
      p[1] = static_cast<uint8_t>(8 * y);
      p[2] = 128;
    }
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatInfo(c.format).label);
    // The extension names no writable format, so the format can come only from the argument. The
    // path is the same in every round, so each write after the first also has to replace an
    // existing file.
    const std::string path = dir.filePath("picture.dat").toStdString();
    WritePicture(picture, path, c.format);
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Four bytes cover the longest signatures, those of PNG and WebP.
    const QByteArray head = file.read(4);
    if (c.format == PictureFormat::Tiff)
      EXPECT_TRUE(head.startsWith("II*") || head.startsWith("MM")) << head.toHex().data();
    else
      EXPECT_TRUE(head.startsWith(c.signature)) << head.toHex().data();
    // With .dat as the extension, the reader has to recognise the format by content.
    const Bitmap back = LoadPicture(path);
    ASSERT_EQ(back.Width(), 40);
    ASSERT_EQ(back.Height(), 30);
    // The largest difference in any of the first three bytes of a pixel; the fourth is not
    // compared, as the picture never sets it.
    int worst = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        for (int i = 0; i < 3; ++i)
          worst = std::max(worst,
                           std::abs(back.ScanLine(y)[4 * x + i] - picture.ScanLine(y)[4 * x + i]));
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(PictureWriter, FailuresNameTheFileAndLeaveNothing) {
  QTemporaryDir dir;
  // The parent folder does not exist, so the file cannot be created.
  const std::string missing = dir.filePath("missing/out.png").toStdString();
  try {
    WritePicture(Bitmap(4, 4), missing, PictureFormat::Png);
    // Records the failure without leaving the test, so the checks below still run.
    ADD_FAILURE() << "no error";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
  }
  const std::string empty = dir.filePath("empty.png").toStdString();
  EXPECT_THROW(WritePicture(Bitmap(), empty, PictureFormat::Png), PlatformError);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(empty)));
  // The listing includes folders, so it would also show a "missing" folder created by the first
  // save.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

}  // namespace
