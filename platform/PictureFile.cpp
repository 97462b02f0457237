/*
 * Turns picture files into bitmaps and bitmaps into files, with failures thrown as PlatformError
 * sentences. LoadPicture checks the path, reads the whole file and hands the bytes to
 * DecodePicture, which picks a reader by content, then checks and converts the image it gets back.
 * Damage travels apart from failure: a partly decoded picture is still returned, with a sentence
 * about it. Both save functions settle the format first and leave the writing to WritePicture.
 */
#include "platform/PictureFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <new>
#include <optional>

#include "platform/LibraryMessages.h"
#include "platform/PictureReaders.h"
#include "platform/PictureWriter.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

namespace {

QString FromNarrow(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

[[noreturn]] void LoadFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot load the picture \"" + path + "\": " + reason + ".");
}

[[noreturn]] void SaveFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot save the picture \"" + path + "\": " + reason + ".");
}

}  // namespace

Bitmap LoadPicture(const std::string& path) {
  std::string damage;
  return LoadPicture(path, damage);
}

Bitmap LoadPicture(const std::string& path, std::string& damage, AlphaPlane* alpha) {
  // Cleared before the first check that can throw, so no sentence from an earlier call survives a
  // failure.
  damage.clear();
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
  QByteArray bytes;
  try {
    bytes = file.readAll();
  } catch (const std::bad_alloc&) {
    LoadFailed(path, "there is not enough memory to read the file");
  }
  // readAll has no error result of its own, so a failed read shows only as a byte count that
  // differs from the file's size.
  if (bytes.size() != file.size())
    LoadFailed(path, "the file cannot be read");

  // The suffix is only a hint: "a.JPG" gives "jpg", which DecodePicture uses just for
  // PictureKind::Other.
  return DecodePicture(bytes, info.suffix().toLower().toLatin1(), "\"" + path + "\"", damage,
                       alpha);
}

Bitmap DecodePicture(QByteArray bytes, const QByteArray& format, const std::string& name,
                     std::string& damage, AlphaPlane* alpha) {
  damage.clear();
  const auto failed = [&](const std::string& reason) {
    throw PlatformError("Cannot load the picture " + name + ": " + reason + ".");
  };
  // The readers never throw; a memory shortage inside Qt's conversions shows as a null image.
  // What the libraries say meanwhile stays here (the readers read what concerns them).
  DecodedPicture decoded;
  // Declared outside the try block so that it also collects during the conversions below, until
  // the function returns.
  LibraryMessages quiet;
  try {
    switch (SniffPicture(bytes)) {
      case PictureKind::Png:
        decoded = ReadPng(bytes);
        break;
      case PictureKind::Heif:
        decoded = ReadHeif(bytes);
        break;
      case PictureKind::Avif:
        decoded = ReadAvif(bytes);
        break;
      case PictureKind::JpegXl:
        decoded = ReadJpegXl(bytes);
        break;
      case PictureKind::Other:
        decoded = ReadWithQt(bytes, format);
        break;
    }
  } catch (const std::bad_alloc&) {
    failed("there is not enough memory to decode it");
  }
  bytes.clear();
  const QImage& image = decoded.image;
  if (image.isNull())
    failed(decoded.failure.empty() ? "it cannot be decoded" : decoded.failure);
  if (image.width() == 0 || image.height() == 0)
    failed("the picture has no pixels");
  // The limit is on area, not on sides: 20000 x 13421 passes, because 268435456 / 13421 is 20001
  // in whole numbers, while 16385 x 16384 is refused.
  if (const std::string refusal = SizeRefusal(image.width(), image.height()); !refusal.empty())
    failed(refusal);
  Bitmap bitmap;
  try {
    // Taken from the decoded image, as the bitmap has its transparency already blended onto white.
    if (alpha != nullptr)
      *alpha = AlphaFromQImage(image);
    bitmap = BitmapFromQImage(image);
  } catch (const PlatformError&) {
    failed(NoMemoryFor(image.width(), image.height()));
  }
  // Set only once nothing can fail any more, so damage stays empty whenever this function throws
  // PlatformError.
  if (!decoded.damage.empty())
    damage = "The picture " + name + " is " + decoded.damage + ".";
  return bitmap;
}

std::vector<std::string> ReadablePictureExtensions() {
  std::vector<std::string> extensions;
  for (const QByteArray& format : QImageReader::supportedImageFormats())
    extensions.push_back(format.toLower().toStdString());
  // Read by the readers of their own libraries, beside Qt's.
  for (const char* own : {"avif", "heic", "heif", "hif", "jxl", "png"})
    extensions.emplace_back(own);
  // std::unique drops only neighbouring duplicates, so the sort must come first; "png", if Qt
  // lists it too, then appears once.
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  return extensions;
}

void SaveBitmapFile(const Bitmap& bitmap, const std::string& path) {
  WritePicture(bitmap, path, PictureFormat::Bmp, false, -1);
}

void SavePicture(const Bitmap& bitmap, const std::string& path, int quality) {
  const std::optional<PictureFormat> format = FormatOfExtension(path);
  if (!format)
    SaveFailed(path,
               "its extension names no format that can be written (use .bmp, .png, "
               ".jpg, .webp or .tif)");
  // A quality of -1 goes on as it is: this overload of WritePicture does not put kSaveQuality in
  // its place for JPEG and WebP, as the one without a quality does.
  WritePicture(bitmap, path, *format, false, quality);
}
