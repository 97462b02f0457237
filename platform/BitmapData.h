// Inside of a Bitmap, shared by the platform's own sources only (it includes Qt; nothing
// outside platform/ may include it).
#pragma once

#include <QImage>

#include <bit>
#include <cstdint>

#include "platform/Bitmap.h"
#include "platform/Canvas.h"

// Pixels are handled as 32-bit words 0xAARRGGBB; their memory order is blue, green, red,
// fourth byte only on little-endian machines.
static_assert(std::endian::native == std::endian::little, "bitmaps assume little-endian words");

struct BitmapData {
  QImage image;       // Format_RGB32; null while width or height is 0
  int32_t width = 0;  // may be nonzero while image is null (the other side is 0)
  int32_t height = 0;
  Canvas canvas{this};  // draws into image
};

// Reaches the data of a Bitmap from the platform's sources.
struct BitmapAccess {
  static BitmapData& Of(Bitmap& bitmap) { return *bitmap.d_; }
  static const BitmapData& Of(const Bitmap& bitmap) { return *bitmap.d_; }
};
