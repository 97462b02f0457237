#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"
#include "tests/platform/PictureEncoders.h"

namespace {

TEST(Clipboard, PictureRoundTrip) {
  Bitmap bitmap(5, 3);
  bitmap.GetCanvas().brush.color = 0x204060;
  // Leaves row 0 and column 0 black, so the two corners checked below differ.
  bitmap.GetCanvas().FillRect({1, 1, 5, 3});
  SetClipboardBitmap(bitmap);
  const Bitmap pasted = GetClipboardBitmap();
  ASSERT_EQ(pasted.Width(), 5);
  ASSERT_EQ(pasted.Height(), 3);
  EXPECT_EQ(pasted.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(pasted.Pixel(4, 2), 0x204060u);
}

TEST(Clipboard, NoPictureIsAnError) {
  // Drops whatever an earlier test left; an empty clipboard and one with text alone must both be
  // refused.
  QGuiApplication::clipboard()->clear();
  EXPECT_THROW(GetClipboardBitmap(), PlatformError);
  QGuiApplication::clipboard()->setText("just text");
  try {
    GetClipboardBitmap();
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_STREQ(e.what(), "The clipboard holds no picture.");
  }
}

// Pictures from other programs arrive in any format; they are converted like files.
TEST(Clipboard, ForeignPicturesAreConverted) {
  QImage image(2, 1, QImage::Format_ARGB32);
  // Fully transparent with black underneath: it must paste as white, so the alpha is blended and
  // not just dropped.
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(1, 0, qRgba(0, 0, 255, 255));
  QGuiApplication::clipboard()->setImage(image);
  const Bitmap pasted = GetClipboardBitmap();
  EXPECT_EQ(pasted.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(pasted.Pixel(1, 0), 0x0000FFu);
}

// Copied picture files, and encoded pictures in formats that Qt's readers do not know, paste
// like an opened file.
// URLs of local files give the bytes of the name: percent-encoded bytes that are not UTF-8
// as they are, UTF-8 names as UTF-8, and a file copied under such a name pastes.
TEST(Clipboard, LocalFileUrlsGiveTheBytesOfTheName) {
  EXPECT_EQ(LocalFileOfUrl(QUrl(QStringLiteral("file:///tmp/caf%E9.png"))), "/tmp/caf\xe9.png");
  EXPECT_EQ(LocalFileOfUrl(QUrl::fromLocalFile(QString::fromUtf8("/tmp/caf\xc3\xa9 1%.png"))),
            "/tmp/caf\xc3\xa9 1%.png");
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/caf\xe9.png";
  QImage image(6, 3, QImage::Format_RGB32);
  image.fill(qRgb(255, 0, 0));
  SavePicture(BitmapFromQImage(image), path);
  auto* files = new QMimeData;
  files->setUrls(
      {QUrl(QStringLiteral("file://") +
            QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding("/")))});
  QGuiApplication::clipboard()->setMimeData(files);
  EXPECT_EQ(GetClipboardBitmap().Width(), 6);
  std::remove(path.c_str());  // QTemporaryDir removes only names it can spell
}

// Copied picture files, and encoded pictures in formats that Qt's readers do not know, paste
// like an opened file.
TEST(Clipboard, CopiedFilesAndEncodedPicturesPaste) {
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(qRgb(0, 0, 255));
  const QByteArray avif = EncodeAvif(image);
  QTemporaryDir dir;
  const QString path = dir.filePath("copied.avif");
  {
    // The enclosing block closes the file, so its bytes are written out before the paste reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(avif);
  }
  // The clipboard takes ownership of the mime data, so each step allocates a new object and does
  // not delete it.
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(dir.filePath("copied.txt")), QUrl::fromLocalFile(path)});
  QGuiApplication::clipboard()->setMimeData(files);
  try {
    GetClipboardBitmap();
    FAIL() << "the first file is the one pasted, and it does not exist";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("copied.txt\": there is no such file"), std::string::npos)
        << e.what();
  }

  // A web address is passed over, and the first local file is pasted instead.
  files = new QMimeData;
  files->setUrls(
      {QUrl(QStringLiteral("https://example.invalid/x.png")), QUrl::fromLocalFile(path)});
  QGuiApplication::clipboard()->setMimeData(files);
  Bitmap pasted = GetClipboardBitmap();
  ASSERT_EQ(pasted.Width(), 8);
  EXPECT_EQ(pasted.Pixel(7, 3), 0x0000FFu);

  // No file and no decoded image here, just the bytes under their MIME type.
  auto* encoded = new QMimeData;
  encoded->setData(QStringLiteral("image/avif"), avif);
  QGuiApplication::clipboard()->setMimeData(encoded);
  pasted = GetClipboardBitmap();
  ASSERT_EQ(pasted.Height(), 4);
  EXPECT_EQ(pasted.Pixel(0, 0), 0x0000FFu);

  encoded = new QMimeData;
  // Half the bytes: the error names the clipboard, as there is no path to name.
  encoded->setData(QStringLiteral("image/avif"), avif.left(avif.size() / 2));
  QGuiApplication::clipboard()->setMimeData(encoded);
  try {
    GetClipboardBitmap();
    FAIL() << "no error";
  } catch (const PlatformError& e) {
    EXPECT_STREQ(e.what(), "Cannot load the picture on the clipboard: the file is truncated.");
  }
}

// Read now, decoded later: what the clipboard held when it was read is what decodes, on
// another thread, whatever the clipboard holds by then; a clipboard without a picture fails
// at once.
TEST(Clipboard, ReadNowDecodeElsewhere) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("copied.png").toStdString();
  Bitmap copied(6, 2);
  copied.GetCanvas().brush.color = 0x102030;
  copied.GetCanvas().FillRect({0, 0, 6, 2});
  SavePicture(copied, path);
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  QGuiApplication::clipboard()->setMimeData(files);
  const std::function<Bitmap()> fromFile = ClipboardPictureReader();
  SetClipboardBitmap(Bitmap(3, 9));
  const std::function<Bitmap()> fromImage = ClipboardPictureReader();
  QGuiApplication::clipboard()->clear();
  EXPECT_THROW(ClipboardPictureReader(), PlatformError);

  Bitmap first, second;
  std::thread([&] {
    first = fromFile();
    second = fromImage();
  }).join();
  ASSERT_EQ(first.Width(), 6);
  EXPECT_EQ(first.Pixel(5, 1), 0x102030u);
  EXPECT_EQ(second.Height(), 9);
}

}  // namespace
