// The picture readers behind LoadPicture, one per family of formats, and what they share.
//
// LoadPicture (PictureFile.cpp) reads the file into memory, picks a reader by the file's first
// bytes and turns what the reader made into a Bitmap. Each reader decodes from memory, refuses
// a picture larger than kMaxPicturePixels before it decodes any pixel, and hands back a QImage
// already turned upright, tagged with the colour space the file declares (the conversion to
// sRGB and the blending of transparency happen once, in BitmapFromQImage). Readers never
// throw and never print: everything they have to say is in the DecodedPicture.
//
// Internal to platform/.
#pragma once

#include <QByteArray>
#include <QColorSpace>
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QIODevice;
class QImageReader;
class QSize;

struct DecodedPicture {
  // The picture; null when nothing could be decoded.
  QImage image;
  // Why there is no picture: the end of the sentence "Cannot load the picture "x": ...".
  std::string failure;
  // Set when the picture decoded only in part or with errors: the end of the sentence
  // "The picture "x" is ...", e.g. "incomplete: the file is truncated and the lower part of
  // the picture is missing".
  std::string damage;

  static DecodedPicture Failure(std::string reason) {
    DecodedPicture d;
    d.failure = std::move(reason);
    return d;
  }
};

// A picture from the bytes of a file (or of the clipboard) through the reader that suits
// them: LoadPicture without the file. format is the extension, in lower case, for the formats
// that cannot be told by content; name is what the sentences of errors and damage call the
// picture: the quoted path, or "on the clipboard". With alpha, the picture's alpha goes there
// (empty for a picture without transparency). Throws PlatformError.
class Bitmap;
struct AlphaPlane;
Bitmap DecodePicture(QByteArray bytes, const QByteArray& format, const std::string& name,
                     std::string& damage, AlphaPlane* alpha = nullptr);

// The families of formats, told by a file's first bytes.
enum class PictureKind { Png, Heif, Avif, JpegXl, Other };
PictureKind SniffPicture(const QByteArray& bytes);

DecodedPicture ReadPng(const QByteArray& bytes);
DecodedPicture ReadHeif(const QByteArray& bytes);
DecodedPicture ReadAvif(const QByteArray& bytes);
DecodedPicture ReadJpegXl(const QByteArray& bytes);
// Every other format, through Qt's image readers; format is the file's extension in lower
// case (the reader falls back to the content when the extension names no readable format).
DecodedPicture ReadWithQt(const QByteArray& bytes, const QByteArray& format);

// Whether an ISO media file (HEIF, AVIF) ends inside one of its top-level boxes, so that
// part of it is missing.
bool IsoBoxesTruncated(const QByteArray& bytes);
// decoded, told as truncated when its ISO media file bytes are: a failure when nothing was
// decoded, damage when a picture was and its decoder noticed nothing. The decoders tell a
// truncated file only where they notice; a file cut before its index (which some encoders
// write last) reads to it as damaged.
DecodedPicture WithIsoTruncation(DecodedPicture decoded, const QByteArray& bytes);

// Empty when width x height may be opened; otherwise the reason it may not.
std::string SizeRefusal(int64_t width, int64_t height);

// The reason for a picture whose pixels cannot be held in memory.
std::string NoMemoryFor(int64_t width, int64_t height);

// The orientation (1 to 8, as EXIF numbers them) that an Exif block gives, or 1 when it gives
// none. exif may start with the TIFF header itself, with "Exif\0\0" before it, or with the
// 4-byte offset to it that ISO media files put first.
int ExifOrientation(const uint8_t* exif, std::size_t size);

// image turned upright from the EXIF orientation: 2 mirrored, 3 turned half a circle, 6 turned
// clockwise, and so on. A null image when the memory for it cannot be had.
QImage Oriented(const QImage& image, int orientation);

// The colour space of an ICC profile; invalid when Qt cannot use the profile (the picture is
// then taken as sRGB).
QColorSpace ColorSpaceFromIcc(const QByteArray& profile);

// The colour space of the code points that video formats use (ITU-T H.273): colour primaries
// and transfer characteristics. Invalid for sRGB and for what Qt cannot represent (the
// picture is then taken as sRGB).
QColorSpace ColorSpaceFromCicp(int primaries, int transfer);

// The file at path opened for reading, after the checks that LoadPicture makes: throws its
// PlatformError for a path that cannot be followed, a folder or other non-regular file, an
// unreadable or empty file. Closes the file when destroyed.
class PictureFileHandle {
 public:
  explicit PictureFileHandle(const std::string& path);
  ~PictureFileHandle();
  PictureFileHandle(const PictureFileHandle&) = delete;
  PictureFileHandle& operator=(const PictureFileHandle&) = delete;
  int Descriptor() const { return fd_; }
  uint64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// Throws PlatformError 'Cannot load the picture "path": reason.'.
[[noreturn]] void PictureLoadFailed(const std::string& path, const std::string& reason);

// The reader that ReadWithQt reads device with: the reader of format (the extension) when it
// can read the content, else the one that the content names; turning pictures upright.
std::unique_ptr<QImageReader> QtReaderFor(QIODevice& device, const QByteArray& format);

// Whether ReadWithQt reads the file as TGA: by its extension or the footer at its end (tail,
// the file's last bytes, at least 18 of them when the file has them).
bool ReadAsTga(const QByteArray& format, const QByteArray& tail);

// The size that a BMP or GIF file's header states (p: its first length bytes), or an invalid
// size for other files.
QSize StatedSize(const uint8_t* p, std::size_t length);

// JPEG damage, from what libjpeg said while the picture was decoded: the end of the sentence
// "The picture "x" is ...", or "" for a sound picture. progressive: from ProgressiveJpeg;
// endsWithEndMarker: from EndsWithEndMarker over the file's last kJpegTailBytes bytes.
std::string JpegDamage(const std::vector<std::string>& messages, bool progressive,
                       bool endsWithEndMarker);
// Whether a JPEG is progressive: a start-of-frame marker of a progressive kind before the
// first scan. read(at, bytes) gives the file's 4 bytes at offset at, false past its end.
bool ProgressiveJpeg(const std::function<bool(std::size_t at, uint8_t (&bytes)[4])>& read);
// Whether a JPEG ends with its end-of-image marker (a few bytes of padding allowed), from its
// last bytes (p, size: the whole file or its last kJpegTailBytes bytes).
inline constexpr std::size_t kJpegTailBytes = 34;
bool EndsWithEndMarker(const uint8_t* p, std::size_t size);

// Why a reader made nothing of a file, from what the libraries said meanwhile: "the file is
// truncated" when they tell of reading past its end, else "its picture data is damaged".
std::string ReasonFromMessages(const std::vector<std::string>& messages);
