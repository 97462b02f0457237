// PNG written as the rows come: the signature and header at once, then one IDAT chunk per part
// of about 1 MiB of filtered rows, compressed on the worker threads and written in order, then
// the Adler-32 of the whole stream and the end chunk.
//
// Every row uses the Up filter (each byte minus the one above). Measured on a photo magnified
// 3 times (9 MP, libdeflate level 1), the share of the raw size left after compression was:
// None 0.33, Sub 0.22, Average 0.20, Up 0.17, Paeth 0.17; Up filters 4 times faster than
// Paeth, which needs the left neighbour before each byte.
//
// Where the time goes, measured with bench/bench_png.cpp (25 MP, RGB, all on one thread, CPU
// time): 0.45 s in all, of which libdeflate's compression 0.32 s, finding each part's final
// block 0.07 s, and the conversion, the filter, the copies and the writes the rest.
#include "tools/upscale/PngStream.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "tools/upscale/DeflateParts.h"
#include "tools/upscale/OrderedWorkers.h"
#include "tools/upscale/StreamFile.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kPartBytes = std::size_t{1} << 20;  // filtered bytes per part, about

void PutBig32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

uint32_t GetBig32(const uint8_t* in) {
  return uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 | in[3];
}

// Each byte minus the one above it, eight at a time: with the top bit of each byte set in the
// first word and cleared in the second, no borrow crosses a byte, and the top bits are put
// right afterwards. Three times the speed of the byte loop, which the compiler does not
// vectorise here: 15 ms instead of 47 for the rows of 25 MP.
void SubtractRow(uint8_t* out, const uint8_t* current, const uint8_t* above, std::size_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, current + i, 8);
    std::memcpy(&b, above + i, 8);
    const uint64_t difference = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(out + i, &difference, 8);
  }
  for (; i < n; ++i)
    out[i] = static_cast<uint8_t>(current[i] - above[i]);
}

class PngStream : public PictureStream {
 public:
  PngStream(const std::string& path, const std::string& shown, int32_t width, int32_t height,
            const StreamSettings& settings)
      : file_(path, shown),
        width_(width),
        height_(height),
        layout_(settings.layout),
        level_(DeflateLevelOf(settings.quality)),
        channels_(settings.layout.alpha ? 4 : 3),
        rowBytes_(1 + std::size_t{static_cast<std::size_t>(channels_)} * width),
        rowsPerPart_(static_cast<int32_t>(
            std::clamp<std::size_t>(kPartBytes / rowBytes_, 1, static_cast<std::size_t>(height)))),
        workers_(settings.pool,
                 OrderedWorkers::MostPending(
                     settings.threads, (static_cast<std::size_t>(rowsPerPart_) + 1) *
                                           (4 * static_cast<std::size_t>(width) + 2 * rowBytes_)),
                 [this](OrderedWorkers::Bytes& bytes) { Emit(bytes); }) {
    file_.Write(kSignature, sizeof kSignature);
    uint8_t header[13];
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;                              // bits per sample
    header[9] = settings.layout.alpha ? 6 : 2;  // RGBA or RGB
    header[10] = 0;                             // deflate
    header[11] = 0;                             // adaptive filtering
    header[12] = 0;                             // not interlaced
    Chunk("IHDR", {{header, sizeof header}});
    pending_ = std::make_shared<std::vector<uint32_t>>();
  }

