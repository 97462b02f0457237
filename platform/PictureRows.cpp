/*
 * Hands a picture's pixels to the caller in bands of rows, and tells a picture's size from its
 * header. OpenPictureRows sniffs the first and last bytes, then returns a PNG, JPEG or TIFF
 * reader, or null for a file that is not read in bands. PictureRows::Read guards each band and
 * leaves the decoding to ReadRows. FileInput gives the readers a buffered stream and reads at
 * fixed offsets on one descriptor. Rgb32Band and StoreBand turn decoded rows into the Bitmap
 * layout, signalling lack of memory with std::bad_alloc, which Read turns into a PlatformError.
 */
#include "platform/PictureRows.h"

#include <unistd.h>

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/LibraryMessages.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"
#include "platform/RowReaders.h"

PictureRows::PictureRows(int32_t width, int32_t height, std::string name)
    : width_(width), height_(height), name_(std::move(name)) {}

PictureRows::~PictureRows() = default;

void PictureRows::Read(uint8_t* out, std::ptrdiff_t stride, int32_t count) {
  // With 100 rows of which 90 are read, 10 passes and 11 throws. The caller's mistake leaves
  // failed_ alone, so a correct call may follow.
  if (count < 1 || count > height_ - rowsRead_)
    throw std::out_of_range("PictureRows::Read: " + std::to_string(count) + " rows asked, " +
                            std::to_string(height_ - rowsRead_) + " left");
  // A decoder that threw halfway is at no known row, so one failure ends the reading for good.
  if (failed_)
    throw PlatformError("Cannot load the picture " + name_ + ": reading it failed before.");
  try {
    ReadRows(out, stride, count);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    Fail(NoMemoryFor(width_, height_));
  } catch (...) {
    failed_ = true;
    throw;
  }
  // Reached only after success: a failed band never counts as read.
  rowsRead_ += count;
}

void PictureRows::SetDamage(const std::string& what) {
  // what is the end of a sentence, without its full stop; an empty one clears the damage.
  damage_ = what.empty() ? std::string() : "The picture " + name_ + " is " + what + ".";
}

void PictureRows::Fail(const std::string& reason) const {
  throw PlatformError("Cannot load the picture " + name_ + ": " + reason + ".");
}

FileInput::FileInput(const PictureFileHandle& file, std::size_t bufferBytes)
    : fd_(file.Descriptor()), size_(file.Size()), buffer_(bufferBytes) {}

bool FileInput::Refill() {
  at_ = end_ = 0;
  // An error is sticky: after it the stream gives no more bytes.
  if (error_ != 0 || position_ >= size_)
    return false;
  const ssize_t n = ReadFullyAt(fd_, buffer_.data(), buffer_.size(), position_);
  if (n < 0)
    error_ = errno;
  // Zero bytes before size_ is reached count as the end of the file, with error_ still 0.
  if (n <= 0)
    return false;
  end_ = static_cast<std::size_t>(n);
  position_ += static_cast<uint64_t>(n);
  return true;
}

// Returns less than n at the end of the file or on an error; Error() tells the two apart. With 4
// bytes buffered and 10 asked, it copies 4, refills and copies 6.
std::size_t FileInput::Read(void* out, std::size_t n) {
  auto* to = static_cast<uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (at_ == end_ && !Refill())
      break;
    const std::size_t take = std::min(n - done, end_ - at_);
    std::memcpy(to + done, buffer_.data() + at_, take);
    at_ += take;
    done += take;
  }
  return done;
}

// Lends out the rest of the buffer without copying. The pointer holds only until the next Read or
// Next, which may refill the buffer.
std::size_t FileInput::Next(const uint8_t** data) {
  if (at_ == end_ && !Refill())
    return 0;
  *data = buffer_.data() + at_;
  const std::size_t count = end_ - at_;
  at_ = end_;
  return count;
}

// Leaves position_ and the buffer alone, so it can be mixed with Read and Next; a failure recorded
// here does stop later refills, though.
bool FileInput::ReadAt(uint64_t offset, void* out, std::size_t n) const {
  // Subtracting instead of adding offset and n keeps a huge offset from wrapping round.
  if (offset > size_ || n > size_ - offset)
    return false;
  const ssize_t got = ReadFullyAt(fd_, out, n, offset);
  if (got < 0)
    error_ = errno;
  return got == static_cast<ssize_t>(n);
}

