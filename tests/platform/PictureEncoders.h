// Writers of HEIF, AVIF and JPEG XL files for tests, through the encoders of the same
// libraries that read them, so that every fixture is made at test time from a known picture.
//
// HEIF is written with HEVC (libheif's x265 encoder) at high quality; AVIF and JPEG XL
// losslessly (AVIF as 4:4:4 with the identity matrix), so their samples come back exactly.
#pragma once

#include <QByteArray>
#include <QImage>

struct EncodeOptions {
  int depth = 8;             // bits per sample: 8, 10 or 12 (HEIF, AVIF); 8 or 16 (JPEG XL)
  bool alpha = false;        // keep the picture's alpha channel
  QByteArray icc;            // an ICC profile to embed
  int orientation = 1;       // EXIF numbering. HEIF: rotation and mirror properties; JPEG XL: the
                             // header's orientation; AVIF: see the fields below
  int avifQuarterTurns = 0;  // AVIF: rotation property, quarter turns anticlockwise (0: none)
  int avifMirror = -1;       // AVIF: mirror property, 0 top-bottom, 1 left-right (-1: none)
  QByteArray exif;           // AVIF: an Exif block, stored as is (it sets no properties)
};

// The encoded file, or an empty array (with a test failure) when the encoder refused.
QByteArray EncodeHeif(const QImage& image, const EncodeOptions& options = {});
QByteArray EncodeAvif(const QImage& image, const EncodeOptions& options = {});
QByteArray EncodeJpegXl(const QImage& image, const EncodeOptions& options = {});

// An Exif block (TIFF header and one IFD) holding only the orientation tag.
QByteArray ExifWithOrientation(int orientation);
