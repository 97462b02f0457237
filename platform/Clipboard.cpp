#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

namespace {

QClipboard& SystemClipboard() {
  if (QGuiApplication::instance() == nullptr)
    throw PlatformError("The clipboard needs a running application.");
  return *QGuiApplication::clipboard();
}

}  // namespace

Bitmap GetClipboardBitmap() {
  const QImage image = SystemClipboard().image();
  if (image.isNull() || image.width() == 0 || image.height() == 0)
    throw PlatformError("The clipboard holds no picture.");
  return BitmapFromQImage(image);
}

void SetClipboardBitmap(const Bitmap& bitmap) {
  SystemClipboard().setImage(QtImage(bitmap));
}

void SetClipboardBitmapWithAlpha(const Bitmap& bitmap) {
  SystemClipboard().setImage(QtImageWithAlpha(bitmap));
}