// input_ is built from *file_, so file_ must stay declared before it. The size starts as 0 x 0,
// since no header has been read yet.
FileRows::FileRows(std::unique_ptr<PictureFileHandle> file, const std::string& path)
    : PictureRows(0, 0, "\"" + path + "\""), file_(std::move(file)), input_(*file_) {}

void FileRows::FailIfUnreadable() const {
  if (input_.Error() != 0)
    Fail(SystemReason(input_.Error()));
}

void FileRows::FailFromMessages() const {
  // A read error comes first, as what the decoder said is then merely its consequence.
  FailIfUnreadable();
  Fail(ReasonFromMessages(messages_));
}

QImage Rgb32Band(const uint8_t* rgb, std::size_t rowBytes, int width, int rows) {
  QImage band(width, rows, QImage::Format_RGB32);
  if (band.isNull())
    throw std::bad_alloc();
  for (int y = 0; y < rows; ++y) {
    const uint8_t* in = rgb + rowBytes * static_cast<std::size_t>(y);
    auto* to = reinterpret_cast<uint32_t*>(band.scanLine(y));
    // The bytes 10 20 30 (hex) become 0xFF102030, opaque.
    for (int x = 0; x < width; ++x, in += 3)
      to[x] = 0xFF000000u | uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
  }
  return band;
}

void StoreBand(const QImage& band, uint8_t* out, std::ptrdiff_t stride) {
  Bitmap bitmap;
  try {
    bitmap = BitmapFromQImage(band);
  } catch (const PlatformError&) {  // memory ran out
    // Rethrown as bad_alloc so that Read names the size of the whole picture, not of this band.
    throw std::bad_alloc();
  }
  const QImage& rows = QtImage(bitmap);
  const auto bytes = static_cast<std::size_t>(band.width()) * 4;
  for (int y = 0; y < band.height(); ++y)
    std::memcpy(out + stride * y, rows.constScanLine(y), bytes);
}

int32_t RowsPerChunk(std::size_t rowBytes, int32_t wanted) {
  constexpr std::size_t kChunkBytes = std::size_t{4} << 20;
  // At least one row, even when a row exceeds 4 MiB. Rows of 30000 bytes give 139, or 50 if only
  // 50 are wanted.
  const std::size_t rows =
      std::max<std::size_t>(1, kChunkBytes / std::max<std::size_t>(1, rowBytes));
  return static_cast<int32_t>(std::min<std::size_t>(rows, static_cast<std::size_t>(wanted)));
}

int PngOrientation(const FileInput& input) {
  // Chunks: 4 bytes of length, 4 of type, the data and 4 of checksum, after an 8-byte
  // signature. libpng takes eXIf before the pixels and after them.
  uint64_t at = 8;
  uint8_t header[8];
  while (input.ReadAt(at, header, sizeof header)) {
    const uint32_t length = uint32_t{header[0]} << 24 | uint32_t{header[1]} << 16 |
                            uint32_t{header[2]} << 8 | header[3];
    if (std::memcmp(header + 4, "eXIf", 4) == 0) {
      // The cap of 1 MiB keeps a false length from causing a huge allocation.
      std::vector<uint8_t> exif(std::min<uint32_t>(length, 1 << 20));
      if (!input.ReadAt(at + 8, exif.data(), exif.size()))
        return 1;
      return ExifOrientation(exif.data(), exif.size());
    }
    if (std::memcmp(header + 4, "IEND", 4) == 0)
      break;
    // 12 is the length, type and checksum around the data: a 13-byte IHDR at 8 leads to 33. In 64
    // bits a large length cannot wrap, so the walk always moves forward.
    at += uint64_t{length} + 12;
  }
  return 1;
}

