// JPEG read a band of scanlines at a time through libjpeg, from the file itself, set up as
// Qt's JPEG reader sets it up for LoadPicture: the same decoding (accurate integer transform,
// smooth chroma upsampling), the same end of a file that breaks off (an end marker put in its
// place), the same ICC profile, so the samples and libjpeg's warnings, from which the damage
// sentence comes, are the same. CMYK pictures and pictures that EXIF turns are left to
// LoadPicture.
//
// libjpeg reports errors by a long jump back to the setjmp of the function that called it. The
// functions holding a setjmp keep no objects with destructors, so the jump skips none.
#include <cstdio>  // jpeglib.h needs it first

#include <jpeglib.h>

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Files.h"
#include "platform/RowReaders.h"

namespace {

struct JpegErrors : jpeg_error_mgr {
  std::jmp_buf jump;
  std::vector<std::string>* messages = nullptr;
};

void Collect(j_common_ptr cinfo) {
  auto* errors = static_cast<JpegErrors*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  try {
    errors->messages->emplace_back(text);
  } catch (const std::bad_alloc&) {
    // Losing a message is better than losing the picture.
  }
}

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  Collect(cinfo);
  std::longjmp(static_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

struct FileSource : jpeg_source_mgr {
  FileInput* input = nullptr;
};

const JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}

// The file's bytes, then, as libjpeg recommends and as Qt's reader does, an end marker for
// every read past the end.
boolean FillInput(j_decompress_ptr cinfo) {
  auto* source = static_cast<FileSource*>(cinfo->src);
  const uint8_t* data = nullptr;
  const std::size_t count = source->input->Next(&data);
  if (count == 0) {
    source->next_input_byte = kFakeEnd;
    source->bytes_in_buffer = 2;
  } else {
    source->next_input_byte = data;
    source->bytes_in_buffer = count;
  }
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
  auto* source = static_cast<FileSource*>(cinfo->src);
  if (count <= 0)
    return;
  auto bytes = static_cast<std::size_t>(count);
  while (bytes > source->bytes_in_buffer) {
    bytes -= source->bytes_in_buffer;
    FillInput(cinfo);
  }
  source->next_input_byte += bytes;
  source->bytes_in_buffer -= bytes;
}

void TermSource(j_decompress_ptr) {}

bool ReadJpegHeader(j_decompress_ptr cinfo) {
  if (setjmp(static_cast<JpegErrors*>(cinfo->err)->jump))
    return false;
  jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profiles
  jpeg_read_header(cinfo, TRUE);
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

bool StartJpeg(j_decompress_ptr cinfo, J_COLOR_SPACE space) {
  if (setjmp(static_cast<JpegErrors*>(cinfo->err)->jump))
    return false;
  cinfo->out_color_space = space;
  jpeg_start_decompress(cinfo);
  return true;
}

bool ReadScanlines(j_decompress_ptr cinfo, JSAMPARRAY rows, JDIMENSION count) {
  if (setjmp(static_cast<JpegErrors*>(cinfo->err)->jump))
    return false;
  for (JDIMENSION done = 0; done < count;)
    done += jpeg_read_scanlines(cinfo, rows + done, count - done);
  return true;
}

bool FinishJpeg(j_decompress_ptr cinfo) {
  if (setjmp(static_cast<JpegErrors*>(cinfo->err)->jump))
    return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

// The ICC profile as Qt's reader puts it together: the data of every APP2 marker that names
// one, in the order of the file.
QByteArray IccProfile(j_decompress_ptr cinfo) {
  QByteArray profile;
  for (jpeg_saved_marker_ptr marker = cinfo->marker_list; marker != nullptr;
       marker = marker->next) {
    if (marker->marker == JPEG_APP0 + 2 && marker->data_length > 128 + 4 + 14 &&
        std::strcmp(reinterpret_cast<const char*>(marker->data), "ICC_PROFILE") == 0)
      profile.append(reinterpret_cast<const char*>(marker->data) + 14,
                     static_cast<qsizetype>(marker->data_length - 14));
  }
  return profile;
}

class JpegRows final : public FileRows {
 public:
  JpegRows(std::unique_ptr<PictureFileHandle> file, const std::string& path)
      : FileRows(std::move(file), path) {
    cinfo_.err = jpeg_std_error(&errors_);
    errors_.error_exit = OnJpegError;
    errors_.output_message = Collect;
    errors_.messages = &messages_;
    jpeg_create_decompress(&cinfo_);
    source_.init_source = InitSource;
    source_.fill_input_buffer = FillInput;
    source_.skip_input_data = SkipInput;
    source_.resync_to_restart = jpeg_resync_to_restart;
    source_.term_source = TermSource;
    source_.bytes_in_buffer = 0;
    source_.next_input_byte = nullptr;
    source_.input = &input_;
    cinfo_.src = &source_;
  }

  ~JpegRows() override { jpeg_destroy_decompress(&cinfo_); }

  // Reads the header: false when the picture is not one for bands. Throws as LoadPicture.
  bool Open(QImageReader& probe) {
    if (!ReadJpegHeader(&cinfo_))
      FailFromMessages();
    if (probe.transformation() != QImageIOHandler::TransformationNone)
      return false;
    if (cinfo_.output_components != 1 && cinfo_.output_components != 3)
      return false;
    if (cinfo_.output_width == 0 || cinfo_.output_height == 0)
      FailFromMessages();
    // A picture of several scans (progressive ones, for one) is decoded from its coefficients,
    // which libjpeg holds for the whole picture: beyond a bound, it is left to LoadPicture
    // (which refuses pictures that large) rather than taken as it comes.
    if (jpeg_has_multiple_scans(&cinfo_) && CoefficientBytes() > kMaxCoefficientBytes)
      return false;
    grey_ = cinfo_.output_components == 1;
    space_ = ColorSpaceFromIcc(IccProfile(&cinfo_));
    // Without a colour space to convert from, the decoder's pixels are already the rows.
    direct_ = !grey_ && (!space_.isValid() || space_ == QColorSpace(QColorSpace::SRgb));
    progressive_ = ProgressiveJpeg(
        [&](std::size_t at, uint8_t(&bytes)[4]) { return input_.ReadAt(at, bytes, 4); });
    const std::size_t tail =
        static_cast<std::size_t>(std::min<uint64_t>(input_.Size(), kJpegTailBytes));
    std::vector<uint8_t> last(tail);
    endsWithEndMarker_ = input_.ReadAt(input_.Size() - tail, last.data(), tail) &&
                         EndsWithEndMarker(last.data(), tail);
    SetSize(static_cast<int32_t>(cinfo_.output_width), static_cast<int32_t>(cinfo_.output_height));
    return true;
  }

 private:
  static constexpr uint64_t kMaxCoefficientBytes = uint64_t{4} << 30;

  uint64_t CoefficientBytes() const {
    uint64_t bytes = 0;
    for (int c = 0; c < cinfo_.num_components; ++c) {
      const jpeg_component_info& component = cinfo_.comp_info[c];
      bytes += uint64_t{component.width_in_blocks} * component.height_in_blocks * sizeof(JBLOCK);
    }
    return bytes;
  }

  void ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) override {
    if (!started_) {
      started_ = true;
      if (!StartJpeg(&cinfo_, grey_ ? JCS_GRAYSCALE : direct_ ? JCS_EXT_BGRA : JCS_RGB))
        FailFromMessages();
    }
    const auto width = static_cast<std::size_t>(Width());
    for (int32_t done = 0; done < count;) {
      const int32_t n = RowsPerChunk(width * 4, count - done);
      rows_.resize(static_cast<std::size_t>(n));
      if (direct_) {
        for (int32_t i = 0; i < n; ++i)
          rows_[static_cast<std::size_t>(i)] = out + stride * (done + i);
      } else {
        const std::size_t rowBytes = width * static_cast<std::size_t>(cinfo_.output_components);
        band_.resize(rowBytes * static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i)
          rows_[static_cast<std::size_t>(i)] =
              band_.data() + rowBytes * static_cast<std::size_t>(i);
      }
      if (!ReadScanlines(&cinfo_, rows_.data(), static_cast<JDIMENSION>(n)))
        FailFromMessages();
      // A read that failed ends the data as the file's end would; LoadPicture would not have
      // had the file at all.
      FailIfUnreadable();
      if (!direct_)
        StoreDecoded(out + stride * done, stride, n);
      done += n;
    }
    if (RowsRead() + count == Height() && !FinishJpeg(&cinfo_))
      FailFromMessages();
    SetDamage(JpegDamage(messages_, progressive_, endsWithEndMarker_));
  }

  // The decoded rows in band_ as Qt's reader hands them on (grey, or RGB32), converted.
  void StoreDecoded(uint8_t* out, std::ptrdiff_t stride, int32_t n) {
    const int width = Width();
    QImage band;
    if (grey_) {
      band = QImage(band_.data(), width, n, width, QImage::Format_Grayscale8);
    } else {
      band = Rgb32Band(band_.data(), static_cast<std::size_t>(width) * 3, width, n);
    }
    band.setColorSpace(space_);
    StoreBand(band, out, stride);
  }

  JpegErrors errors_;
  FileSource source_;
  jpeg_decompress_struct cinfo_{};
  bool grey_ = false;
  bool direct_ = false;
  bool started_ = false;
  bool progressive_ = false;
  bool endsWithEndMarker_ = false;
  QColorSpace space_;
  std::vector<uint8_t> band_;
  std::vector<JSAMPROW> rows_;
};

}  // namespace

std::unique_ptr<PictureRows> OpenJpegRows(std::unique_ptr<PictureFileHandle> file,
                                          const std::string& path, QImageReader& probe) {
  auto rows = std::make_unique<JpegRows>(std::move(file), path);
  if (!rows->Open(probe))
    return nullptr;
  return rows;
}
