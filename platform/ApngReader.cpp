// Animated PNG: the animation control chunk (acTL), one frame control chunk (fcTL) per frame and
// the frames' data (IDAT for a first frame that is also the still picture, fdAT for the rest).
//
// Each frame's data is a PNG picture of its own size without a header: it is decoded through
// the PNG reader from a small PNG stream made of the file's header with the frame's size, the
// chunks before the picture data (palette, transparency, colour space), the frame's data as
// IDAT chunks, and an end. The decoded frame is then placed onto the picture as its fcTL says:
// replacing what is under it or drawn over it, and after it is shown, left, cleared to
// transparent or put back as it was.
#include <QColorSpace>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/FrameDecoders.h"
#include "platform/PictureReaders.h"

namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void PutBe32(QByteArray& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.append(static_cast<char>((v >> shift) & 0xFF));
}

// The CRC-32 of PNG chunks (ISO 3309), over the chunk's type and data.
uint32_t Crc32(const char* data, std::size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i)
    c = table[(c ^ static_cast<uint8_t>(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void AppendChunk(QByteArray& out, const char* type, const char* data, std::size_t size) {
  PutBe32(out, static_cast<uint32_t>(size));
  const qsizetype start = out.size();
  out.append(type, 4);
  out.append(data, static_cast<qsizetype>(size));
  PutBe32(out, Crc32(out.constData() + start, size + 4));
}

constexpr uint8_t kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2;
constexpr uint8_t kBlendSource = 0, kBlendOver = 1;

struct ApngFrame {
  uint32_t width = 0, height = 0;  // the frame's own size
  uint32_t x = 0, y = 0;           // where it goes on the picture
  int delayMs = 0;
  uint8_t dispose = kDisposeNone;
  uint8_t blend = kBlendSource;
  // The frame's compressed data: offset and length of each piece in the file.
  std::vector<std::pair<std::size_t, std::size_t>> data;
};

class ApngDecoder : public FrameDecoder {
 public:
  explicit ApngDecoder(const QByteArray& bytes) : bytes_(bytes) {}

  // Reads the chunks; false when the file is no animation of two frames or more.
  bool Parse();

  int FrameCount() const override { return static_cast<int>(frames_.size()); }
  int Plays() const override { return plays_; }
  void Rewind() override {
    next_ = 0;
    canvas_ = QImage();
  }
  QImage Next(int& delayMs) override;

 private:
  // The frame's data as a PNG stream of its own.
  QByteArray FramePng(const ApngFrame& frame) const;

  QByteArray bytes_;
  std::array<char, 13> header_{};    // IHDR's data
  uint32_t width_ = 0, height_ = 0;  // the picture's size, from IHDR
  QByteArray sharedChunks_;          // the chunks between IHDR and the picture data, whole
  std::vector<ApngFrame> frames_;
  int plays_ = 0;
  std::size_t next_ = 0;  // the frame Next gives
  QImage canvas_;         // the picture as the last frame left it, before its disposal
  QImage saved_;          // what a frame to be put back covered
};

bool ApngDecoder::Parse() {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.constData());
  const auto size = static_cast<std::size_t>(bytes_.size());
  uint32_t declaredFrames = 0;
  bool control = false, seenHeader = false, seenData = false;
  bool stillIsFrame = false;  // an fcTL came before the picture data
  uint32_t& width = width_;
  uint32_t& height = height_;
  for (std::size_t at = 8; size - at >= 12;) {
    const uint32_t length = Be32(p + at);
    if (length > size - at - 12) {
      // Cut short: a frame whose data may be missing is left out.
      if (!frames_.empty() && !frames_.back().data.empty())
        frames_.pop_back();
      break;
    }
    const char* type = reinterpret_cast<const char*>(p + at + 4);
    const uint8_t* data = p + at + 8;
    const std::size_t chunk = std::size_t{length} + 12;
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      std::memcpy(header_.data(), data, 13);
      width = Be32(data);
      height = Be32(data + 4);
      seenHeader = true;
    } else if (std::memcmp(type, "acTL", 4) == 0 && length == 8 && !seenData) {
      declaredFrames = Be32(data);
      plays_ = static_cast<int>(std::min<uint32_t>(Be32(data + 4), 1u << 30));
      control = true;
    } else if (std::memcmp(type, "fcTL", 4) == 0 && length == 26) {
      ApngFrame frame;
      frame.width = Be32(data + 4);
      frame.height = Be32(data + 8);
      frame.x = Be32(data + 12);
      frame.y = Be32(data + 16);
      const uint32_t numerator = uint32_t{data[20]} << 8 | data[21];
      uint32_t denominator = uint32_t{data[22]} << 8 | data[23];
      if (denominator == 0)
        denominator = 100;  // as the format says: hundredths of a second
      frame.delayMs = static_cast<int>((numerator * 1000u + denominator / 2) / denominator);
      frame.dispose = data[24];
      frame.blend = data[25];
      // A frame outside the picture, or of an unknown kind, ends the animation before it.
      if (!seenHeader || frame.width == 0 || frame.height == 0 ||
          uint64_t{frame.x} + frame.width > width || uint64_t{frame.y} + frame.height > height ||
          frame.dispose > kDisposePrevious || frame.blend > kBlendOver)
        break;
      // The still picture is the first frame only when its fcTL comes before it, and then it
      // covers the whole picture.
      if (!seenData &&
          (frame.x != 0 || frame.y != 0 || frame.width != width || frame.height != height))
        break;
      if (!frames_.empty() && frames_.back().data.empty())
        frames_.pop_back();  // a frame without data is no frame
      if (!seenData)
        stillIsFrame = true;
      frames_.push_back(frame);
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // Picture data that no fcTL precedes is the still picture alone, shown by no frame.
      if (stillIsFrame && frames_.size() == 1)
        frames_.front().data.emplace_back(at + 8, length);
      seenData = true;
    } else if (std::memcmp(type, "fdAT", 4) == 0 && length > 4) {
      if (seenData && !frames_.empty() && !(stillIsFrame && frames_.size() == 1))
        frames_.back().data.emplace_back(at + 12, length - 4);
    } else if (std::memcmp(type, "IEND", 4) == 0) {
      break;
    } else if (!seenData && seenHeader) {
      // Palette, transparency, colour space: every frame's picture needs them.
      sharedChunks_.append(bytes_.constData() + at, static_cast<qsizetype>(chunk));
    }
    at += chunk;
  }
  if (!frames_.empty() && frames_.back().data.empty())
    frames_.pop_back();
  if (!control || !seenHeader || !SizeRefusal(width, height).empty())
    return false;
  if (declaredFrames < frames_.size())
    frames_.resize(declaredFrames);
  return frames_.size() >= 2;
}

QByteArray ApngDecoder::FramePng(const ApngFrame& frame) const {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  std::array<char, 13> header = header_;
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<char>((frame.width >> (24 - 8 * i)) & 0xFF);
    header[4 + i] = static_cast<char>((frame.height >> (24 - 8 * i)) & 0xFF);
  }
  AppendChunk(png, "IHDR", header.data(), header.size());
  png.append(sharedChunks_);
  for (const auto& [offset, length] : frame.data)
    AppendChunk(png, "IDAT", bytes_.constData() + offset, length);
  AppendChunk(png, "IEND", nullptr, 0);
  return png;
}

