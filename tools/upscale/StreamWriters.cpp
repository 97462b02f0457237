#include "tools/upscale/StreamWriters.h"

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <setjmp.h>
#include <tiffio.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "tools/upscale/DeflateParts.h"
#include "tools/upscale/OrderedWorkers.h"
#include "tools/upscale/OutputFile.h"
#include "tools/upscale/PngStream.h"
#include "tools/upscale/StreamFile.h"

namespace {

constexpr std::size_t kStripBytes = std::size_t{1} << 20;  // TIFF strip, about
// File header and info header; the pixel rows begin right behind them.
constexpr uint64_t kBmpHeaderBytes = 14 + 40;

// Bytes of one file row, rounded up to a multiple of 4: 5 pixels need 15 bytes and take 16.
uint64_t BmpStride(int64_t width) {
  return (3 * static_cast<uint64_t>(width) + 3) & ~uint64_t{3};
}

// Lowest byte first, so 54 in 4 bytes becomes 36 00 00 00 in hexadecimal. Bits beyond the given
// bytes are dropped.
void PutLittle(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// BMP: 24 bits per pixel, bottom-up as every reader expects. The size is known from the start,
// so each stripe goes straight to its place in the file, with one write.
class BmpStream : public PictureStream {
 public:
  BmpStream(const std::string& path, const std::string& shown, int32_t width, int32_t height,
            const StreamSettings& settings)
      : file_(path, shown), width_(width), height_(height), layout_(settings.layout) {
    const uint64_t image = BmpStride(width) * static_cast<uint64_t>(height);
    // The remaining bytes start as zero, which is what the fields not set below need to hold.
    uint8_t header[kBmpHeaderBytes] = {'B', 'M'};
    // The field has only 32 bits; FormatSizeRefusal turns down pictures whose total would not fit.
    PutLittle(header + 2, kBmpHeaderBytes + image, 4);
    PutLittle(header + 10, kBmpHeaderBytes, 4);
    PutLittle(header + 14, 40, 4);
    PutLittle(header + 18, static_cast<uint32_t>(width), 4);
    // A positive height is what tells readers that the rows are stored bottom-up.
    PutLittle(header + 22, static_cast<uint32_t>(height), 4);
    PutLittle(header + 26, 1, 2);      // planes
    PutLittle(header + 28, 24, 2);     // bits per pixel
    PutLittle(header + 34, image, 4);  // no compression (0 at offset 30)
    PutLittle(header + 38, 2835, 4);   // 72 dots per inch
    PutLittle(header + 42, 2835, 4);
    file_.Write(header, sizeof header);
  }

  void WriteRows(const Bitmap& rows, int32_t count) override {
    const uint64_t stride = BmpStride(width_);
    const uint64_t pixelBytes = 3 * static_cast<uint64_t>(width_);
    // Every byte is written below, the rows' padding too, so the buffer of the stripe before
    // serves as it is, without clearing.
    buffer_.resize(stride * static_cast<uint64_t>(count));
    // Rows first to last of the picture are file rows last to first: the stripe is one run
    // of the file, written upside down.
    for (int32_t i = 0; i < count; ++i) {
      // With a count of 3, row 0 goes to slot 2 and row 2 to slot 0.
      uint8_t* out = buffer_.data() + stride * static_cast<uint64_t>(count - 1 - i);
      ToBgr(reinterpret_cast<const uint32_t*>(rows.ScanLine(i)), width_, layout_, out);
      std::fill(out + pixelBytes, out + stride, uint8_t{0});
    }
    const int64_t lastRow = int64_t{next_} + count - 1;
    // The stripe's last row lies lowest in the file, so it sets the offset. With height 10, next_
    // 4 and count 3 that is row 6, and the stripe starts 10 - 1 - 6 = 3 strides after the header.
    file_.WriteAt(kBmpHeaderBytes + stride * static_cast<uint64_t>(height_ - 1 - lastRow),
                  buffer_.data(), buffer_.size());
    next_ += count;
  }

  void Finish() override { file_.Close(); }

 private:
  StreamFile file_;
  int32_t width_, height_;
  PixelLayout layout_;
  int32_t next_ = 0;  // the picture's next row
  std::vector<uint8_t> buffer_;
};

// JPEG through libjpeg-turbo, scanline by scanline, its bytes written through the StreamFile
// (so a failed write is told in our words, with its cause). libjpeg reports errors through a
// function that must not return; it jumps back to the call that failed, in functions that hold
// no objects with destructors.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  longjmp(errors->jump, 1);
}

// Where the compressor's bytes go: a buffer emptied into the file. A write that fails keeps its
// sentence and stops the compressor through its error exit (an exception must not cross the
// library's frames).
struct JpegDestination {
  jpeg_destination_mgr manager;
  StreamFile* file = nullptr;
  std::vector<JOCTET> buffer;
  std::string failure;  // the failed write's sentence; empty while none has failed

