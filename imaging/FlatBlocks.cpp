/*
 * Tallies aligned 2x2 blocks of equal samples and turns the tally into a share; counts accumulate
 * in the caller's FlatBlockCount, so pieces can be added before dividing.
 */
#include "imaging/FlatBlocks.h"

void CountFlatBlocksOfBlock(const Array2D<int>& block, int32_t left, int32_t top,
                            FlatBlockCount& count) {
  // The first even coordinate at or after the block's start, in block coordinates.
  const int32_t firstX = left % 2 == 0 ? 0 : 1;
  // With top = 3, block row 0 is plane row 3, so counting starts at block row 1, plane row 4.
  const int32_t firstY = top % 2 == 0 ? 0 : 1;
  for (int32_t y = firstY; y + 1 < block.height; y += 2) {
    const int* row = block.rows[y];
    const int* below = block.rows[y + 1];
    for (int32_t x = firstX; x + 1 < block.width; x += 2) {
      const int v = row[x];
      if (row[x + 1] == v && below[x] == v && below[x + 1] == v)
        ++count.flat;
      ++count.total;
    }
  }
}

double FlatBlockShare(const FlatBlockCount& count) {
  if (count.total == 0)
    return 0.0;
  return static_cast<double>(count.flat) / static_cast<double>(count.total);
}

double FlatBlockShare(const Array2D<int>& plane) {
  FlatBlockCount count;
  CountFlatBlocksOfBlock(plane, 0, 0, count);
  return FlatBlockShare(count);
}
