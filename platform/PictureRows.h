// Picture files read a band of rows at a time, top row first, for pictures too large to hold
// whole: neither the decoded picture nor the file is ever in memory at once.
//
// The rows are exactly those of the Bitmap that LoadPicture (PictureFile.h) makes of the same
// file: the same colour conversion to sRGB, the same values for a damaged or truncated file,
// the same damage sentence. What a reader holds is a few rows (a strip, or a row of tiles, of
// TIFF, up to 1 GiB), whatever the picture's size; a progressive JPEG is the exception, as
// libjpeg keeps its coefficients, about 2 bytes for each sample, until the last scan is in (up
// to 4 GiB; larger ones are left to LoadPicture, which refuses them for their size).
//
// A reader is used by one thread at a time; readers of different files (or of the same file)
// run side by side on any threads.
//
// Only the pictures that can be read so are opened: PNG (not interlaced), baseline and
// progressive JPEG, and TIFF in its common layouts (8-bit RGB, 8- and 16-bit grey, palette,
// 16-bit RGB; strips or tiles), all without transparency and already upright. Every other
// picture is for LoadPicture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PictureRows {
 public:
  virtual ~PictureRows();
  PictureRows(const PictureRows&) = delete;
  PictureRows& operator=(const PictureRows&) = delete;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // Rows handed out so far.
  int32_t RowsRead() const { return rowsRead_; }

  // The next count rows (1 <= count <= Height() - RowsRead(); std::out_of_range otherwise)
  // into out, row i at out + i * stride, 4 * Width() bytes each in the Bitmap layout (blue,
  // green, red, 0xFF). Throws PlatformError, with LoadPicture's message, where LoadPicture
  // would throw for the file (data so damaged that nothing is shown, memory that runs out);
  // the reader cannot be used afterwards.
  void Read(uint8_t* out, std::ptrdiff_t stride, int32_t count);

  // The sentence LoadPicture gives for a damaged picture, or empty while no damage is known;
  // final once every row has been read.
  const std::string& Damage() const { return damage_; }

 protected:
  // name: what the sentences call the picture, the quoted path.
  PictureRows(int32_t width, int32_t height, std::string name);
  // For readers that learn the size after construction, before any row is read.
  void SetSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }
  // The next count rows, as Read; count is checked.
  virtual void ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) = 0;
  // Sets the damage sentence from its end: 'The picture "x" is <what>.'.
  void SetDamage(const std::string& what);
  // Throws PlatformError 'Cannot load the picture "x": <reason>.'.
  [[noreturn]] void Fail(const std::string& reason) const;

 private:
  int32_t width_;
  int32_t height_;
  int32_t rowsRead_ = 0;
  bool failed_ = false;
  std::string name_;
  std::string damage_;
};

// path opened for reading in bands when its format and content allow exactly LoadPicture's
// rows that way (see above); null for every other picture, which LoadPicture reads whole. No
// cap on the size other than the format's own and what 32-bit sides hold. Throws PlatformError,
// with LoadPicture's messages, for a path that cannot be read, a folder, an empty file and a
// file whose header is broken.
std::unique_ptr<PictureRows> OpenPictureRows(const std::string& path);

// A picture's size in pixels, upright.
struct PictureDimensions {
  int64_t width = 0;
  int64_t height = 0;
};

// The size of the picture that LoadPicture would read from path, from the file's header,
// without decoding any pixel: for PNG, JPEG, TIFF, BMP, GIF, WebP and every other format whose
// reader tells it from the header. Nothing for formats whose size is not read cheaply (HEIF,
// AVIF, JPEG XL) or a header that does not say. Throws PlatformError, with LoadPicture's
// messages, for a path that cannot be read, a folder, an empty file.
std::optional<PictureDimensions> PictureSizeFromHeader(const std::string& path);
