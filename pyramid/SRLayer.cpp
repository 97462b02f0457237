#include "pyramid/SRLayer.h"

#include "sr/SuperResolution.h"

SRLayer::SRLayer(VirtualMegaCanvas* source, CSuperResolution* engine)
    : source(source), engine(engine) {
  budget = kBudget;
  input.SetSize(2 * SRMargin + kTileSize / 2, 2 * SRMargin + kTileSize / 2);
  output.SetSize(4 * SRMargin + kTileSize, 4 * SRMargin + kTileSize);
}

// The parent is not ours: only this layer's own tiles go.
SRLayer::~SRLayer() = default;

Status SRLayer::ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) {
  // 1. The parent rectangle under the tile, SRMargin wider on each side. Tile origins are
  //    multiples of 64, so x >> 1 is exactly x / 2, negative x included.
  input.Fill(0);
  const Status code = source->Fetch(input, (x >> 1) - SRMargin, (y >> 1) - SRMargin);
  if (code != Status::Done)
    return code;
  // 2. Upscale: output element (u, v) stands for (x - 2 x SRMargin + u, y - 2 x SRMargin + v).
  //    Only the centre is kept, so the engine may skip the patches that reach none of it.
  engine->Upscale2x(input, output, 2 * SRMargin);
  // 3. Keep the centre; the border of width 2 x SRMargin lacks neighbours in the input.
  tile.Blit(output, -2 * SRMargin, -2 * SRMargin);
  return Status::Done;
}
