// Writing pictures in the formats a user can pick when saving: BMP, PNG, JPEG, WebP and TIFF.
//
// The format is chosen by the caller, not by the file's name: a save dialog decides it from
// the extension typed or, when that names no such format, from the filter chosen. Writing
// goes to a temporary file in the target's folder that is renamed over the target only when
// complete, so a failed save never leaves a broken or half-written file behind.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "platform/Bitmap.h"

enum class PictureFormat { Bmp, Png, Jpeg, Webp, Tiff };

struct PictureFormatInfo {
  PictureFormat format;
  const char* label;       // what a dialog calls it: "Bitmap", "PNG", ...
  const char* extensions;  // its extensions, lower case, without dots, blank-separated,
                           // the one a new name gets first
};

// The writable formats in the order a save dialog offers them, BMP first.
const std::array<PictureFormatInfo, 5>& WritableFormats();

// The entry of WritableFormats for format.
const PictureFormatInfo& FormatInfo(PictureFormat format);

// The format that the extension of path's last component names, in any letter case: .bmp,
// .png, .jpg or .jpeg, .webp, .tif or .tiff. Nothing for any other extension or none.
std::optional<PictureFormat> FormatOfExtension(const std::string& path);

// Quality of the lossy formats, JPEG and WebP (0..100): high, since a magnified picture's
// detail is what the user saves it for.
inline constexpr int kSaveQuality = 90;

// Whether the format keeps an alpha channel: PNG, WebP and TIFF.
bool KeepsAlpha(PictureFormat format);

// Writes bitmap to path (narrow, in the locale's encoding) in format, whatever path's
// extension, with kSaveQuality for JPEG and WebP. With premultipliedAlpha, the bitmap's fourth
// bytes are its alpha and its colours are premultiplied by it (a format that keeps alpha only).
// Throws PlatformError naming the file once with the reason when the picture is empty, the
// file cannot be created or written (a full disk, say), or the system cannot write the format.
// What the encoding libraries say never reaches the terminal.
void WritePicture(const Bitmap& bitmap, const std::string& path, PictureFormat format,
                  bool premultipliedAlpha = false);
// The same with quality given to the writer as it is: for JPEG and WebP the picture quality,
// for PNG and TIFF the compression effort (0..100); -1 keeps the writer's default.
void WritePicture(const Bitmap& bitmap, const std::string& path, PictureFormat format,
                  bool premultipliedAlpha, int quality);
