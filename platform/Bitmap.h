// Bitmap: the system's one picture type in memory, always 32 bits per pixel.
//
// Pixels are four bytes in memory order blue, green, red and a fourth byte; rows are reached
// through ScanLine, top row first. Bitmaps are created black (fourth byte 0xFF); pictures come
// in through the loaders in PictureFile.h and the clipboard, and every one of them arrives
// already converted to this layout, so there is no other pixel format to switch to.
//
// A bitmap owns its Canvas (GetCanvas), which draws into it. Bitmaps are not copied
// implicitly: Assign is the copy; moving hands over the pixels and the canvas settings.
// app/ reaches the Qt image underneath through platform/QtBridge.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Canvas.h"

// A bitmap's rows in memory, for writing disjoint parts of one bitmap from several threads at
// once: ScanLine may not run on two threads at the same time (it first makes pixels shared
// with another bitmap the bitmap's own). Taken on one thread with Bitmap::Pixels; valid until
// the bitmap is resized, assigned, moved from or destroyed.
struct BitmapPixels {
  uint8_t* first = nullptr;   // row 0; null for an empty bitmap
  std::ptrdiff_t stride = 0;  // bytes from one row to the next
  int32_t width = 0;          // 0 for an empty bitmap
  int32_t height = 0;         // 0 for an empty bitmap
  uint8_t* Row(int32_t y) const { return first + stride * y; }
};

class Bitmap {
 public:
  Bitmap();
  Bitmap(int32_t width, int32_t height);
  ~Bitmap();

  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  Bitmap(Bitmap&& other);  // leaves other empty (0 x 0)
  Bitmap& operator=(Bitmap&& other) noexcept;

  // Makes this bitmap a copy of other's pixels and size; the canvas settings stay.
  void Assign(const Bitmap& other);

  int32_t Width() const;
  int32_t Height() const;
  bool Empty() const { return Width() == 0 || Height() == 0; }

  // Resizes to width x height (negative sizes count as 0). The part both sizes share keeps
  // its pixels; new pixels are black with the fourth byte 0xFF. Throws PlatformError when the
  // memory cannot be had.
  void SetSize(int32_t width, int32_t height);

  // The 4 x Width() bytes of row y. Throws std::out_of_range for a row outside the bitmap;
  // returns nullptr for a bitmap of width 0.
  uint8_t* ScanLine(int32_t y);
  const uint8_t* ScanLine(int32_t y) const;
  // Every row at once (see BitmapPixels).
  BitmapPixels Pixels();

  // The colour of pixel (x, y) as 0xRRGGBB; throws std::out_of_range outside the bitmap.
  Color Pixel(int32_t x, int32_t y) const;

  Canvas& GetCanvas();

 private:
  friend class Canvas;
  friend struct BitmapAccess;
  std::unique_ptr<BitmapData> d_;
};

// A read-only hold on a bitmap's pixels as they are when it is taken: the bitmap may change or
// go afterwards and these pixels stay as they were (the bitmap then copies its own on its next
// write, while the hold lasts). Holding costs no copy. Rows may be read from any number of
// threads at once.
class SharedPixels {
 public:
  SharedPixels() = default;
  explicit SharedPixels(const Bitmap& bitmap);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // The 4 x Width() bytes of row y, 0 <= y < Height().
  const uint8_t* Row(int32_t y) const { return first_ + stride_ * y; }

 private:
  std::shared_ptr<const void> hold_;  // keeps the pixels alive
  const uint8_t* first_ = nullptr;
  std::ptrdiff_t stride_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};
