#include "imaging/AlphaPixels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A picture as the loader gives it: each pixel's straight colour 0xRRGGBB under its alpha,
// blended onto white (c_white = p + 255 - a with p = floor((c x a + 127) / 255)).
struct Loaded {
  Bitmap onWhite;
  AlphaPlane alpha;
};

Loaded Load(int32_t width, int32_t height, const std::vector<uint32_t>& colours,
            const std::vector<uint8_t>& alphas) {
  Loaded loaded{Bitmap(width, height), {width, height, alphas}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t c = colours[static_cast<std::size_t>(y * width + x)];
      const uint32_t a = alphas[static_cast<std::size_t>(y * width + x)];
      uint32_t word = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8)
        word |= (((c >> shift & 255) * a + 127) / 255 + 255 - a) << shift;
      reinterpret_cast<uint32_t*>(loaded.onWhite.ScanLine(y))[x] = word;
    }
  return loaded;
}

uint32_t Word(const Bitmap& bitmap, int32_t x, int32_t y) {
  return reinterpret_cast<const uint32_t*>(bitmap.ScanLine(y))[x];
}

// Every colour component under every translucent alpha, beside neighbours of other colours:
// the straight colour chosen blends back onto white into exactly the loader's pixel, so the
// picture at its own size is shown as it was read.
TEST(StraightColourPicture, BlendsBackIntoTheLoadersPixels) {
  constexpr int32_t kWidth = 256, kHeight = 254;
  std::vector<uint32_t> colours;
  std::vector<uint8_t> alphas;
  for (uint32_t a = 1; a <= kHeight; ++a)
    for (uint32_t c = 0; c < kWidth; ++c) {
      colours.push_back(c << 16 | (255 - c) << 8 | (c * 7 + a) % 256);
      alphas.push_back(static_cast<uint8_t>(c % 3 == 0 ? 255 - a + 1 : a));
    }
  const Loaded loaded = Load(kWidth, kHeight, colours, alphas);
  const Bitmap straight = StraightColourPicture(loaded.onWhite, loaded.alpha);
  int wrong = 0;
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      const uint32_t a = loaded.alpha.At(x, y);
      const uint32_t s = Word(straight, x, y);
      EXPECT_EQ(s >> 24, 0xFFu);
      for (int shift = 0; shift <= 16; shift += 8)
        wrong += ((s >> shift & 255) * a + 127) / 255 + 255 - a !=
                 (Word(loaded.onWhite, x, y) >> shift & 255);
    }
  EXPECT_EQ(wrong, 0);
}

// Worked rows: a faint pixel beside an opaque one of its colour takes that colour, where its
// own three levels of red would say 170; fully transparent pixels fill ring by ring, the
// middle of a gap with the mean of both sides (halves up); black under alpha 0 is not used.
TEST(StraightColourPicture, FillsFromTheNearestColour) {
  struct Case {
    std::vector<uint32_t> colours;
    std::vector<uint8_t> alphas;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {{0xC86432, 0xC86432, 0x000000}, {255, 3, 0}, {0xC86432, 0xC86432, 0xC86432}},
      {{0xFF0000, 0, 0, 0, 0x0000FF},
       {255, 0, 0, 0, 255},
       {0xFF0000, 0xFF0000, 0x800080, 0x0000FF, 0x0000FF}},
      {{0x123456, 0x654321}, {0, 0}, {0x000000, 0x000000}},  // nothing to fill from: black
  };
  for (const Case& c : cases) {
    const auto width = static_cast<int32_t>(c.colours.size());
    const Loaded loaded = Load(width, 1, c.colours, c.alphas);
    const Bitmap straight = StraightColourPicture(loaded.onWhite, loaded.alpha);
    for (int32_t x = 0; x < width; ++x)
      EXPECT_EQ(Word(straight, x, 0), 0xFF000000u | c.expected[static_cast<std::size_t>(x)])
          << "pixel " << x << " of " << width;
  }
  // Two dimensions: the transparent corner of a 3 x 3 picture, two rings from its only
  // coloured pixel, has the mean of the three ring-one pixels between them.
  std::vector<uint8_t> alphas(9, 0);
  alphas[0] = 255;
  std::vector<uint32_t> colours(9, 0);
  colours[0] = 0x204060;
  const Loaded loaded = Load(3, 3, colours, alphas);
  const Bitmap straight = StraightColourPicture(loaded.onWhite, loaded.alpha);
  EXPECT_EQ(Word(straight, 2, 2), 0xFF204060u);
}