namespace {

// The first and the last bytes of a file, enough to tell its kind.
struct FileEnds {
  QByteArray head;
  QByteArray tail;
};

FileEnds EndsOf(const PictureFileHandle& file) {
  const FileInput input(file);
  FileEnds ends;
  const auto take = [&](uint64_t offset, std::size_t n) {
    QByteArray bytes(static_cast<qsizetype>(n), '\0');
    // A failed read leaves the end empty, so it matches no kind.
    if (!input.ReadAt(offset, bytes.data(), n))
      bytes.clear();
    return bytes;
  };
  const uint64_t size = file.Size();
  ends.head = take(0, static_cast<std::size_t>(std::min<uint64_t>(size, 64)));
  // 34 bytes also cover the 18 that ReadAsTga asks for.
  const std::size_t tail = static_cast<std::size_t>(std::min<uint64_t>(size, kJpegTailBytes));
  ends.tail = take(size - tail, tail);
  return ends;
}

// The file as Qt's readers see it, on the descriptor already open (the path's bytes need not
// be text).
class QtFileProbe {
 public:
  QtFileProbe(const PictureFileHandle& handle, const std::string& path) {
    // PictureFileHandle stays the owner of the descriptor. If opening fails, reader_ stays null
    // and Format() is empty.
    if (!file_.open(handle.Descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
      return;
    file_.seek(0);
    reader_ = QtReaderFor(file_, QByteArray::fromStdString(LowerExtension(path)));
  }
  ~QtFileProbe() {
    reader_.reset();  // before the file it reads
  }
  QImageReader* Reader() const { return reader_.get(); }
  QByteArray Format() const {
    if (reader_ == nullptr)
      return {};
    const QByteArray format = reader_->format().toLower();
    if (format == "jpg" || format == "jpeg")
      return "jpeg";
    if (format == "tif" || format == "tiff")
      return "tiff";
    return format;
  }

 private:
  QFile file_;
  std::unique_ptr<QImageReader> reader_;
};

}  // namespace

std::unique_ptr<PictureRows> OpenPictureRows(const std::string& path) {
  auto file = std::make_unique<PictureFileHandle>(path);
  const FileEnds ends = EndsOf(*file);
  switch (SniffPicture(ends.head)) {
    case PictureKind::Png:
      return OpenPngRows(std::move(file), path);
    case PictureKind::Heif:
    case PictureKind::Avif:
    case PictureKind::JpegXl:
      return nullptr;
    case PictureKind::Other:
      break;
  }
  if (ReadAsTga(QByteArray::fromStdString(LowerExtension(path)), ends.tail))
    return nullptr;
  // What the libraries say about the header is not for the terminal; the readers collect
  // what they need themselves.
  const LibraryMessages quiet;
  const QtFileProbe probe(*file, path);
  const QByteArray format = probe.Format();
  // A format that isn't empty implies a reader, so the dereference holds. The probe dies on
  // return, so the rows must not keep its reader.
  if (format == "jpeg")
    return OpenJpegRows(std::move(file), path, *probe.Reader());
  if (format == "tiff")
    return OpenTiffRows(std::move(file), path, *probe.Reader());
  return nullptr;
}

std::optional<PictureDimensions> PictureSizeFromHeader(const std::string& path) {
  const PictureFileHandle file(path);
  const FileEnds ends = EndsOf(file);
  const auto upright = [](int64_t width, int64_t height, bool turned) {
    return turned ? PictureDimensions{height, width} : PictureDimensions{width, height};
  };
  switch (SniffPicture(ends.head)) {
    case PictureKind::Png: {
      // After the signature come the length at 8, the type at 12, the width at 16 and the height
      // at 20: 24 bytes in all.
      if (ends.head.size() < 24 || ends.head.mid(12, 4) != "IHDR")
        return std::nullopt;
      const auto* p = reinterpret_cast<const uint8_t*>(ends.head.constData());
      const auto be32 = [&](int at) {
        return int64_t{p[at]} << 24 | int64_t{p[at + 1]} << 16 | int64_t{p[at + 2]} << 8 |
               p[at + 3];
      };
      if (be32(16) == 0 || be32(20) == 0)
        return std::nullopt;
      // Orientations 5 to 8 include a quarter turn, so 4000 x 3000 is reported as 3000 x 4000.
      return upright(be32(16), be32(20), PngOrientation(FileInput(file)) >= 5);
    }
    case PictureKind::Heif:
    case PictureKind::Avif:
    case PictureKind::JpegXl:
      return std::nullopt;
    case PictureKind::Other:
      break;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(ends.head.constData());
  // Asked before the TGA check, so a GIF with a .tga extension still gets its size from its
  // content.
  if (const QSize stated = StatedSize(p, static_cast<std::size_t>(ends.head.size()));
      stated.isValid())
    return PictureDimensions{stated.width(), stated.height()};
  if (ReadAsTga(QByteArray::fromStdString(LowerExtension(path)), ends.tail))
    return std::nullopt;
  const QtFileProbe probe(file, path);
  if (probe.Reader() == nullptr)
    return std::nullopt;
  // What the library says about a broken header is not for the terminal.
  const LibraryMessages quiet;
  const QSize size = probe.Reader()->size();
  if (!size.isValid() || size.isEmpty())
    return std::nullopt;
  const bool turned =
      (probe.Reader()->transformation() & QImageIOHandler::TransformationRotate90) != 0;
  return upright(size.width(), size.height(), turned);
}
