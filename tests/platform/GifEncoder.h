// A minimal GIF writer for tests: Qt reads GIF but cannot write it.
#pragma once

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>

// Qt reads GIF but cannot write it: a minimal GIF89a encoder with a 4-colour palette. The
// LZW stream sends a clear code before every pair of pixels, so the code width stays at 3 bits
// and no dictionary is needed.
// Appends a GIF's header and its global table of the 4 colours of palette, for a picture of
// width x height.
inline void AppendGifHeader(QByteArray& gif, int width, int height,
                            const std::array<QRgb, 4>& palette) {
  gif.append("GIF89a");
  const auto le16 = [&](int v) {
    gif.append(static_cast<char>(v & 0xFF));
    gif.append(static_cast<char>(v >> 8));
  };
  le16(width);
  le16(height);
  gif.append(static_cast<char>(0xF1));  // global table of 4 colours, 8-bit resolution
  gif.append('\0');
  gif.append('\0');
  for (QRgb c : palette) {
    gif.append(static_cast<char>(qRed(c)));
    gif.append(static_cast<char>(qGreen(c)));
    gif.append(static_cast<char>(qBlue(c)));
  }
}

// Appends image as one image block (its descriptor and pixel data) at (0, 0), each pixel the
// palette entry of its colour.
inline void AppendGifImage(QByteArray& gif, const QImage& image,
                           const std::array<QRgb, 4>& palette) {
  const auto le16 = [&](int v) {
    gif.append(static_cast<char>(v & 0xFF));
    gif.append(static_cast<char>(v >> 8));
  };
  gif.append(',');
  le16(0);
  le16(0);
  le16(image.width());
  le16(image.height());
  gif.append('\0');
  gif.append('\x02');  // minimum code size: clear = 4, end = 5

  QByteArray data;
  uint32_t bits = 0;
  int count = 0;
  const auto put = [&](uint32_t code) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      data.append(static_cast<char>(bits & 0xFF));
      bits >>= 8;
      count -= 8;
    }
  };
  int index = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x, ++index) {
      if (index % 2 == 0)
        put(4);
      const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
      uint32_t entry = 0;
      while (entry < 4 && (palette[entry] | 0xFF000000u) != pixel)
        ++entry;
      put(entry);
    }
  }
  put(5);
  if (count > 0)
    data.append(static_cast<char>(bits & 0xFF));
  for (qsizetype at = 0; at < data.size(); at += 255) {
    const QByteArray block = data.mid(at, 255);
    gif.append(static_cast<char>(block.size()));
    gif.append(block);
  }
  gif.append('\0');
}

inline QByteArray EncodeGif(const QImage& image, const std::array<QRgb, 4>& palette) {
  QByteArray gif;
  AppendGifHeader(gif, image.width(), image.height(), palette);
  AppendGifImage(gif, image, palette);
  gif.append(';');
  return gif;
}
