// Pictures that are broken, extreme or oddly named, opened and drawn the way the viewer does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "painters/SRImagePainter.h"
#include "platform/PictureFile.h"
#include "tests/painters/PainterFixtures.h"

namespace {

class HostileInputTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  std::string Write(const std::string& name, const QByteArray& bytes) const {
    QFile file(QString::fromStdString(Path(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return Path(name);
  }
  QByteArray Read(const std::string& path) const {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  std::string Picture(const std::string& name, int w, int h) const {
    Bitmap picture(w, h);
    FillCoordinates(picture, 0, 0);
    SavePicture(picture, Path(name));
    return Path(name);
  }

  // Draws a 64 x 48 view of the picture's bottom-right corner at the scale until it
  // completes, the view clipped to the picture as the window clips it. The number of passes
  // stays small because every pass computes a bounded number of tiles.
  void DrawCorner(C_SRImagePainter& painter, double scale) {
    const RectD b = painter.GetBounds();
    const double right = std::ceil(b.right * scale), bottom = std::ceil(b.bottom * scale);
    const double left = std::max(0.0, right - 64), top = std::max(0.0, bottom - 48);
    const TRect dest = {0, 0, static_cast<int32_t>(right - left),
                        static_cast<int32_t>(bottom - top)};
    Bitmap target(64, 48);
    const double k = 1 / scale;
    int passes = 0;
    while (painter.Draw(left * k, top * k, right * k, bottom * k, target.GetCanvas(), dest) ==
           Status::Unfinished)
      ASSERT_LT(++passes, 200) << "scale " << scale;
  }

  QTemporaryDir dir_;
};

// Each bad file gives one message naming the file, keeps the previous picture and can still
// be drawn at every scale.
TEST_F(HostileInputTest, BrokenFilesKeepThePreviousPicture) {
  const std::string good = Picture("good.png", 50, 40);
  const QByteArray png = Read(Picture("p.png", 30, 20));
  const QByteArray jpeg = Read(Picture("j.jpg", 30, 20));
  const QByteArray gif = [&] {
    // The shortest valid GIF: 1 x 1, one colour, then cut in the middle of its image data.
    return QByteArray::fromHex(
        "4749463839610100010080000000000000ffffff21f90401000000002c00000000010001000002024401003b");
  }();
  QByteArray huge = png.left(33);  // signature and header chunk only
  huge[16] = 0x00, huge[17] = 0x01, huge[18] = 0x86, huge[19] = static_cast<char>(0xa0);  // 100000
  huge[20] = 0x00, huge[21] = 0x01, huge[22] = 0x86, huge[23] = static_cast<char>(0xa0);

  const std::vector<std::pair<std::string, QByteArray>> files = {
      {"empty.png", QByteArray()},
      {"truncated.jpg", jpeg.left(jpeg.size() / 2)},
      {"truncated.png", png.left(png.size() / 2)},
      {"truncated.gif", gif.left(gif.size() - 8)},
      {"huge header.png", huge},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    C_SRImagePainter painter;
    ASSERT_TRUE(painter.LoadFile(good).Ok());
    const LoadResult result = painter.LoadFile(Write(name, bytes));
    // A truncated picture may decode partly (then it is the new picture, with a warning that
    // names the file); otherwise the message names the file and the previous picture stays.
    if (!result.Ok()) {
      EXPECT_NE(result.message.find(name), std::string::npos) << result.message;
      EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 50, 40}));
    } else {
      EXPECT_TRUE(result.message.empty());
      EXPECT_NE(name.find("truncated"), std::string::npos);
      EXPECT_NE(result.warning.find(name + "\" is incomplete"), std::string::npos)
          << result.warning;
      EXPECT_EQ(painter.GetBounds().right, name == "truncated.gif" ? 1 : 30);
    }
    for (double scale : {1.0, 8.0, 100.0})
      DrawCorner(painter, scale);
  }

  // A folder, a missing path and (unless running as root) an unreadable file.
  const std::string unreadable = Picture("locked.png", 10, 10);
  chmod(unreadable.c_str(), 0);
  std::vector<std::string> bad = {dir_.path().toStdString(), Path("missing.png")};
  if (geteuid() != 0)
    bad.push_back(unreadable);
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    C_SRImagePainter painter;
    painter.LoadFile(good);
    const LoadResult result = painter.LoadFile(path);
    ASSERT_FALSE(result.Ok());
    EXPECT_FALSE(result.message.empty());
    EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 50, 40}));
    DrawCorner(painter, 8);
  }
}

TEST_F(HostileInputTest, TinyAndThinPicturesDrawAtEveryScale) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 10000}, {10000, 1}, {3, 2}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    C_SRImagePainter painter;
    painter.LoadFile(Picture("thin.png", w, h));
    ASSERT_EQ(painter.GetBounds(), (RectD{0, 0, static_cast<double>(w), static_cast<double>(h)}));
    for (double scale : {0.01, 1.0, 8.0, 100.0})
      DrawCorner(painter, scale);
  }
}

TEST_F(HostileInputTest, PathsWithSpacesAndNonAsciiCharactersOpen) {
  C_SRImagePainter painter;
  EXPECT_TRUE(painter.LoadFile(Picture("a picture – ünïcødé 写真.png", 12, 9)).Ok());
  EXPECT_EQ(painter.GetBounds(), (RectD{0, 0, 12, 9}));
}

}  // namespace
