// What the PNG readers share: the whole-picture reader (PngReader.cpp) and the band reader
// (PngRows.cpp). Internal to platform/.
//
// The functions holding a setjmp keep no objects with destructors (libpng reports errors by a
// long jump back to them).
#pragma once

#include <png.h>

#include <QColorSpace>

#include <cstddef>

// libpng's own cap on a chunk's decompressed text or profile (its default chunk limit).
inline constexpr std::size_t kChunkLimit = 8000000;

void PngFree(png_structp, png_voidp block);
// Warnings are about ancillary chunks that libpng then ignores (a checksum, an odd profile):
// nothing the user can act on, and the picture is whole.
void PngOnWarning(png_structp, png_const_charp);
// png_read_info; false when libpng failed.
bool ReadPngHeader(png_structp png, png_infop info);
// The transformations to RGBA at the file's depth (a filler where there is no alpha), 16-bit
// samples in the machine's order; *passes: the passes of an interlaced picture, else 1. False
// when libpng failed.
bool PreparePngRows(png_structp png, png_infop info, int* passes);
// The colour space that the file's chunks declare: an ICC profile, else sRGB, else a gamma with
// the primaries of cHRM or sRGB's.
QColorSpace PngColorSpace(png_structp png, png_infop info);
