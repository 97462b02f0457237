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
  return ClipboardPictureReader()();
}

std::function<Bitmap()> ClipboardPictureReader() {
  QClipboard& clipboard = SystemClipboard();
  const QImage image = clipboard.image();
  if (!image.isNull() && image.width() > 0 && image.height() > 0)
    return [image] { return BitmapFromQImage(image); };
  if (const QMimeData* data = clipboard.mimeData()) {
    // Files copied in a file manager: the first one that is a local file, read like an
    // opened file (its errors name it). A paste has no one to tell of damage; the picture is
    // what decodes.
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile())
        return [path = LocalFileOfUrl(url)] {
          std::string damage;
          return LoadPicture(path, damage);
        };
    }
    // Encoded pictures of formats that Qt's own readers, behind image(), do not know.
    for (const char* type : {"image/heic", "image/heif", "image/avif", "image/jxl"}) {
      if (data->hasFormat(QLatin1String(type)))
        return [bytes = data->data(QLatin1String(type))] {
          std::string damage;
          return DecodePicture(bytes, {}, "on the clipboard", damage);
        };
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
