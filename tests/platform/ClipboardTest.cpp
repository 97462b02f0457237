#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "platform/PlatformError.h"

namespace {

TEST(Clipboard, PictureRoundTrip) {
  Bitmap bitmap(5, 3);
  bitmap.GetCanvas().brush.color = 0x204060;
  bitmap.GetCanvas().FillRect({1, 1, 5, 3});
  SetClipboardBitmap(bitmap);
  const Bitmap pasted = GetClipboardBitmap();
  ASSERT_EQ(pasted.Width(), 5);
  ASSERT_EQ(pasted.Height(), 3);
  EXPECT_EQ(pasted.Pixel(0, 0), 0x000000u);
  EXPECT_EQ(pasted.Pixel(4, 2), 0x204060u);
}

TEST(Clipboard, NoPictureIsAnError) {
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
  image.setPixel(0, 0, qRgba(0, 0, 0, 0));
  image.setPixel(1, 0, qRgba(0, 0, 255, 255));
  QGuiApplication::clipboard()->setImage(image);
  const Bitmap pasted = GetClipboardBitmap();
  EXPECT_EQ(pasted.Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(pasted.Pixel(1, 0), 0x0000FFu);
}

}  // namespace
