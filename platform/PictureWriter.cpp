#include "platform/PictureWriter.h"

#include <QByteArray>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "platform/LibraryMessages.h"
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

// The file as the encoders see it: their writes, seeks and reads pass on to file, and the first
// that fails is remembered with the system's reason. Qt's file reports a write that fills the
// disk part of the way as a short count without an error, so it does not mark itself failed,
// and an encoder may not look (Qt's TIFF writer ignores the failure of its last strip): without
// this, a save to a full disk ended as a truncated TIFF file taken for a whole one. A seek
// fails too when the bytes it sends out first cannot be written.
class CheckedFile : public QIODevice {
 public:
  explicit CheckedFile(QFileDevice& file) : file_(file) {
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
  }

  bool isSequential() const override { return false; }
  qint64 size() const override { return file_.size(); }
  bool seek(qint64 pos) override {
    errno = 0;
    if (!file_.seek(pos))
      return Fail();
    return QIODevice::seek(pos);
  }
  // Writes out what file still buffers.
  bool Flush() {
    errno = 0;
    return file_.flush() || Fail();
  }

  // Why a write failed; empty while none has.
  const std::string& Failure() const { return failure_; }

 protected:
  qint64 readData(char* data, qint64 size) override { return file_.read(data, size); }
  qint64 writeData(const char* data, qint64 size) override {
    errno = 0;
    if (file_.write(data, size) != size) {
      Fail();
      return -1;
    }
    return size;
  }

 private:
  bool Fail() {
    if (failure_.empty()) {
      // errno first: for a short write it is the only word on why.
      if (errno != 0)
        failure_ = std::strerror(errno);
      else if (file_.error() != QFileDevice::NoError)
        failure_ = file_.errorString().toStdString();
      else
        failure_ = "the file cannot be written";
    }
    return false;
  }

  QFileDevice& file_;
  std::string failure_;
};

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
  const bool lossy = format == PictureFormat::Jpeg || format == PictureFormat::Webp;
  WritePicture(bitmap, path, format, premultipliedAlpha, lossy ? kSaveQuality : -1);
}

void WritePicture(const Bitmap& bitmap, const std::string& path, PictureFormat format,
                  bool premultipliedAlpha, int quality) {
  if (bitmap.Empty())
    WriteFailed(path, "the picture is empty");
  const QByteArray writerFormat = WriterFormat(format);
  if (!QImageWriter::supportedImageFormats().contains(writerFormat))
    WriteFailed(path, "this system has no writer for " + std::string(FormatInfo(format).label));
  QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  if (!file.open(QIODevice::WriteOnly))
    WriteFailed(path, file.errorString().toStdString());
  CheckedFile checked(file);
  QImageWriter writer(&checked, writerFormat);
  if (quality >= 0)
    writer.setQuality(quality);
  const bool alpha = premultipliedAlpha && KeepsAlpha(format);
  bool encoded = false;
  {
    // The encoding libraries report a failed write in their own words, and some print them
    // (libpng's "Write Error"; libjpeg and libtiff through Qt's log): what they say stays here,
    // and the reason given is the file's.
    LibraryMessages quiet;
    encoded = writer.write(alpha ? QtImageWithAlpha(bitmap) : QtImage(bitmap));
  }
  // What the file still buffers goes out before the file can take the target's place.
  if (!checked.Failure().empty() || !encoded || !checked.Flush()) {
    const std::string reason =
        !checked.Failure().empty()
            ? checked.Failure()
            : "the picture cannot be encoded as " + std::string(FormatInfo(format).label);
    file.cancelWriting();
    WriteFailed(path, reason);
  }
  // The rename over the target happens here; until then the target is untouched.
  if (!file.commit())
    WriteFailed(path, file.errorString().toStdString());
}
