// A pattern of pixels, and the rows of a bitmap in memory as a picture file's rows, for the tests
// of what reads pictures band by band: it counts the rows handed out and can be made to fail at a
// row.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "painters/PictureStore.h"
#include "platform/Bitmap.h"
#include "platform/PictureRows.h"
#include "platform/PlatformError.h"

// Pixels whose three bytes each tell their position apart.
inline Bitmap Pattern(int32_t width, int32_t height) {
  Bitmap bitmap(width, height);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      row[4 * x] = static_cast<uint8_t>(x * 7 + y);
      row[4 * x + 1] = static_cast<uint8_t>(x + 13 * y);
      row[4 * x + 2] = static_cast<uint8_t>(x * y + 31);
    }
  }
  return bitmap;
}

struct RowsLog {
  std::atomic<int64_t> opened{0};
  std::atomic<int64_t> rows{0};     // rows handed out, by every reader
  std::atomic<int32_t> failAt{-1};  // a Read reaching this row throws
};

class BitmapRows : public PictureRows {
 public:
  BitmapRows(const Bitmap& bitmap, RowsLog& log)
      : PictureRows(bitmap.Width(), bitmap.Height(), "\"memory\""), bitmap_(bitmap), log_(log) {
    ++log_.opened;
  }

 protected:
  void ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t row = RowsRead() + i;
      if (row == log_.failAt.load())
        Fail("the file could not be read");
      std::memcpy(out + i * stride, bitmap_.ScanLine(row), std::size_t{4} * Width());
      ++log_.rows;
    }
    if (RowsRead() + count == Height())
      SetDamage("read to its end");
  }

 private:
  const Bitmap& bitmap_;
  RowsLog& log_;
};

inline std::shared_ptr<PictureStore> StoreOf(const Bitmap& bitmap, RowsLog& log,
                                             PictureStore::Keeping keeping, int64_t cap) {
  return std::make_shared<PictureStore>(
      [&bitmap, &log] { return std::make_unique<BitmapRows>(bitmap, log); }, keeping, cap);
}
