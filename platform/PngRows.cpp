// PNG read a band of rows at a time through libpng, from the file itself: the same reading as
// ReadPng's (PngReader.cpp), so a file that breaks off gives the same rows, the rest white.
// Interlaced pictures, pictures with transparency and pictures that EXIF turns are left to
// LoadPicture.
#include <QImage>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Files.h"
#include "platform/PngCommon.h"
#include "platform/RowReaders.h"

namespace {

// One object serves libpng as its I/O, error and memory pointer alike, so what a callback notes
// here can still be read by PngRows after the long jump back.
struct PngStream {
  FileInput* input = nullptr;
  std::size_t allocationLimit = 0;  // the largest block libpng may have, as ReadPng's
  bool ranOut = false;              // the file ended where more was needed
  char error[160] = {};             // libpng's last error
};

void ReadFromFile(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngStream*>(png_get_io_ptr(png));
  if (in->input->Read(out, length) != length) {
    in->ranOut = true;
    png_error(png, "the file ends early");
  }
}

[[noreturn]] void OnFileError(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngStream*>(png_get_error_ptr(png));
  std::snprintf(in->error, sizeof in->error, "%s", message);
  png_longjmp(png, 1);
}

png_voidp AllocateForFile(png_structp png, png_alloc_size_t size) {
  auto* in = static_cast<PngStream*>(png_get_mem_ptr(png));
  if (size > in->allocationLimit) {
    // With a small file, a chunk claiming 50 MB when 2 MB remain is over the limit and longer than
    // the rest, so the picture counts as truncated rather than corrupt.
    if (size > in->input->Remaining())
      in->ranOut = true;
    return nullptr;
  }
  return std::malloc(size);
}

// Reads count rows; *done: the rows complete before libpng failed.
bool ReadSomeRows(png_structp png, png_bytep* rows, uint32_t count, uint32_t* done) {
  // The count is kept through done, in the caller's variable: a local changed after setjmp would
  // have no certain value after the jump.
  if (setjmp(png_jmpbuf(png)))
    return false;
  // The count rises only after a row is complete, so a failure in rows[3] leaves *done at 3, for
  // rows 0 to 2.
  for (*done = 0; *done < count; ++*done)
    png_read_row(png, nullptr, rows[*done]);
  return true;
}

// libpng's decoding state lives from one Read to the next, so rows can only go forward. Open must
// have returned true before the first Read.
class PngRows final : public FileRows {
 public:
  PngRows(std::unique_ptr<PictureFileHandle> file, const std::string& path)
      : FileRows(std::move(file), path) {}

  // Runs also when Open throws or returns false, since the object is fully constructed by then;
  // either pointer may still be null.
  ~PngRows() override {
    png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }

  // Reads the header: false when the picture is not one for bands. Throws as LoadPicture.
  bool Open() {
    stream_.input = &input_;
    stream_.allocationLimit = std::max<std::size_t>(kChunkLimit, input_.Size());
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &stream_, OnFileError, PngOnWarning,
                                    &stream_, AllocateForFile, PngFree);
    if (png_ != nullptr)
      info_ = png_create_info_struct(png_);
    if (png_ == nullptr || info_ == nullptr)
      Fail("there is not enough memory to read it");
    png_set_read_fn(png_, &stream_, ReadFromFile);
    png_set_compression_buffer_size(png_, 1024);
    png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
    if (!ReadPngHeader(png_, info_)) {
      // Comes before ranOut is looked at, because ReadFromFile sets that flag for every short
      // read, whatever its cause.
      FailIfUnreadable();
      Fail(stream_.ranOut ? "the file is truncated before its picture begins"
                          : "its header is damaged");
    }
    const png_uint_32 width = png_get_image_width(png_, info_);
    const png_uint_32 height = png_get_image_height(png_, info_);
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
      return false;
    const int colour = png_get_color_type(png_, info_);
    // An eXIf chunk may follow the pixels, where info_ does not have it yet, so the orientation is
    // sought through input_ before any row is handed out.
    if ((colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png_, info_, PNG_INFO_tRNS) != 0 ||
        png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE || PngOrientation(input_) != 1)
      return false;
    deep_ = png_get_bit_depth(png_, info_) == 16;
    rowBytes_ = std::size_t{width} * (deep_ ? 8 : 4);
    // Must precede PreparePngRows, where libpng allocates its row buffers. A small file 3,000,000
    // pixels wide raises the limit from 8,000,000 to 48,004,096 bytes.
    stream_.allocationLimit =
        std::max<std::size_t>(stream_.allocationLimit, std::size_t{width} * 16 + 4096);
    int passes = 1;
    if (!PreparePngRows(png_, info_, &passes))
      Fail("its header is damaged");
    // libpng writes this many bytes through each row pointer, and ReadRows spaces the pointers
    // rowBytes_ apart; a longer row would run into the next or past the band.
    if (png_get_rowbytes(png_, info_) != rowBytes_)
      Fail("its pixel layout is not one that can be read");
    space_ = PngColorSpace(png_, info_);
    SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    return true;
  }

 private:
  void ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) override {
    for (int32_t done = 0; done < count;) {
      const int32_t n = RowsPerChunk(rowBytes_, count - done);
      band_.resize(rowBytes_ * static_cast<std::size_t>(n));
      rows_.resize(static_cast<std::size_t>(n));
      // Set anew for each chunk, as resizing band_ may move its memory.
      for (int32_t i = 0; i < n; ++i)
        rows_[static_cast<std::size_t>(i)] = band_.data() + rowBytes_ * static_cast<std::size_t>(i);
      // Stays 0 once broken_ is set, as libpng is then no longer called, so the whole chunk is
      // cleared below.
      uint32_t got = 0;
      if (!broken_ && !ReadSomeRows(png_, rows_.data(), static_cast<uint32_t>(n), &got)) {
        FailIfUnreadable();
        // done covers this call's earlier chunks and got the current one, so a break after even
        // one complete row is damage, not failure.
        if (RowsRead() + done + static_cast<int32_t>(got) == 0) {
          Fail(stream_.ranOut ? "the file is truncated before any of its pixels"
                              : "its pixel data is damaged");
        }
        broken_ = true;
        SetDamage(stream_.ranOut ? "incomplete: the file is truncated and the lower part of the "
                                   "picture is missing"
                                 : "damaged: its pixel data is corrupt, so the lower part of the "
                                   "picture is missing");
      }
      // Rows after a break are transparent, which becomes white.
      if (broken_)
        std::memset(band_.data() + rowBytes_ * got, 0,
                    rowBytes_ * (static_cast<std::size_t>(n) - got));
      // The image uses band_'s memory without copying it, so band_ must not be resized while the
      // image is in use.
      QImage band(band_.data(), Width(), n, static_cast<qsizetype>(rowBytes_),
                  deep_ ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
      band.setColorSpace(space_);
      StoreBand(band, out + stride * done, stride);
      done += n;
    }
  }

  PngStream stream_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool deep_ = false;
  // Never reset: after a failed row, all later rows are blank.
  bool broken_ = false;
  std::size_t rowBytes_ = 0;
  QColorSpace space_;
  std::vector<uint8_t> band_;
  std::vector<png_bytep> rows_;
};

}  // namespace

std::unique_ptr<PictureRows> OpenPngRows(std::unique_ptr<PictureFileHandle> file,
                                         const std::string& path) {
  // The handle is given up even when the result is null, so the caller cannot go on using it.
  auto rows = std::make_unique<PngRows>(std::move(file), path);
  if (!rows->Open())
    return nullptr;
  return rows;
}