  static constexpr std::size_t kBytes = std::size_t{1} << 16;

  static JpegDestination& Of(j_compress_ptr jpeg) {
    return *static_cast<JpegDestination*>(jpeg->client_data);
  }
  static void Start(j_compress_ptr jpeg) {
    JpegDestination& d = Of(jpeg);
    d.manager.next_output_byte = d.buffer.data();
    d.manager.free_in_buffer = d.buffer.size();
  }
  // Writes the first `size` bytes of the buffer; false (with failure set) when that fails.
  bool Put(std::size_t size) {
    try {
      file->Write(buffer.data(), size);
      return true;
    } catch (const OutputError& error) {
      failure = error.what();
      return false;
    }
  }
  static boolean Empty(j_compress_ptr jpeg) {
    JpegDestination& d = Of(jpeg);
    if (!d.Put(d.buffer.size()))
      ERREXIT(jpeg, JERR_FILE_WRITE);
    Start(jpeg);
    return TRUE;
  }
  static void Term(j_compress_ptr jpeg) {
    JpegDestination& d = Of(jpeg);
    if (!d.Put(d.buffer.size() - d.manager.free_in_buffer))
      ERREXIT(jpeg, JERR_FILE_WRITE);
  }
};

bool JpegStart(jpeg_compress_struct* jpeg, JpegErrors* errors, JpegDestination* destination,
               int32_t width, int32_t height, int quality) {
  if (setjmp(errors->jump))
    return false;
  jpeg_create_compress(jpeg);
  jpeg->client_data = destination;
  jpeg->dest = &destination->manager;
  jpeg->image_width = static_cast<JDIMENSION>(width);
  jpeg->image_height = static_cast<JDIMENSION>(height);
  jpeg->input_components = 3;
  jpeg->in_color_space = JCS_RGB;
  jpeg_set_defaults(jpeg);
  jpeg_set_quality(jpeg, quality, TRUE);
  jpeg_start_compress(jpeg, TRUE);
  return true;
}

bool JpegLines(jpeg_compress_struct* jpeg, JpegErrors* errors, uint8_t* data, std::size_t stride,
               int32_t count) {
  if (setjmp(errors->jump))
    return false;
  for (int32_t i = 0; i < count; ++i) {
    JSAMPROW row = data + stride * static_cast<std::size_t>(i);
    // The stdio destination does not suspend, so each call takes its one line.
    jpeg_write_scanlines(jpeg, &row, 1);
  }
  return true;
}

bool JpegFinish(jpeg_compress_struct* jpeg, JpegErrors* errors) {
  if (setjmp(errors->jump))
    return false;
  // libjpeg treats it as an error if fewer than image_height lines came before this call.
  jpeg_finish_compress(jpeg);
  return true;
}

class JpegStream : public PictureStream {
 public:
  JpegStream(const std::string& path, const std::string& shown, int32_t width, int32_t height,
             const StreamSettings& settings)
      : file_(path, shown), width_(width), layout_(settings.layout) {
    jpeg_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = JpegErrorExit;
    // Its warnings would go to standard error in its own words; they change nothing written.
    errors_.manager.output_message = [](j_common_ptr) {};
    destination_.file = &file_;
    destination_.buffer.resize(JpegDestination::kBytes);
    destination_.manager.init_destination = JpegDestination::Start;
    destination_.manager.empty_output_buffer = JpegDestination::Empty;
    destination_.manager.term_destination = JpegDestination::Term;
    created_ = true;
    // Without --quality, 75: the usual default of JPEG writers.
    if (!JpegStart(&jpeg_, &errors_, &destination_, width, height,
                   settings.quality < 0 ? 75 : settings.quality))
      Failed();
  }

