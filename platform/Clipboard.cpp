#include "platform/Clipboard.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include "platform/PictureFile.h"
#include "platform/PictureReaders.h"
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
  QClipboard& clipboard = SystemClipboard();
  const QImage image = clipboard.image();
  if (!image.isNull() && image.width() > 0 && image.height() > 0)
    return BitmapFromQImage(image);
  if (const QMimeData* data = clipboard.mimeData()) {
    std::string damage;  // a paste has no one to tell; the picture is what decodes
    // Files copied in a file manager: the first one that is a local file, read like an
    // opened file (its errors name it).
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile())
        return LoadPicture(LocalFileOfUrl(url), damage);
    }
    // Encoded pictures of formats that Qt's own readers, behind image(), do not know.
    for (const char* type : {"image/heic", "image/heif", "image/avif", "image/jxl"}) {
      if (data->hasFormat(QLatin1String(type)))
        return DecodePicture(data->data(QLatin1String(type)), {}, "on the clipboard", damage);
    }
  }
  throw PlatformError("The clipboard holds no picture.");
}

void SetClipboardBitmap(const Bitmap& bitmap) {
  SystemClipboard().setImage(QtImage(bitmap));
}

void SetClipboardBitmapWithAlpha(const Bitmap& bitmap) {
  SystemClipboard().setImage(QtImageWithAlpha(bitmap));
}
