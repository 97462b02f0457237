// Small animated pictures for tests: GIF (through the minimal encoder of GifEncoder.h), APNG
// (each frame's data from Qt's PNG writer, put into the animation's chunks) and WebP (through
// libwebp's animation encoder). Qt writes none of them.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <array>
#include <cstdint>
#include <vector>

#include "tests/platform/GifEncoder.h"

namespace animation_fixtures {

inline void PutBe32(QByteArray& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.append(static_cast<char>((v >> shift) & 0xFF));
}

inline void PutBe16(QByteArray& out, uint32_t v) {
  out.append(static_cast<char>((v >> 8) & 0xFF));
  out.append(static_cast<char>(v & 0xFF));
}

inline void AppendChunk(QByteArray& out, const char* type, const QByteArray& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const QByteArray typed = QByteArray(type, 4) + data;
  out.append(typed);
  PutBe32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()),
                                           static_cast<uInt>(typed.size()))));
}

// The IHDR data and the concatenated IDAT data of image written as an 8-bit RGBA PNG by Qt.
inline void PngParts(const QImage& image, QByteArray& header, QByteArray& data) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
  header.clear();
  data.clear();
  for (qsizetype at = 8; at + 12 <= png.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(png.constData() + at);
    const uint32_t length =
        uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    const QByteArray type = png.mid(at + 4, 4);
    if (type == "IHDR")
      header = png.mid(at + 8, length);
    else if (type == "IDAT")
      data += png.mid(at + 8, length);
    at += 12 + static_cast<qsizetype>(length);
  }
}

}  // namespace animation_fixtures

// An animated GIF of frames, all of the first one's size, every pixel one of palette's colours.
// Each frame shows delayCs hundredths of a second, or its entry of delaysCs when given. loops < 0
// writes no loop block (one play); otherwise the loop block's count (0: for ever).
inline QByteArray EncodeAnimatedGif(const std::vector<QImage>& frames, int delayCs, int loops,
                                    const std::array<QRgb, 4>& palette,
                                    const std::vector<int>& delaysCs = {}) {
  QByteArray gif;
  AppendGifHeader(gif, frames.front().width(), frames.front().height(), palette);
  if (loops >= 0) {
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01", 16);
    gif.append(static_cast<char>(loops & 0xFF));
    gif.append(static_cast<char>(loops >> 8));
    gif.append('\0');
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const QImage& frame = frames[i];
    const int delay = i < delaysCs.size() ? delaysCs[i] : delayCs;
    // Graphic control: no disposal, the delay, no transparency.
    gif.append("\x21\xF9\x04\x04", 4);
    gif.append(static_cast<char>(delay & 0xFF));
    gif.append(static_cast<char>(delay >> 8));
    gif.append("\0\0", 2);
    AppendGifImage(gif, frame, palette);
  }
  gif.append(';');
  return gif;
}

// One frame of an APNG fixture: its picture, where it goes, its delay (numerator and
// denominator of seconds), what it leaves behind (0 nothing, 1 cleared, 2 put back) and how it
// is drawn (0 replacing, 1 over).
struct ApngTestFrame {
  QImage image;
  int x = 0, y = 0;
  int delayNumerator = 1, delayDenominator = 50;
  uint8_t dispose = 0;
  uint8_t blend = 0;
};

// An APNG of width x height with frames, played plays times (0: for ever). With still, a still
// picture that is not part of the animation comes before the first frame; otherwise the first
// frame is the still picture (it must then cover the whole picture).
inline QByteArray EncodeApng(int width, int height, const std::vector<ApngTestFrame>& frames,
                             int plays, const QImage& still = QImage()) {
  using namespace animation_fixtures;
  QByteArray header, data;
  PngParts(still.isNull() ? frames.front().image : still, header, data);
  QByteArray canvasHeader = header;
  canvasHeader.replace(0, 8, [&] {
    QByteArray size;
    PutBe32(size, static_cast<uint32_t>(width));
    PutBe32(size, static_cast<uint32_t>(height));
    return size;
  }());
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  AppendChunk(png, "IHDR", canvasHeader);
  QByteArray control;
  PutBe32(control, static_cast<uint32_t>(frames.size()));
  PutBe32(control, static_cast<uint32_t>(plays));
  AppendChunk(png, "acTL", control);
  uint32_t sequence = 0;
  const auto frameControl = [&](const ApngTestFrame& frame) {
    QByteArray fc;
    PutBe32(fc, sequence++);
    PutBe32(fc, static_cast<uint32_t>(frame.image.width()));
    PutBe32(fc, static_cast<uint32_t>(frame.image.height()));
    PutBe32(fc, static_cast<uint32_t>(frame.x));
    PutBe32(fc, static_cast<uint32_t>(frame.y));
    PutBe16(fc, static_cast<uint32_t>(frame.delayNumerator));
    PutBe16(fc, static_cast<uint32_t>(frame.delayDenominator));
    fc.append(static_cast<char>(frame.dispose));
    fc.append(static_cast<char>(frame.blend));
    AppendChunk(png, "fcTL", fc);
  };
  std::size_t first = 0;
  if (still.isNull()) {
    frameControl(frames.front());
    first = 1;
  }
  AppendChunk(png, "IDAT", data);
  for (std::size_t i = first; i < frames.size(); ++i) {
    frameControl(frames[i]);
    PngParts(frames[i].image, header, data);
    QByteArray fd;
    PutBe32(fd, sequence++);
    AppendChunk(png, "fdAT", fd + data);
  }
  AppendChunk(png, "IEND", {});
  return png;
}

// An animated WebP of frames, all of the first one's size, losslessly compressed; each frame
// shows delayMs milliseconds; loops: 0 for ever, else the number of plays.
inline QByteArray EncodeAnimatedWebp(const std::vector<QImage>& frames, int delayMs, int loops) {
  const int width = frames.front().width(), height = frames.front().height();
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  options.anim_params.loop_count = loops;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const QImage& frame : frames) {
    const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPPictureImportRGBA(&picture, rgba.constBits(), static_cast<int>(rgba.bytesPerLine()));
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += delayMs;
  }
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData assembled;
  WebPDataInit(&assembled);
  WebPAnimEncoderAssemble(encoder, &assembled);
  QByteArray webp(reinterpret_cast<const char*>(assembled.bytes),
                  static_cast<qsizetype>(assembled.size));
  WebPDataClear(&assembled);
  WebPAnimEncoderDelete(encoder);
  return webp;
}

// A picture of width x height in one colour.
inline QImage SolidImage(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}