  ~JpegStream() override {
    if (created_)
      jpeg_destroy_compress(&jpeg_);
  }

  void WriteRows(const Bitmap& rows, int32_t count) override {
    const std::size_t stride = 3 * static_cast<std::size_t>(width_);
    buffer_.resize(stride * static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      ToRgb(reinterpret_cast<const uint32_t*>(rows.ScanLine(i)), width_, layout_,
            buffer_.data() + stride * static_cast<std::size_t>(i));
    }
    if (!JpegLines(&jpeg_, &errors_, buffer_.data(), stride, count))
      Failed();
  }

  void Finish() override {
    if (!JpegFinish(&jpeg_, &errors_))
      Failed();
    file_.Close();
  }

 private:
  // After the library stopped: the failed write's sentence, or the library's failure in
  // words of ours (its own text is meant for developers).
  [[noreturn]] void Failed() {
    if (!destination_.failure.empty())
      throw OutputError(destination_.failure);
    file_.Fail("the JPEG encoder stopped on error " + std::to_string(errors_.manager.msg_code));
  }

  StreamFile file_;
  int32_t width_;
  PixelLayout layout_;
  jpeg_compress_struct jpeg_{};
  JpegErrors errors_{};
  JpegDestination destination_{};
  bool created_ = false;
  std::vector<uint8_t> buffer_;
};

// libtiff reports through process-wide handlers; what it says is for developers, and never
// reaches the terminal.
void TiffQuiet(const char*, const char*, va_list) {}

// libtiff's file: reads, writes and seeks on the StreamFile's descriptor, the writes through
// the StreamFile, so that a failed write is told in our words with its cause. An exception must
// not cross the library's frames: a failure is kept here and reported once the call returns.
struct TiffFile {
  StreamFile* file = nullptr;
  uint64_t offset = 0;  // libtiff's position
  uint64_t size = 0;    // the file's length
  std::string failure;  // the first failed write's sentence

