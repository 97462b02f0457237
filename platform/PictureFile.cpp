#include "platform/PictureFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>

#include <algorithm>
#include <mutex>

#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

namespace {

// Qt's own limit on one decoded image, in megabytes: room for the largest accepted picture
// even when the decoder produces 16-bit channels (8 bytes per pixel) before our conversion.
// Qt keeps one limit for the whole process.
constexpr int kReaderAllocationLimitMB = static_cast<int>(kMaxPicturePixels * 8 / (1024 * 1024));

QString FromNarrow(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

[[noreturn]] void LoadFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot load the picture \"" + path + "\": " + reason + ".");
}

[[noreturn]] void SaveFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot save the picture \"" + path + "\": " + reason + ".");
}

void Write(const Bitmap& bitmap, const std::string& path, const QByteArray& format, int quality) {
  if (bitmap.Empty())
    SaveFailed(path, "the picture is empty");
  QSaveFile file(FromNarrow(path));
  if (!file.open(QIODevice::WriteOnly))
    SaveFailed(path, file.errorString().toStdString());
  QImageWriter writer(&file, format);
  if (quality >= 0)
    writer.setQuality(quality);
  if (!writer.write(QtImage(bitmap))) {
    file.cancelWriting();
    SaveFailed(path, writer.errorString().toStdString());
  }
  if (!file.commit())
    SaveFailed(path, file.errorString().toStdString());
}

}  // namespace

Bitmap LoadPicture(const std::string& path) {
  return LoadPicture(path, nullptr);
}

Bitmap LoadPicture(const std::string& path, AlphaPlane* alpha) {
  const QString name = FromNarrow(path);
  const QFileInfo info(name);
  if (!info.exists())
    LoadFailed(path, "there is no such file");
  if (info.isDir())
    LoadFailed(path, "it is a folder");
  // A pipe or a device could block the viewer for ever or never end.
  if (!info.isFile())
    LoadFailed(path, "it is not a regular file");

  QFile file(name);
  if (!file.open(QIODevice::ReadOnly))
    LoadFailed(path, file.errorString().toStdString());
  if (file.size() == 0)
    LoadFailed(path, "the file is empty");

  // The reader takes the format from the extension and falls back to the content.
  QImageReader reader(&file);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid() && int64_t{size.width()} * size.height() > kMaxPicturePixels) {
    LoadFailed(path, "it is " + std::to_string(size.width()) + " x " +
                         std::to_string(size.height()) +
                         " pixels, more than the 16384 x 16384 pixels that can be opened");
  }
  // Qt keeps the limit for the whole process; set it once, so that loads on several threads
  // (the batch tool's workers) do not race on it.
  static std::once_flag limitSet;
  std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kReaderAllocationLimitMB); });
  const QImage image = reader.read();
  if (image.isNull())
    LoadFailed(path, reader.errorString().toStdString());
  if (image.width() == 0 || image.height() == 0)
    LoadFailed(path, "the picture has no pixels");
  if (int64_t{image.width()} * image.height() > kMaxPicturePixels)
    LoadFailed(path, "it is larger than the 16384 x 16384 pixels that can be opened");
  if (alpha != nullptr)
    *alpha = AlphaFromQImage(image);
  return BitmapFromQImage(image);
}

std::vector<std::string> ReadablePictureExtensions() {
  std::vector<std::string> extensions;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    extensions.push_back(format.toLower().toStdString());
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  return extensions;
}

void SaveBitmapFile(const Bitmap& bitmap, const std::string& path) {
  Write(bitmap, path, "bmp", -1);
}

void SavePicture(const Bitmap& bitmap, const std::string& path, int quality) {
  const QByteArray suffix = QFileInfo(FromNarrow(path)).suffix().toLower().toLatin1();
  QByteArray format;
  if (suffix == "bmp" || suffix == "png" || suffix == "webp")
    format = suffix;
  else if (suffix == "jpg" || suffix == "jpeg")
    format = "jpeg";
  else if (suffix == "tif" || suffix == "tiff")
    format = "tiff";
  else
    SaveFailed(path,
               "its extension names no format that can be written (use .bmp, .png, "
               ".jpg, .webp or .tif)");
  Write(bitmap, path, format, quality);
}
