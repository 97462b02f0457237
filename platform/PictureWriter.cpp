#include "platform/PictureWriter.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QImageWriter>

#include <atomic>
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
        failure_ = SystemReason(errno);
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

// The file a picture is saved into: a hidden temporary file beside the target, renamed over
// it once complete. Paths are used as the bytes they are (a name need not be UTF-8). A target
// that is a symbolic link is replaced where the link points, and an existing target's
// permissions carry over.
class SaveFile {
 public:
  explicit SaveFile(const std::string& path) : target_(path) {
    char resolved[PATH_MAX];
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode) &&
        realpath(path.c_str(), resolved) != nullptr)
      target_ = resolved;
    static std::atomic<int> counter{0};
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string suffix =
        ".saving-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    if (1 + name.size() + suffix.size() > 255)  // a file name's bytes
      name.resize(255 - 1 - suffix.size());
    temporary_ = folder + "." + name + suffix;
    const int fd = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    if (stat(target_.c_str(), &status) == 0)
      fchmod(fd, status.st_mode & 07777);
    if (!file_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      close(fd);
      unlink(temporary_.c_str());
      error_ = EIO;
    }
  }
  ~SaveFile() { Cancel(); }
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // 0 when the file is open, else the errno of the failure.
  int Error() const { return error_; }
  QFile& File() { return file_; }
  // Drops the temporary file.
  void Cancel() {
    if (file_.isOpen()) {
      file_.close();
      unlink(temporary_.c_str());
    }
  }
  // Puts the complete file in the target's place: 0, or the errno of the failure (the
  // temporary file is gone either way).
  int Commit() {
    const int fd = file_.handle();
    int failure = 0;
    if (!file_.flush())
      failure = errno != 0 ? errno : EIO;
    // The data must be on the disk before the rename publishes it.
    else if (fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS)
      failure = errno;
    file_.close();
    if (failure == 0 && rename(temporary_.c_str(), target_.c_str()) != 0)
      failure = errno;
    if (failure != 0)
      unlink(temporary_.c_str());
    return failure;
  }

 private:
  std::string target_;     // where the picture goes, symbolic links resolved
  std::string temporary_;  // where it is written meanwhile
  QFile file_;
  int error_ = 0;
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
  SaveFile saving(path);
  if (saving.Error() != 0)
    WriteFailed(path, SystemReason(saving.Error()));
  QFile& file = saving.File();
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
    saving.Cancel();
    WriteFailed(path, reason);
  }
  // The rename over the target happens here; until then the target is untouched.
  if (const int failure = saving.Commit(); failure != 0)
    WriteFailed(path, SystemReason(failure));
}