  static TiffFile& Of(thandle_t handle) { return *static_cast<TiffFile*>(handle); }
  static tmsize_t Read(thandle_t handle, void* data, tmsize_t size) {
    TiffFile& f = Of(handle);
    const ssize_t n = pread(f.file->Descriptor(), data, static_cast<std::size_t>(size),
                            static_cast<off_t>(f.offset));
    if (n > 0)
      f.offset += static_cast<uint64_t>(n);
    return n;
  }
  static tmsize_t Write(thandle_t handle, void* data, tmsize_t size) {
    TiffFile& f = Of(handle);
    if (!f.failure.empty())
      return -1;
    try {
      f.file->WriteAt(f.offset, data, static_cast<std::size_t>(size));
    } catch (const OutputError& error) {
      f.failure = error.what();
      return -1;
    }
    f.offset += static_cast<uint64_t>(size);
    f.size = std::max(f.size, f.offset);
    return size;
  }
  static toff_t Seek(thandle_t handle, toff_t offset, int whence) {
    TiffFile& f = Of(handle);
    if (whence == SEEK_CUR)
      offset += f.offset;
    else if (whence == SEEK_END)
      offset += f.size;
    f.offset = offset;
    return offset;
  }
  static int Close(thandle_t) { return 0; }  // the StreamFile closes
  static toff_t Size(thandle_t handle) { return Of(handle).size; }
  static int Map(thandle_t, void**, toff_t*) { return 0; }
  static void Unmap(thandle_t, void*, toff_t) {}
};

// TIFF in strips of about 1 MiB of rows, each compressed on its own (Adobe deflate with the
// horizontal predictor, or none for quality 100) on the worker threads and written in order.
// Outputs that might pass 4 GiB are BigTIFF files.
class TiffStream : public PictureStream {
 public:
  TiffStream(const std::string& path, const std::string& shown, int32_t width, int32_t height,
             const StreamSettings& settings)
      : file_(path, shown),
        width_(width),
        height_(height),
        layout_(settings.layout),
        level_(DeflateLevelOf(settings.quality)),
        channels_(settings.layout.alpha ? 4 : 3),
        rowBytes_(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(width)),
        rowsPerStrip_(static_cast<int32_t>(
            std::clamp<std::size_t>(kStripBytes / rowBytes_, 1, static_cast<std::size_t>(height)))),
        workers_(settings.pool,
                 OrderedWorkers::MostPending(
                     settings.threads, (static_cast<std::size_t>(rowsPerStrip_) + 1) *
                                           (4 * static_cast<std::size_t>(width) + 2 * rowBytes_)),
                 [this](OrderedWorkers::Bytes& bytes) { Emit(bytes); }) {
    static std::once_flag handlers;
    std::call_once(handlers, [] {
      TIFFSetErrorHandler(TiffQuiet);
      TIFFSetWarningHandler(TiffQuiet);
    });
    const bool big =
        static_cast<uint64_t>(rowBytes_) * static_cast<uint64_t>(height) > (uint64_t{3} << 30);
    io_.file = &file_;
    tiff_ = TIFFClientOpen(shown.c_str(), big ? "w8" : "w", &io_, TiffFile::Read, TiffFile::Write,
                           TiffFile::Seek, TiffFile::Close, TiffFile::Size, TiffFile::Map,
                           TiffFile::Unmap);
    if (tiff_ == nullptr)
      Failed("the TIFF file could not be started");
    TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, channels_);
    TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff_, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip_));
    if (channels_ == 4) {
      const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tiff_, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (level_ > 0) {
      TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      TIFFSetField(tiff_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    } else {
      TIFFSetField(tiff_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    }
  }

  ~TiffStream() override {
    if (tiff_ != nullptr)  // abandoned: the file is removed anyway
      TIFFCleanup(tiff_);
  }

  void WriteRows(const Bitmap& rows, int32_t count) override {
    for (int32_t i = 0; i < count; ++i) {
      const auto* row = reinterpret_cast<const uint32_t*>(rows.ScanLine(i));
      pending_.insert(pending_.end(), row, row + width_);
      ++pendingRows_;
      ++rowsIn_;
      // The picture's end closes a strip early. At 1000 RGB pixels per row a strip has 1048576 /
      // 3000 = 349 rows, so a height of 1000 gives strips of 349, 349 and 302.
      if (pendingRows_ == rowsPerStrip_ || rowsIn_ == height_)
        Submit();
    }
  }

  void Finish() override {
    workers_.Finish();
    const int flushed = TIFFFlush(tiff_);
    TIFFClose(tiff_);
    tiff_ = nullptr;
    if (flushed != 1 || !io_.failure.empty())
      Failed("the TIFF file could not be completed");
    file_.Close();
  }

 private:
  void Submit() {
    // The job shares ownership of the rows, so they live until Encode is done with them.
    auto words = std::make_shared<std::vector<uint32_t>>(std::move(pending_));
    // A moved-from vector has no guaranteed content; clearing makes sure the next strip starts
    // empty.
    pending_.clear();
    const int32_t rows = pendingRows_;
    pendingRows_ = 0;
    workers_.Add([this, words, rows] { return Encode(*words, rows); });
  }

  // Runs on worker threads, possibly several at a time, so it reads only members that stay fixed
  // after construction and returns its result instead of storing it.
  OrderedWorkers::Bytes Encode(const std::vector<uint32_t>& words, int32_t rows) const {
    std::vector<uint8_t> strip(rowBytes_ * static_cast<std::size_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
      const uint32_t* in = words.data() + static_cast<std::size_t>(width_) * r;
      uint8_t* out = strip.data() + rowBytes_ * static_cast<std::size_t>(r);
      if (channels_ == 4)
        ToRgba(in, width_, layout_, out);
      else
        ToRgb(in, width_, layout_, out);
      // Goes from right to left so that the left neighbour still holds its original value; the
      // first pixel stays as it is. Reds of 10, 12 and 15 become 10, 2 and 3.
      if (level_ > 0) {
        // Horizontal predictor: each sample minus the same sample of the pixel to its left.
        for (std::size_t i = rowBytes_ - 1; i >= static_cast<std::size_t>(channels_); --i)
          out[i] = static_cast<uint8_t>(out[i] - out[i - channels_]);
      }
    }
    if (level_ == 0)
      return strip;
    // Each strip is a complete zlib stream, since readers decode strips independently.
    return ZlibCompress(strip.data(), strip.size(), level_);
  }

  void Emit(OrderedWorkers::Bytes& bytes) {
    if (TIFFWriteRawStrip(tiff_, strip_++, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
      Failed("a strip could not be written");
  }

  // The failed write's sentence when a write failed, else what the library could not do.
  [[noreturn]] void Failed(const std::string& what) const {
    if (!io_.failure.empty())
      throw OutputError(io_.failure);
    file_.Fail(what);
  }

  StreamFile file_;
  int32_t width_, height_;
  PixelLayout layout_;
  int level_;
  int channels_;
  std::size_t rowBytes_;
  int32_t rowsPerStrip_;
  TiffFile io_;
  TIFF* tiff_ = nullptr;
  std::vector<uint32_t> pending_;
  int32_t pendingRows_ = 0;
  int32_t rowsIn_ = 0;
  // Number of the next strip to write, advanced by Emit.
  uint32_t strip_ = 0;
  OrderedWorkers workers_;  // last: stopped before the members its jobs use go
};

// WebP: the encoder takes the whole picture, so the rows are gathered and written at the end
// through Qt's writer.
class WebpStream : public PictureStream {
 public:
  WebpStream(const std::string& path, const std::string& shown, int32_t width, int32_t height,
             const StreamSettings& settings)
      : file_(path, shown),
        quality_(settings.quality),
        layout_(settings.layout),
        image_(width, height,
               settings.layout.alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888) {
    // QImage signals a failed allocation with a null image rather than an exception.
    if (image_.isNull())
      file_.Fail("not enough memory for the picture");
  }

  void WriteRows(const Bitmap& rows, int32_t count) override {
    // next_ runs on across calls as the row in the whole picture, while i restarts with each
    // stripe. Rows are addressed through scanLine because QImage pads each to a multiple of 4
    // bytes.
    for (int32_t i = 0; i < count; ++i, ++next_) {
      const auto* in = reinterpret_cast<const uint32_t*>(rows.ScanLine(i));
      if (layout_.alpha)
        ToRgba(in, image_.width(), layout_, image_.scanLine(next_));
      else
        ToRgb(in, image_.width(), layout_, image_.scanLine(next_));
    }
  }

  void Finish() override {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    if (quality_ >= 0)
      writer.setQuality(quality_);
    if (!writer.write(image_))
      file_.Fail("the WebP encoder could not encode the picture");  // Qt's words are for developers
    file_.Write(buffer.data().constData(), static_cast<std::size_t>(buffer.data().size()));
    file_.Close();
  }

 private:
  StreamFile file_;
  int quality_;
  PixelLayout layout_;
  QImage image_;
  int32_t next_ = 0;
};

}  // namespace

// Names are matched exactly, so "jpeg" or "tiff" ends in the OutputError below. The file is
// created by the chosen writer's constructor, so an unknown format leaves none behind.
std::unique_ptr<PictureStream> OpenPictureStream(const std::string& path, const std::string& shown,
                                                 int32_t width, int32_t height,
                                                 const StreamSettings& settings) {
  if (settings.format == "png")
    return OpenPngStream(path, shown, width, height, settings);
  if (settings.format == "tif")
    return std::make_unique<TiffStream>(path, shown, width, height, settings);
  if (settings.format == "bmp")
    return std::make_unique<BmpStream>(path, shown, width, height, settings);
  if (settings.format == "jpg")
    return std::make_unique<JpegStream>(path, shown, width, height, settings);
  if (settings.format == "webp")
    return std::make_unique<WebpStream>(path, shown, width, height, settings);
  throw OutputError("Cannot write \"" + shown + "\": no writer for the format \"" +
                    settings.format + "\".");
}

std::string FormatSizeRefusal(const std::string& format, int64_t width, int64_t height) {
  const auto sides = [&](int64_t largest) {
    return std::max(width, height) > largest ? format + " files can be at most " +
                                                   std::to_string(largest) + " pixels wide and high"
                                             : std::string();
  };
  if (format == "webp")
    return sides(16383);
  if (format == "jpg")
    return sides(JPEG_MAX_DIMENSION);
  if (format == "bmp" &&
      kBmpHeaderBytes + BmpStride(width) * static_cast<uint64_t>(height) > 0xFFFFFFFFu)
    return "bmp files can hold at most 4 GiB";
  return sides(0x7FFFFFFF);
}