// Far from any colour the rings stop and the rest is copied: along each row from the left
// (from the right before a row's first colour), rows without colour from the nearest row
// above (below before the first such row).
TEST(StraightColourPicture, FarFromAnyColourCopiesAlongRowsAndColumns) {
  std::vector<uint32_t> colours(250, 0);
  std::vector<uint8_t> alphas(250, 0);
  colours[0] = 0xFF0000, colours[249] = 0x0000FF;
  alphas[0] = alphas[249] = 255;
  // 96 rings from either side, then the 56 pixels between them copy the red on their left.
  Loaded loaded = Load(250, 1, colours, alphas);
  Bitmap straight = StraightColourPicture(loaded.onWhite, loaded.alpha);
  for (int32_t x = 0; x < 250; ++x)
    EXPECT_EQ(Word(straight, x, 0), x <= 152 ? 0xFFFF0000u : 0xFF0000FFu) << x;
  // A column with its only colour at the top or the bottom.
  for (const int32_t at : {0, 139}) {
    std::vector<uint32_t> column(140, 0);
    std::vector<uint8_t> columnAlphas(140, 0);
    column[static_cast<std::size_t>(at)] = 0x00FF00;
    columnAlphas[static_cast<std::size_t>(at)] = 255;
    loaded = Load(1, 140, column, columnAlphas);
    straight = StraightColourPicture(loaded.onWhite, loaded.alpha);
    for (int32_t y = 0; y < 140; ++y)
      EXPECT_EQ(Word(straight, 0, y), 0xFF00FF00u) << "colour at " << at << ", row " << y;
  }
}

// Straight colour times the magnified alpha, clamped to 0..255 where the magnification
// overshoots: premultiplied with the alpha kept, or the same on white.
TEST(FinishAlphaPixels, PremultipliesByTheClampedAlpha) {
  struct Case {
    int alpha;
    uint32_t premultiplied;  // 0xAARRGGBB with the alpha kept
    uint32_t onWhite;        // 0xFFRRGGBB
  };
  const Case cases[] = {
      {150, 0x96960000u, 0xFFFF6969u},  // red 255 x 150 / 255
      {128, 0x80806440u, 0xFFFFE3BFu},  // (255, 200, 127) x 128: (128, 100, 64) rounded
      {255, 0xFFFFC87Fu, 0xFFFFC87Fu}, {0, 0x00000000u, 0xFFFFFFFFu},
      {300, 0xFFFFC87Fu, 0xFFFFC87Fu},  // overshoot above: opaque
      {-40, 0x00000000u, 0xFFFFFFFFu},  // and below: transparent
  };
  for (const Case& c : cases) {
    Array2D<int> alpha;
    alpha.SetSize(1, 1);
    alpha.rows[0][0] = c.alpha;
    for (const bool keep : {true, false}) {
      Bitmap bitmap(1, 1);
      // (255, 0, 0) for the first case, (255, 200, 127) for the others.
      reinterpret_cast<uint32_t*>(bitmap.ScanLine(0))[0] =
          c.alpha == 150 ? 0x12FF0000u : 0x12FFC87Fu;
      FinishAlphaPixels(bitmap, alpha, keep);
      EXPECT_EQ(Word(bitmap, 0, 0), keep ? c.premultiplied : c.onWhite)
          << "alpha " << c.alpha << (keep ? " kept" : " on white");
    }
  }
}

}  // namespace
