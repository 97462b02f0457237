// Canvas: the drawing surface of one Bitmap.
//
// Every Bitmap owns exactly one Canvas (Bitmap::GetCanvas) that draws into that bitmap's
// pixels: rectangle fills, one-pixel lines, text, and the stretching rectangle copy with which
// painters put picture parts onto the window's bitmap. Its pen, brush and font are plain
// public settings, read at each drawing call.
//
// Colours are 0xRRGGBB. Drawing writes blue, green and red and sets the fourth byte to 0xFF.
// Every operation clips to the bitmap, so coordinates outside it are harmless.
//
// Only TextOut needs a QGuiApplication (for fonts); everything else works without one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Geometry.h"

using Color = uint32_t;  // 0xRRGGBB

inline constexpr Color kBlack = 0x000000;
inline constexpr Color kWhite = 0xFFFFFF;
inline constexpr Color kLime = 0x00FF00;

enum class BrushStyle {
  Solid,  // FillRect fills; TextOut paints the text's background box
  Clear,  // FillRect does nothing; TextOut draws only the glyphs
};

class Bitmap;
struct BitmapData;

class Canvas {
 public:
  struct PenSettings {
    Color color = kBlack;
    int32_t width = 1;  // side of the square drawn at every point of a line
  };
  struct BrushSettings {
    Color color = kWhite;
    BrushStyle style = BrushStyle::Solid;
  };
  struct FontSettings {
    Color color = kBlack;
    int32_t height = 12;  // pixel height of the font
  };

  PenSettings pen;
  BrushSettings brush;
  FontSettings font;

  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // Fills rect with the brush colour when the brush is solid.
  void FillRect(const TRect& rect);

  // Moves the pen position without drawing.
  void MoveTo(int32_t x, int32_t y);

  // Draws a straight line with the pen from the pen position to (x, y), leaving out the end
  // point itself, and moves the pen position there.
  void LineTo(int32_t x, int32_t y);

  // Draws text (UTF-8) with the font colour so that its top-left corner lies at (x, y); with
  // a solid brush the text's box is filled with the brush colour first.
  void TextOut(int32_t x, int32_t y, const std::string& text);

  // Stretching copy: source pixels of sourceRect are scaled to cover dest, nearest neighbour.
  // Destination pixel (dx, dy) takes the source pixel under its centre, that is column
  // sourceRect.Left + floor((dx - dest.Left + 0.5) * sourceRect.Width() / dest.Width()) and
  // the same for rows. Destination pixels whose source pixel lies outside the source bitmap
  // keep their values, so only the part of sourceRect inside the source is copied. Nothing is
  // drawn when either rectangle is empty or inverted. Source and destination may be the same
  // bitmap. All four bytes of each pixel are copied.
  void CopyRect(const TRect& dest, const Canvas& source, const TRect& sourceRect);
  void CopyRect(const TRect& dest, const Bitmap& source, const TRect& sourceRect);

 private:
  friend struct BitmapData;
  explicit Canvas(BitmapData* target) : target_(target) {}

  BitmapData* target_;  // the pixels this canvas draws into; owns the canvas
  int32_t penX_ = 0;    // pen position for LineTo
  int32_t penY_ = 0;
};
