/*
 * Passes pictures through the system clipboard in the forms a paste can meet: a bitmap of our own,
 * a foreign image, copied files and encoded bytes. The clipboard is shared by the whole process
 * and keeps its content between tests, so each test puts its own content there before reading. It
 * is reached through QGuiApplication, which must exist before these tests run.
 */
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <string>

#include "platform/PlatformError.h"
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

}  // namespace
