#include "pyramid/NRLayer.h"

#include "imaging/DenoiseTV.h"

NRLayer::NRLayer(VirtualMegaCanvas* source, TVParams* params) : source(source), params(params) {
  budget = kBudget;
  input.SetSize(2 * NRMargin + kTileSize, 2 * NRMargin + kTileSize);
  output.SetSize(2 * NRMargin + kTileSize, 2 * NRMargin + kTileSize);
}

// The source is not ours: only this layer's own tiles go.
NRLayer::~NRLayer() = default;

Status NRLayer::ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) {
  // Noise reduction off: the source tile is the tile.
  if (params->strength == 0)
    return source->Fetch(tile, x, y);
  // 1. The source rectangle under the tile, NRMargin wider on each side.
  input.Fill(0);
  const Status code = source->Fetch(input, x - NRMargin, y - NRMargin);
  if (code != Status::Done)
    return code;
  // 2. Filter; the result is not looked at (a weight below 1 just copies the input).
  DenoiseTV(*params, input, output);
  // 3. Keep the centre; the margin only gives the filter its neighbourhood.
  tile.Blit(output, -NRMargin, -NRMargin);
  return Status::Done;
}
