// Inputs shared by the benchmarks: planes of a real photo and synthetic dictionary trees.
#pragma once

#include <cstdint>
#include <string>

#include "core/Array2D.h"
#include "sr/BiTree.h"
#include "tests/sr/TreeFixture.h"

// The Y, Cr and Cb planes of a picture (the system's fixed-point colour transform), cropped to
// the given rectangle. path is relative to the source tree unless absolute. Throws on failure.
struct PicturePlanes {
  Array2D<int> y, cr, cb;
};
PicturePlanes LoadPicturePlanes(const std::string& path, int x, int y, int width, int height);
// The same for the whole picture.
PicturePlanes LoadPicturePlanes(const std::string& path);

// The benchmark photo shipped in data/ (1280 x 800).
inline constexpr const char* kBenchPhoto = "data/photo-1mp.jpg";