QImage ApngDecoder::Next(int& delayMs) {
  if (next_ >= frames_.size())
    return {};
  const ApngFrame& frame = frames_[next_];
  const QImage decoded = ReadPng(FramePng(frame)).image;
  if (decoded.isNull() || decoded.width() != static_cast<int>(frame.width) ||
      decoded.height() != static_cast<int>(frame.height))
    return {};
  const QImage pixels = decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (pixels.isNull())
    return {};

  // What the frame before left: nothing for the first; its own disposal for the others.
  if (next_ == 0) {
    canvas_ = QImage(static_cast<int>(width_), static_cast<int>(height_),
                     QImage::Format_ARGB32_Premultiplied);
    if (canvas_.isNull())
      return {};
    canvas_.fill(Qt::transparent);
    canvas_.setColorSpace(decoded.colorSpace());
  } else {
    const ApngFrame& before = frames_[next_ - 1];
    const QRect area(static_cast<int>(before.x), static_cast<int>(before.y),
                     static_cast<int>(before.width), static_cast<int>(before.height));
    // The first frame's "put back" has nothing to go back to: it clears, as the format says.
    const uint8_t dispose =
        next_ == 1 && before.dispose == kDisposePrevious ? kDisposeBackground : before.dispose;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      auto* row = reinterpret_cast<uint32_t*>(canvas_.scanLine(y)) + area.left();
      if (dispose == kDisposeBackground)
        std::memset(row, 0, static_cast<std::size_t>(area.width()) * 4);
      else if (dispose == kDisposePrevious && !saved_.isNull())
        std::memcpy(row, saved_.constScanLine(y - area.top()),
                    static_cast<std::size_t>(area.width()) * 4);
    }
  }
  const QRect area(static_cast<int>(frame.x), static_cast<int>(frame.y),
                   static_cast<int>(frame.width), static_cast<int>(frame.height));
  saved_ = frame.dispose == kDisposePrevious && next_ > 0 ? canvas_.copy(area) : QImage();

  // The frame onto the picture, replacing what it covers or over it (premultiplied colours).
  for (int y = 0; y < area.height(); ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y));
    auto* out = reinterpret_cast<uint32_t*>(canvas_.scanLine(area.top() + y)) + area.left();
    for (int x = 0; x < area.width(); ++x) {
      const uint32_t s = in[x];
      const uint32_t inverse = 255 - (s >> 24);
      if (frame.blend == kBlendSource || inverse == 0) {
        out[x] = s;
      } else if (inverse != 255) {
        const uint32_t d = out[x];
        uint32_t result = 0;
        for (int shift = 0; shift < 32; shift += 8) {
          const uint32_t channel =
              ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * inverse + 127) / 255;
          result |= channel << shift;
        }
        out[x] = result;
      }
    }
  }
  delayMs = frame.delayMs;
  ++next_;
  return canvas_.copy();
}

}  // namespace

std::unique_ptr<FrameDecoder> OpenApng(const QByteArray& bytes) {
  auto decoder = std::make_unique<ApngDecoder>(bytes);
  if (!decoder->Parse())
    return nullptr;
  return decoder;
}
