/*
 * Turns a picture file into a Bitmap and hands bitmaps to the picture writer. LoadPicture opens
 * the path through PictureFileHandle, reads the whole file into memory and passes the bytes to
 * DecodePicture, which picks a reader by content and converts the reader's image. Failures leave
 * as PlatformError with a sentence for the user, while a picture that is only partly damaged is
 * still returned, with a sentence in the damage argument. Saving chooses the format from the
 * path's extension before the writer is called.
 */
#include "platform/PictureFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>

#include "platform/Files.h"
#include "platform/LibraryMessages.h"
#include "platform/PictureReaders.h"
#include "platform/PictureWriter.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

namespace {

// Larger files cannot be held in one QByteArray.
constexpr qsizetype kMaxFileBytes = std::numeric_limits<qsizetype>::max() / 2;

// The reason is a clause without a final full stop, since this adds one: "it is a folder" for
// a.png gives: Cannot load the picture "a.png": it is a folder.
[[noreturn]] void LoadFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot load the picture \"" + path + "\": " + reason + ".");
}

[[noreturn]] void SaveFailed(const std::string& path, const std::string& reason) {
  throw PlatformError("Cannot save the picture \"" + path + "\": " + reason + ".");
}

}  // namespace

void PictureLoadFailed(const std::string& path, const std::string& reason) {
  LoadFailed(path, reason);
}

PictureFileHandle::PictureFileHandle(const std::string& path) {
  // The path is used as the bytes it is: Linux file names are not text, and a name that is
  // not UTF-8 must open as well as any other.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    // Saved first, because the lstat below can overwrite errno. stat follows links, so ENOENT from
    // it while lstat finds a link means that the link's target is missing.
    const int error = errno;
    if (error == ENOENT && lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
      LoadFailed(path, "it is a symbolic link to a file that does not exist");
    LoadFailed(path, SystemReason(error));
  }
  if (S_ISDIR(status.st_mode))
    LoadFailed(path, "it is a folder");
  // A pipe or a device could block the viewer for ever or never end.
  if (!S_ISREG(status.st_mode))
    LoadFailed(path, "it is not a regular file");

  while ((fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0 && errno == EINTR) {
  }
  if (fd_ < 0)
    LoadFailed(path, SystemReason(errno));
  // The file opened may not be the one looked at (it may have been replaced meanwhile).
  const auto failed = [&](const std::string& reason) {
    // A constructor that throws never gets its destructor run, so the descriptor must be closed
    // here. Callers build the reason from errno before this close can change it.
    close(fd_);
    LoadFailed(path, reason);
  };
  if (fstat(fd_, &status) != 0)
    failed(SystemReason(errno));
  if (!S_ISREG(status.st_mode))
    failed("it is not a regular file");
  if (status.st_size == 0)
    failed("the file is empty");
  // The size comes from the open descriptor, not from the earlier look at the path, so it belongs
  // to the file that will be read. It is never 0.
  size_ = static_cast<uint64_t>(status.st_size);
}

PictureFileHandle::~PictureFileHandle() {
  close(fd_);
}

Bitmap LoadPicture(const std::string& path) {
  std::string damage;
  return LoadPicture(path, damage);
}

Bitmap LoadPicture(const std::string& path, std::string& damage, AlphaPlane* alpha) {
  damage.clear();
  const PictureFileHandle file(path);
  if (file.Size() > static_cast<uint64_t>(kMaxFileBytes))
    LoadFailed(path, "the file is too large");
  const int fd = file.Descriptor();
  QByteArray bytes;
  try {
    bytes.resize(static_cast<qsizetype>(file.Size()));
  } catch (const std::bad_alloc&) {
    LoadFailed(path, "there is not enough memory to read the file");
  }
  // read may return fewer bytes than asked for, so the loop goes on until the buffer is full. A
  // file that shrank since it was opened ends early and is refused below; bytes added since then
  // are not read.
  qsizetype got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      LoadFailed(path, SystemReason(errno));
    if (n == 0)
      break;
    got += n;
  }
  if (got != bytes.size())
    LoadFailed(path, "the file cannot be read");

  return DecodePicture(bytes, QByteArray::fromStdString(LowerExtension(path)), "\"" + path + "\"",
                       damage, alpha);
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
  // Lives until the function returns, so messages from the conversions below are collected as well
  // as those from the readers.
  LibraryMessages quiet;
  try {
    // The content decides the reader, so a PNG named x.jpg still goes to ReadPng; the extension is
    // passed on only to Qt's reader.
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
  // A null image is how a reader reports failure; its own reason is used if it gave one.
  if (image.isNull())
    failed(decoded.failure.empty() ? "it cannot be decoded" : decoded.failure);
  if (image.width() == 0 || image.height() == 0)
    failed("the picture has no pixels");
  if (const std::string refusal = SizeRefusal(image.width(), image.height()); !refusal.empty())
    failed(refusal);
  Bitmap bitmap;
  try {
    if (alpha != nullptr)
      *alpha = AlphaFromQImage(image);
    bitmap = BitmapFromQImage(image);
  } catch (const PlatformError&) {
    failed(NoMemoryFor(image.width(), image.height()));
  }
  // The reader's text must continue "The picture ... is", as "incomplete: the file is truncated"
  // does, without a final full stop.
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
  // unique drops only neighbouring duplicates, so the sort must come first; png, for one, can come
  // from both lists.
  std::sort(extensions.begin(), extensions.end());
  extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
  return extensions;
}

void SaveBitmapFile(const Bitmap& bitmap, const std::string& path) {
  WritePicture(bitmap, path, PictureFormat::Bmp, false, -1);
}

void SavePicture(const Bitmap& bitmap, const std::string& path, int quality) {
  const std::optional<PictureFormat> format = FormatOfExtension(path);
  // SaveFailed does not return, so format holds a value when it is dereferenced below.
  if (!format)
    SaveFailed(path,
               "its extension names no format that can be written (use .bmp, .png, "
               ".jpg, .webp or .tif)");
  WritePicture(bitmap, path, *format, false, quality);
}
