// Picture files: reading any picture that Qt's image readers know, and writing bitmaps.
//
// Reading covers PNG, JPEG, GIF (first frame), BMP, TIFF, WebP, HEIF/HEIC, AVIF, JPEG XL, ICO
// and every other format that Qt's installed image readers know (TGA, ICNS, MNG, WBMP, the
// Netpbm formats ...). The format is taken from the file's content; for formats that cannot
// be told by their content, from the extension. Every picture comes
// out as a Bitmap in the system's one layout (see QtBridge.h): EXIF orientation applied,
// colours converted to sRGB, transparency blended onto white.
//
// Writing goes to a temporary file in the target's folder that is renamed over the target
// only when complete, so a failed save never leaves a broken or half-written file behind.
//
// All failures throw PlatformError with a message naming the file and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

// Largest picture that LoadPicture accepts, in pixels: 16384 x 16384 or any other shape of
// that area. Checked from the file's header before anything is decoded where the format
// states its size there, so an oversized picture fails at once without a huge allocation.
inline constexpr int64_t kMaxPicturePixels = int64_t{16384} * 16384;

// Reads the picture file at path (the bytes of its name, whatever their encoding). Throws
// PlatformError for a path that cannot be followed (missing, a loop of symbolic links, no
// permission: the message says which), a folder or other non-regular file, an unreadable or
// empty file, an unknown or broken format, a picture without pixels, a picture larger than
// kMaxPicturePixels, and a picture for which memory runs out.
//
// A picture that decodes only in part (a truncated file, corrupt data) still loads, with
// what could be decoded: damage then receives one sentence for the user that names the file
// and says what is wrong, e.g. 'The picture "a.jpg" is incomplete: the file is truncated and
// the lower part of the picture is missing.'; it is empty for a sound picture. What the
// decoding libraries say never reaches the terminal: it ends in these messages or is dropped.
// With alpha, the picture's alpha goes into *alpha (empty for a picture without transparency;
// the bitmap is then the picture blended onto white).
Bitmap LoadPicture(const std::string& path, std::string& damage, AlphaPlane* alpha = nullptr);
// The same, for callers that take a damaged picture as it comes.
Bitmap LoadPicture(const std::string& path);

// The extensions, lower case and without the dot, of the formats LoadPicture can read (as the
// installed image readers report them), sorted: "bmp", "jpeg", "jpg", "png", ...
std::vector<std::string> ReadablePictureExtensions();

// Writes bitmap as a BMP file, whatever the extension of path.
void SaveBitmapFile(const Bitmap& bitmap, const std::string& path);

// Writes bitmap in the format that the extension of path names, in any letter case: .bmp,
// .png, .jpg or .jpeg, .webp, .tif or .tiff, through WritePicture (PictureWriter.h), which
// takes quality: for JPEG and WebP the picture quality, for PNG and TIFF the compression effort
// (0..100); -1 keeps the writer's default. Throws PlatformError for any other extension.
void SavePicture(const Bitmap& bitmap, const std::string& path, int quality = -1);
