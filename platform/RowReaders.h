// What the band readers behind OpenPictureRows share (PictureRows.cpp), and the readers of
// each format (PngRows.cpp, JpegRows.cpp, TiffRows.cpp). Internal to platform/.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PictureReaders.h"
#include "platform/PictureRows.h"

class QImageReader;

// A file read through its descriptor from an offset of its own (other readers of the same
// descriptor do not move it), through a buffer of a fixed size.
class FileInput {
 public:
  explicit FileInput(const PictureFileHandle& file, std::size_t bufferBytes = 64 * 1024);

  // Up to n bytes into out: fewer only at the end of the file or after a read error.
  std::size_t Read(void* out, std::size_t n);
  // The next buffered bytes, refilled when none are left: their count (0 at the end of the
  // file or after a read error) and *data set to the first.
  std::size_t Next(const uint8_t** data);
  // Exactly n bytes at offset into out, leaving the position alone; false when the file ends
  // before (or a read fails).
  bool ReadAt(uint64_t offset, void* out, std::size_t n) const;

  uint64_t Size() const { return size_; }
  uint64_t Position() const { return position_ - (end_ - at_); }
  uint64_t Remaining() const { return size_ - std::min(size_, Position()); }
  // The errno of a failed read, 0 while none failed.
  int Error() const { return error_; }

 private:
  bool Refill();

  int fd_;
  uint64_t size_;
  uint64_t position_ = 0;  // of the end of the buffered bytes
  std::vector<uint8_t> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  mutable int error_ = 0;
};

// A band reader of a file, through a library whose messages tell why it gave up.
class FileRows : public PictureRows {
 protected:
  FileRows(std::unique_ptr<PictureFileHandle> file, const std::string& path);

  // A read of the file that failed: its reason, as LoadPicture gives it. Else nothing.
  void FailIfUnreadable() const;
  // What LoadPicture says when its reader gives up on the file: a failed read's reason, else
  // what messages_ tell (ReasonFromMessages).
  [[noreturn]] void FailFromMessages() const;

  std::unique_ptr<PictureFileHandle> file_;
  FileInput input_;
  std::vector<std::string> messages_;
};

// rows rows of packed 8-bit RGB (rowBytes apart) as a band of QImage::Format_RGB32, the format
// Qt's readers give them in. Throws as PictureRows::Read when memory runs out.
QImage Rgb32Band(const uint8_t* rgb, std::size_t rowBytes, int width, int rows);

// Writes the rows of band, in any format that BitmapFromQImage takes and tagged with the
// picture's colour space, to out in the Bitmap layout, converted as LoadPicture converts them.
// Throws std::bad_alloc when memory runs out (PictureRows::Read tells it as LoadPicture does).
void StoreBand(const QImage& band, uint8_t* out, std::ptrdiff_t stride);

// How many rows of rowBytes bytes a reader converts at once: a few megabytes' worth, at least 1.
int32_t RowsPerChunk(std::size_t rowBytes, int32_t wanted);

// The readers of each format, given the file already opened; null where the picture cannot
// be read in bands exactly. probe: Qt's reader of the same file (ReadWithQt's choice), which
// has read nothing but the header.
std::unique_ptr<PictureRows> OpenPngRows(std::unique_ptr<PictureFileHandle> file,
                                         const std::string& path);
std::unique_ptr<PictureRows> OpenJpegRows(std::unique_ptr<PictureFileHandle> file,
                                          const std::string& path, QImageReader& probe);
std::unique_ptr<PictureRows> OpenTiffRows(std::unique_ptr<PictureFileHandle> file,
                                          const std::string& path, QImageReader& probe);

// The orientation that a PNG file's eXIf chunk gives (1 when it has none), wherever the chunk
// is: before the pixels or after them. Walks the chunks' headers only.
int PngOrientation(const FileInput& input);