  void WriteRows(const Bitmap& rows, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      const auto* row = reinterpret_cast<const uint32_t*>(rows.ScanLine(i));
      pending_->insert(pending_->end(), row, row + width_);
      ++pendingRows_;
      ++rowsIn_;
      if (pendingRows_ == rowsPerPart_ || rowsIn_ == height_)
        Submit();
    }
  }

  void Finish() override {
    workers_.Finish();
    Chunk("IEND", {});
    file_.Close();
  }

 private:
  // Hands the pending rows to a worker. The job gets the row above them too, for the filter.
  void Submit() {
    const bool first = rowsIn_ == pendingRows_;
    const bool last = rowsIn_ == height_;
    std::shared_ptr<std::vector<uint32_t>> words = pending_;
    const std::vector<uint32_t> above = previousRow_;
    previousRow_.assign(words->end() - width_, words->end());
    pending_ = std::make_shared<std::vector<uint32_t>>();
    pending_->reserve(words->size());
    const int32_t rows = pendingRows_;
    pendingRows_ = 0;
    workers_.Add([this, words, above, rows, first, last] {
      return Encode(*words, first ? nullptr : above.data(), rows, last);
    });
  }

  // Filtered and compressed rows, behind 12 bytes: their Adler-32 and their length.
  OrderedWorkers::Bytes Encode(const std::vector<uint32_t>& words, const uint32_t* above,
                               int32_t rows, bool last) const {
    // The filtered rows, then two rows of samples: the one above and the current one.
    const std::size_t samples = rowBytes_ - 1;
    const std::size_t filteredSize = rowBytes_ * static_cast<std::size_t>(rows);
    std::vector<uint8_t> filtered(filteredSize + 2 * samples);
    uint8_t* previous = filtered.data() + filteredSize;
    uint8_t* current = previous + samples;
    if (above != nullptr)
      Convert(above, previous);
    else
      std::fill(previous, previous + samples, uint8_t{0});
    for (int32_t r = 0; r < rows; ++r) {
      Convert(words.data() + std::size_t{static_cast<std::size_t>(width_)} * r, current);
      uint8_t* out = filtered.data() + rowBytes_ * static_cast<std::size_t>(r);
      out[0] = 2;  // Up
      SubtractRow(out + 1, current, previous, samples);
      std::swap(previous, current);
    }

    OrderedWorkers::Bytes bytes(12);
    PutBig32(bytes.data(), Adler32(1, filtered.data(), filteredSize));
    const uint64_t length = filteredSize;
    PutBig32(bytes.data() + 4, static_cast<uint32_t>(length >> 32));
    PutBig32(bytes.data() + 8, static_cast<uint32_t>(length));
    AppendDeflatePart(filtered.data(), filteredSize, level_, last, bytes);
    return bytes;
  }

  void Convert(const uint32_t* words, uint8_t* out) const {
    if (channels_ == 4)
      ToRgba(words, width_, layout_, out);
    else
      ToRgb(words, width_, layout_, out);
  }

  // One part into the file, in order: the zlib header before the first, the Adler-32 of all
  // the data after the last.
  void Emit(OrderedWorkers::Bytes& bytes) {
    const uint32_t adler = GetBig32(bytes.data());
    const uint64_t length = uint64_t{GetBig32(bytes.data() + 4)} << 32 | GetBig32(bytes.data() + 8);
    adler_ = partsEmitted_ == 0 ? adler : CombineAdler32(adler_, adler, length);
    const std::vector<uint8_t> header =
        partsEmitted_ == 0 ? ZlibHeader(level_) : std::vector<uint8_t>();
    ++partsEmitted_;
    uint8_t check[4];
    const bool lastPart = partsEmitted_ == (height_ + rowsPerPart_ - 1) / rowsPerPart_;
    if (lastPart)
      PutBig32(check, adler_);
    const std::span<const uint8_t> data(bytes.data() + 12, bytes.size() - 12);
    if (!header.empty() || !data.empty() || lastPart)
      Chunk("IDAT", {header, data, {check, lastPart ? sizeof check : 0}});
  }

  // One chunk whose data is the pieces one after the other.
  void Chunk(const char type[4], std::initializer_list<std::span<const uint8_t>> pieces) {
    std::size_t size = 0;
    for (const std::span<const uint8_t>& piece : pieces)
      size += piece.size();
    if (size > 0x7FFFFFFFu)
      file_.Fail("a compressed part is too large");
    uint8_t head[8];
    PutBig32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    for (const std::span<const uint8_t>& piece : pieces)
      if (!piece.empty())  // libdeflate_crc32 starts afresh for a null pointer
        crc = libdeflate_crc32(crc, piece.data(), piece.size());
    uint8_t tail[4];
    PutBig32(tail, crc);
    file_.Write(head, sizeof head);
    for (const std::span<const uint8_t>& piece : pieces)
      if (!piece.empty())
        file_.Write(piece.data(), piece.size());
    file_.Write(tail, sizeof tail);
  }

  StreamFile file_;
  int32_t width_, height_;
  PixelLayout layout_;
  int level_;
  int channels_;
  std::size_t rowBytes_;  // filter byte and samples
  int32_t rowsPerPart_;
  std::shared_ptr<std::vector<uint32_t>> pending_;  // rows not handed to a worker yet
  int32_t pendingRows_ = 0;
  int32_t rowsIn_ = 0;                 // rows received so far
  std::vector<uint32_t> previousRow_;  // the last row handed to a worker
  uint32_t adler_ = 1;
  int64_t partsEmitted_ = 0;
  OrderedWorkers workers_;  // last: stopped before the members its jobs use go
};

}  // namespace

std::unique_ptr<PictureStream> OpenPngStream(const std::string& path, const std::string& shown,
                                             int32_t width, int32_t height,
                                             const StreamSettings& settings) {
  return std::make_unique<PngStream>(path, shown, width, height, settings);
}
