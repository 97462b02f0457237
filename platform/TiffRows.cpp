// TIFF read a band of rows at a time through libtiff, a strip's scanlines or a row of tiles
// at a time, from the file itself. The layouts read are those whose samples Qt's TIFF reader
// (which LoadPicture uses) takes as they are: 8-bit RGB, 8- and 16-bit grey, 8-bit palette and
// 16-bit RGB, the samples of a pixel together, without extra samples (alpha) and upright. They
// become the same pixel formats as in Qt's reader, tagged with the file's ICC profile, so the
// conversion to the Bitmap's layout is LoadPicture's. Qt's reader fails on the whole picture
// where libtiff fails on any part of it; so do these rows, with LoadPicture's reason.
#include <tiffio.h>

#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Files.h"
#include "platform/RowReaders.h"

namespace {

// What libtiff reads through: the file, from a position of its own, with messages collected.
struct TiffSource {
  const PictureFileHandle* file = nullptr;
  FileInput* input = nullptr;
  uint64_t at = 0;
  std::vector<std::string>* messages = nullptr;
};

tsize_t ReadProc(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  if (size <= 0)
    return 0;
  const uint64_t left = source->input->Size() - std::min(source->input->Size(), source->at);
  const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(size)));
  if (n > 0 && !source->input->ReadAt(source->at, buffer, n))
    return -1;
  source->at += n;
  return static_cast<tsize_t>(n);
}

tsize_t WriteProc(thandle_t, tdata_t, tsize_t) {
  return -1;
}

// As Qt's reader's buffer seeks: a position past the end is refused, and the position stays.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  const uint64_t size = source->input->Size();
  uint64_t to = offset;
  if (whence == SEEK_CUR)
    to = source->at + offset;
  else if (whence == SEEK_END)
    to = size + offset;
  if (to > size)
    source->messages->emplace_back("seek: invalid pos " + std::to_string(to));
  else
    source->at = to;
  return source->at;
}

int CloseProc(thandle_t) {
  return 0;
}

toff_t SizeProc(thandle_t handle) {
  return static_cast<TiffSource*>(handle)->input->Size();
}

int MapProc(thandle_t, tdata_t*, toff_t*) {
  return 0;
}

void UnmapProc(thandle_t, tdata_t, toff_t) {}

int OnTiffMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<std::vector<std::string>*>(user);
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  try {
    messages->push_back(module != nullptr ? std::string(module) + ": " + text : text);
  } catch (const std::bad_alloc&) {
  }
  return 1;
}

// The layouts read, by the samples of one pixel in the file.
enum class Layout { Grey8, Indexed8, Grey16, Rgb24, Rgb48 };

class TiffRows final : public FileRows {
 public:
  TiffRows(std::unique_ptr<PictureFileHandle> file, const std::string& path)
      : FileRows(std::move(file), path) {
    source_.file = file_.get();
    source_.input = &input_;
    source_.messages = &messages_;
  }

  ~TiffRows() override {
    if (tiff_ != nullptr)
      TIFFClose(tiff_);
  }

