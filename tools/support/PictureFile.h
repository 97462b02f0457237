// Picture files for the command-line tools: decoding into the system's colour planes and
// listing the pictures of a folder. The only place where the tools decode pictures, through
// the platform layer's reader, so that they see every picture exactly as the viewer does:
// EXIF orientation applied, colours converted to sRGB, transparency blended onto white.
#pragma once

#include <string>
#include <vector>

#include "core/Array2D.h"
#include "platform/Bitmap.h"

// Decodes the picture at path into picture. False, with a message naming the file in error,
// when the file cannot be read as a picture.
bool ReadPicture(const std::string& path, Bitmap& picture, std::string& error);

// Decodes the picture at path into the Y (0 .. 255), Cr and Cb planes of the system's
// fixed-point transform; cr and cb may be null when only luminance is wanted. False, with a
// message in error, when the file cannot be read as a picture.
bool ReadPicturePlanes(const std::string& path, Array2D<int>& y, Array2D<int>* cr, Array2D<int>* cb,
                       std::string& error);

// Paths of the regular files in folder whose extension names a readable picture format,
// sorted by name so that every run sees them in the same order. Throws std::filesystem errors.
std::vector<std::string> ListPictureFiles(const std::string& folder);
