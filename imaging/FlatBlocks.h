// Drawings against photos: the share of flat 2x2 blocks.
//
// Rendered drawings, text, screenshots and comics are made of areas of one exact colour, so
// most of their aligned 2x2 blocks hold four equal samples; in a photo sensor noise and texture
// leave almost none. On the held-out pictures the share is 0.00 to 0.19 for photos and 0.55 and
// up for drawings and text. The painter counts it once per new picture, beside the JPEG block
// detector, to choose the chain a picture is magnified with.
#pragma once

#include <cstdint>

#include "core/Array2D.h"

// A share at or above it calls the picture a drawing.
inline constexpr double kDrawingFlatShareThreshold = 0.4;

struct FlatBlockCount {
  int64_t flat = 0;   // blocks whose four samples are equal
  int64_t total = 0;  // blocks counted
};

// Counts the 2x2 blocks of block that start at even plane coordinates and lie wholly inside it,
// block element (0, 0) being plane sample (left, top). Blocks of one sample more on each side
// than tiles of even size at even positions add up to the whole plane's count, each 2x2 block
// counted once, in whatever order they come.
void CountFlatBlocksOfBlock(const Array2D<int>& block, int32_t left, int32_t top,
                            FlatBlockCount& count);

// flat / total, 0 when no block was counted (a picture one sample wide or high).
double FlatBlockShare(const FlatBlockCount& count);

// The share for a whole plane: blocks at (2i, 2j), a last odd column or row left out.
double FlatBlockShare(const Array2D<int>& plane);

inline bool IsDrawingShare(double share) { return share >= kDrawingFlatShareThreshold; }
