// PictureRows: a picture file read a band of rows at a time, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class PictureRows {
 public:
  virtual ~PictureRows() = default;
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t RowsRead() const { return rowsRead_; }
  // The next `count` rows into out, row i at out + i * stride, 4 * Width() bytes each, in the
  // Bitmap layout: the bytes LoadPicture's Bitmap holds in those rows.
  virtual void Read(uint8_t* out, std::ptrdiff_t stride, int32_t count) = 0;
  // The damage sentence LoadPicture would give; final once every row has been read.
  const std::string& Damage() const { return damage_; }

 protected:
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rowsRead_ = 0;
  std::string damage_;
};

std::unique_ptr<PictureRows> OpenPictureRows(const std::string& path);