  // Reads the first directory: false when the picture is not one for bands. Throws as
  // LoadPicture.
  bool Open(QImageReader& probe) {
    const QImage::Format format = probe.imageFormat();
    if (probe.transformation() != QImageIOHandler::TransformationNone)
      return false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffMessage, &messages_);
    tiff_ = TIFFClientOpenExt("file", "rh", &source_, ReadProc, WriteProc, SeekProc, CloseProc,
                              SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr || !TIFFSetDirectory(tiff_, 0))
      FailFromMessages();
    uint32_t width = 0, height = 0;
    uint16_t photometric = 0;
    if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric))
      FailFromMessages();
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
      return false;
    uint16_t bits = 1, samples = 1, sampleFormat = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    const bool hasExtra =
        TIFFGetField(tiff_, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 0 && extraCount > 0;
    if ((sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) || hasExtra)
      return false;
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    if (format == QImage::Format_Grayscale8 && photometric == PHOTOMETRIC_MINISBLACK && bits == 8 &&
        samples == 1) {
      layout_ = Layout::Grey8;
    } else if (format == QImage::Format_Indexed8 && (grey || photometric == PHOTOMETRIC_PALETTE) &&
               bits == 8 && samples == 1) {
      layout_ = Layout::Indexed8;
      if (!ColourTable(grey, photometric))
        return false;
    } else if (format == QImage::Format_Grayscale16 && photometric == PHOTOMETRIC_MINISBLACK &&
               bits == 16 && samples == 1) {
      layout_ = Layout::Grey16;
    } else if (format == QImage::Format_RGB32 && photometric == PHOTOMETRIC_RGB && bits == 8 &&
               samples == 3 && planar == PLANARCONFIG_CONTIG) {
      layout_ = Layout::Rgb24;
    } else if (format == QImage::Format_RGBX64 && photometric == PHOTOMETRIC_RGB && bits == 16 &&
               samples == 3 && planar == PLANARCONFIG_CONTIG) {
      layout_ = Layout::Rgb48;
    } else {
      return false;
    }
    pixelBytes_ = layout_ == Layout::Rgb48    ? 6
                  : layout_ == Layout::Rgb24  ? 3
                  : layout_ == Layout::Grey16 ? 2
                                              : 1;
    rowBytes_ = std::size_t{width} * pixelBytes_;
    if (!QtWouldRead(width, height))
      return false;
    uint32_t count = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff_, TIFFTAG_ICCPROFILE, &count, &profile) != 0)
      space_ = QColorSpace::fromIccProfile(
          QByteArray(static_cast<const char*>(profile), static_cast<qsizetype>(count)));
    direct_ =
        layout_ == Layout::Rgb24 && (!space_.isValid() || space_ == QColorSpace(QColorSpace::SRgb));
    SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    return true;
  }

 private:
  static constexpr uint64_t kMaxTileRowBytes = uint64_t{1} << 30;

  // Qt's reader turns down some files that libtiff would read: tiles larger than the whole
  // picture, tiles not a multiple of 16 (for the formats it reads as they are), rows longer
  // than its image's. LoadPicture fails on those; they are left to it.
  bool QtWouldRead(uint32_t width, uint32_t height) {
    const int depth = layout_ == Layout::Rgb48    ? 64
                      : layout_ == Layout::Rgb24  ? 32
                      : layout_ == Layout::Grey16 ? 16
                                                  : 8;
    const uint64_t qtRowBytes = ((uint64_t{width} * static_cast<uint64_t>(depth) + 31) >> 5) << 2;
    const uint64_t qtImageBytes = qtRowBytes * height;
    tiled_ = TIFFIsTiled(tiff_) != 0;
    if (!tiled_)
      return layout_ == Layout::Rgb24 ||
             qtRowBytes >= static_cast<uint64_t>(TIFFScanlineSize64(tiff_));
    if (TIFFTileSize64(tiff_) > qtImageBytes)
      return false;
    if (!TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_) ||
        !TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength_) || tileWidth_ == 0 ||
        tileLength_ == 0)
      return false;
    // A row of tiles is held while its rows are handed out: beyond a bound, the picture is left
    // to LoadPicture (which refuses pictures that large) rather than taken as it comes.
    if (uint64_t{tileLength_} * rowBytes_ + static_cast<uint64_t>(TIFFTileSize64(tiff_)) >
        kMaxTileRowBytes)
      return false;
    if (layout_ != Layout::Rgb24) {
      if (tileWidth_ % 16 != 0 || tileLength_ % 16 != 0)
        return false;
      const uint64_t tileRowBytes = uint64_t{tileWidth_} * pixelBytes_;
      if (static_cast<uint64_t>(TIFFTileSize64(tiff_)) / tileLength_ < tileRowBytes)
        return false;
    }
    return static_cast<uint64_t>(TIFFTileSize64(tiff_)) >=
           uint64_t{tileWidth_} * tileLength_ * pixelBytes_;
  }

  // Qt's colour table: grey ramps, or the palette's samples without their low 8 bits.
  bool ColourTable(bool grey, uint16_t photometric) {
    table_.resize(256);
    if (grey) {
      for (int i = 0; i < 256; ++i) {
        const int c = photometric == PHOTOMETRIC_MINISBLACK ? i : 255 - i;
        table_[static_cast<std::size_t>(i)] = qRgb(c, c, c);
      }
      return true;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) || red == nullptr ||
        green == nullptr || blue == nullptr)
      return false;
    for (std::size_t i = 0; i < 256; ++i)
      table_[i] = qRgb(red[i] >> 8, green[i] >> 8, blue[i] >> 8);
    return true;
  }

  void ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) override {
    for (int32_t done = 0; done < count;) {
      const int32_t n = RowsPerChunk(rowBytes_, count - done);
      raw_.resize(rowBytes_ * static_cast<std::size_t>(n));
      for (int32_t i = 0; i < n; ++i)
        NextRow(raw_.data() + rowBytes_ * static_cast<std::size_t>(i));
      Store(out + stride * done, stride, n);
      done += n;
    }
  }

  // The next row's samples as the file holds them.
  void NextRow(uint8_t* row) {
    const auto y = static_cast<uint32_t>(nextRow_++);
    if (!tiled_) {
      if (TIFFReadScanline(tiff_, row, y, 0) < 0)
        FailFromMessages();
      return;
    }
    if (y >= tilesTop_ + tileLength_ || tiles_.empty()) {
      tilesTop_ = y - y % tileLength_;
      ReadTileRow();
    }
    std::memcpy(row, tiles_.data() + rowBytes_ * (y - tilesTop_), rowBytes_);
  }

  // The row of tiles from tilesTop_, into tiles_.
  void ReadTileRow() {
    const auto tileBytes = static_cast<std::size_t>(TIFFTileSize64(tiff_));
    const std::size_t tileRowBytes = std::size_t{tileWidth_} * pixelBytes_;
    tile_.resize(tileBytes);
    tiles_.assign(rowBytes_ * tileLength_, 0);
    const auto height = static_cast<uint32_t>(Height());
    const uint32_t lines = std::min(tileLength_, height - tilesTop_);
    for (uint32_t x = 0; x < static_cast<uint32_t>(Width()); x += tileWidth_) {
      if (TIFFReadTile(tiff_, tile_.data(), x, tilesTop_, 0, 0) < 0)
        FailFromMessages();
      const std::size_t offset = std::size_t{x} * pixelBytes_;
      const std::size_t bytes = std::min(tileRowBytes, rowBytes_ - offset);
      for (uint32_t i = 0; i < lines; ++i)
        std::memcpy(tiles_.data() + rowBytes_ * i + offset, tile_.data() + tileRowBytes * i, bytes);
    }
  }

  // n rows of raw_ to out, through the pixel format of Qt's reader.
  void Store(uint8_t* out, std::ptrdiff_t stride, int32_t n) {
    const int width = Width();
    if (direct_) {
      for (int32_t y = 0; y < n; ++y) {
        const uint8_t* in = raw_.data() + rowBytes_ * static_cast<std::size_t>(y);
        uint8_t* to = out + stride * y;
        for (int x = 0; x < width; ++x, in += 3, to += 4) {
          to[0] = in[2];
          to[1] = in[1];
          to[2] = in[0];
          to[3] = 0xFF;
        }
      }
      return;
    }
    QImage band;
    const auto bytesPerLine = static_cast<qsizetype>(rowBytes_);
    switch (layout_) {
      case Layout::Grey8:
        band = QImage(raw_.data(), width, n, bytesPerLine, QImage::Format_Grayscale8);
        break;
      case Layout::Indexed8:
        band = QImage(raw_.data(), width, n, bytesPerLine, QImage::Format_Indexed8);
        band.setColorTable(table_);
        break;
      case Layout::Grey16:
        band = QImage(raw_.data(), width, n, bytesPerLine, QImage::Format_Grayscale16);
        break;
      case Layout::Rgb24:
        band = Rgb32Band(raw_.data(), rowBytes_, width, n);
        break;
      case Layout::Rgb48:
        // As Qt's reader widens them: the three samples, then an opaque fourth.
        band = QImage(width, n, QImage::Format_RGBX64);
        if (band.isNull())
          throw std::bad_alloc();
        for (int32_t y = 0; y < n; ++y) {
          const auto* in = reinterpret_cast<const uint16_t*>(
              raw_.data() + rowBytes_ * static_cast<std::size_t>(y));
          auto* to = reinterpret_cast<uint16_t*>(band.scanLine(y));
          for (int x = 0; x < width; ++x, in += 3, to += 4) {
            to[0] = in[0];
            to[1] = in[1];
            to[2] = in[2];
            to[3] = 0xFFFF;
          }
        }
        break;
    }
    band.setColorSpace(space_);
    StoreBand(band, out, stride);
  }

  TiffSource source_;
  TIFF* tiff_ = nullptr;
  Layout layout_ = Layout::Grey8;
  std::size_t pixelBytes_ = 1;
  std::size_t rowBytes_ = 0;
  bool tiled_ = false;
  bool direct_ = false;
  uint32_t tileWidth_ = 0;
  uint32_t tileLength_ = 0;
  uint32_t tilesTop_ = 0;
  int32_t nextRow_ = 0;
  QList<QRgb> table_;
  QColorSpace space_;
  std::vector<uint8_t> raw_;
  std::vector<uint8_t> tile_;
  std::vector<uint8_t> tiles_;
};

}  // namespace

std::unique_ptr<PictureRows> OpenTiffRows(std::unique_ptr<PictureFileHandle> file,
                                          const std::string& path, QImageReader& probe) {
  auto rows = std::make_unique<TiffRows>(std::move(file), path);
  if (!rows->Open(probe))
    return nullptr;
  return rows;
}
