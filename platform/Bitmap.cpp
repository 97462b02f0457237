/*
 * Keeps a bitmap's pixels in an implicitly shared QImage, beside a width and height of its own,
 * and gives access to them by row, by pixel or all at once. Assigning or holding pixels only
 * shares them; the writing paths (the non-const ScanLine, Pixels) first detach the image, while
 * the const ones read it in place. The image is null whenever either side is 0, so the size is
 * read from the separate fields and pixel access checks for null.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/BitmapData.h"
#include "platform/PlatformError.h"

Bitmap::Bitmap() : d_(std::make_unique<BitmapData>()) {}

Bitmap::Bitmap(int32_t width, int32_t height) : Bitmap() {
  SetSize(width, height);
}

Bitmap::~Bitmap() = default;

// Swapping with a fresh BitmapData leaves other usable, never with a null d_; that allocation can
// throw, so this move is not noexcept.
Bitmap::Bitmap(Bitmap&& other) : d_(std::make_unique<BitmapData>()) {
  d_.swap(other.d_);
}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    d_.swap(other.d_);
    // After the swap other holds this bitmap's former data: its pixels and size are dropped here,
    // its canvas stays.
    other.d_->image = QImage();
    other.d_->width = other.d_->height = 0;
  }
  return *this;
}

void Bitmap::Assign(const Bitmap& other) {
  if (this == &other)
    return;
  // Implicitly shared: the pixels are copied when either side is next written.
  d_->image = other.d_->image;
  d_->width = other.d_->width;
  d_->height = other.d_->height;
}

int32_t Bitmap::Width() const {
  return d_->width;
}
int32_t Bitmap::Height() const {
  return d_->height;
}

void Bitmap::SetSize(int32_t width, int32_t height) {
  width = std::max<int32_t>(width, 0);
  height = std::max<int32_t>(height, 0);
  if (width == d_->width && height == d_->height)
    return;
  // Built aside, so a failed allocation throws with the bitmap unchanged.
  QImage resized;
  if (width > 0 && height > 0) {
    resized = QImage(width, height, QImage::Format_RGB32);
    if (resized.isNull()) {
      throw PlatformError("Not enough memory for a bitmap of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels.");
    }
    resized.fill(0xFF000000u);
    const QImage& old = d_->image;
    if (!old.isNull()) {
      const int32_t rows = std::min(height, d_->height);
      // Going from 4 x 3 to 6 x 2 copies 2 rows of 16 bytes; columns 4 and 5 keep the black fill.
      const std::size_t bytes = 4 * static_cast<std::size_t>(std::min(width, d_->width));
      for (int32_t y = 0; y < rows; ++y)
        std::memcpy(resized.scanLine(y), old.constScanLine(y), bytes);
    }
  }
  d_->image = std::move(resized);
  d_->width = width;
  d_->height = height;
}

uint8_t* Bitmap::ScanLine(int32_t y) {
  if (y < 0 || y >= d_->height)
    throw std::out_of_range("Bitmap::ScanLine: row " + std::to_string(y) + " outside the bitmap");
  // A 0 x 5 bitmap passes the row check for rows 0 to 4 but has no pixels.
  if (d_->image.isNull())
    return nullptr;
  return d_->image.scanLine(y);
}

const uint8_t* Bitmap::ScanLine(int32_t y) const {
  if (y < 0 || y >= d_->height)
    throw std::out_of_range("Bitmap::ScanLine: row " + std::to_string(y) + " outside the bitmap");
  if (d_->image.isNull())
    return nullptr;
  return d_->image.constScanLine(y);
}

BitmapPixels Bitmap::Pixels() {
  if (d_->image.isNull())
    return {};
  uint8_t* first = d_->image.bits();
  if (first == nullptr) {  // pixels shared with another bitmap, and no memory for a copy
    throw PlatformError("Not enough memory for a bitmap of " + std::to_string(d_->width) + " x " +
                        std::to_string(d_->height) + " pixels.");
  }
  return {first, static_cast<std::ptrdiff_t>(d_->image.bytesPerLine()), d_->width, d_->height};
}

Color Bitmap::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || x >= d_->width || y < 0 || y >= d_->height) {
    throw std::out_of_range("Bitmap::Pixel: (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") outside the bitmap");
  }
  // The mask drops the fourth byte: 0xFF102030 gives 0x102030.
  return reinterpret_cast<const uint32_t*>(d_->image.constScanLine(y))[x] & 0xFFFFFFu;
}

Canvas& Bitmap::GetCanvas() {
  return d_->canvas;
}

SharedPixels::SharedPixels(const Bitmap& bitmap) {
  const QImage& image = BitmapAccess::Of(bitmap).image;
  if (image.isNull())
    return;
  // A shallow copy of the image: its pixels are shared until one of the two writes.
  auto held = std::make_shared<const QImage>(image);
  // constBits does not detach, so this points at the shared pixels themselves.
  first_ = held->constBits();
  stride_ = held->bytesPerLine();
  width_ = held->width();
  height_ = held->height();
  hold_ = std::move(held);
}
