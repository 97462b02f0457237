#include "platform/PictureWriter.h"

#include <QByteArray>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

namespace {

constexpr std::array<PictureFormatInfo, 5> kFormats = {{
    {PictureFormat::Bmp, "Bitmap", "bmp"},
    {PictureFormat::Png, "PNG", "png"},
    {PictureFormat::Jpeg, "JPEG", "jpg jpeg"},
    {PictureFormat::Webp, "WebP", "webp"},
    {PictureFormat::Tiff, "TIFF", "tif tiff"},
}};

// The name of the format for Qt's image writers.
QByteArray WriterFormat(PictureFormat format) {
  switch (format) {
    case PictureFormat::Bmp:
      return "bmp";
    case PictureFormat::Png:
      return "png";
    case PictureFormat::Jpeg:
      return "jpeg";
    case PictureFormat::Webp:
      return "webp";
    case PictureFormat::Tiff:
      return "tiff";
  }
  return {};
}

[[noreturn]] void WriteFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot save the picture \"" + path + "\": " + reason + ".");
}

}  // namespace

const std::array<PictureFormatInfo, 5>& WritableFormats() {
  return kFormats;
}

const PictureFormatInfo& FormatInfo(PictureFormat format) {
  for (const PictureFormatInfo& info : kFormats)
    if (info.format == format)
      return info;
  return kFormats[0];
}

std::optional<PictureFormat> FormatOfExtension(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension.empty())
    return std::nullopt;
  for (const PictureFormatInfo& info : kFormats) {
    const std::string list = std::string(" ") + info.extensions + " ";
    if (list.find(" " + extension + " ") != std::string::npos)
      return info.format;
  }
  return std::nullopt;
}

bool KeepsAlpha(PictureFormat format) {
  return format == PictureFormat::Png || format == PictureFormat::Webp ||
         format == PictureFormat::Tiff;
}

void WritePicture(const Bitmap& bitmap, const std::string& path, PictureFormat format,
                  bool premultipliedAlpha) {
  if (bitmap.Empty())
    WriteFailed(path, "the picture is empty");
  const QByteArray writerFormat = WriterFormat(format);
  if (!QImageWriter::supportedImageFormats().contains(writerFormat))
    WriteFailed(path, "this system has no writer for " + std::string(FormatInfo(format).label));
  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!file.open(QIODevice::WriteOnly))
    WriteFailed(path, file.errorString().toStdString());
  QImageWriter writer(&file, writerFormat);
  if (format == PictureFormat::Jpeg || format == PictureFormat::Webp)
    writer.setQuality(kSaveQuality);
  const bool alpha = premultipliedAlpha && KeepsAlpha(format);
  if (!writer.write(alpha ? QtImageWithAlpha(bitmap) : QtImage(bitmap))) {
    file.cancelWriting();
    WriteFailed(path, writer.errorString().toStdString());
  }
  // The rename over the target happens here; until then the target is untouched.
  if (!file.commit())
    WriteFailed(path, file.errorString().toStdString());
}
