// Inputs shared by the benchmarks: planes of a real photo and synthetic dictionary trees.
#pragma once

#include <cstdint>
#include <string>

#include "canvas/Array2D.h"
#include "sr/BiTree.h"

// The Y, Cr and Cb planes of a picture (the system's fixed-point colour transform), cropped to
// the given rectangle. path is relative to the source tree unless absolute. Throws on failure.
struct PicturePlanes {
  Array2D<int> y, cr, cb;
};
PicturePlanes LoadPicturePlanes(const std::string& path, int x, int y, int width, int height);

// The benchmark photo shipped in data/ (1280 x 800).
inline constexpr const char* kBenchPhoto = "data/photo-1mp.jpg";

// A balanced tree of the given depth (2^depth leaves) with random keys scaled to a norm of
// about 256, like the normalised queries, and random values; fixed seed. Owned by the caller.
CNode* MakeBalancedTree(int depth, uint32_t seed = 1);
