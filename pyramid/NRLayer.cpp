#include "pyramid/NRLayer.h"

#include "imaging/DenoiseTV.h"

namespace {

struct NRWorkspace : VirtualMegaCanvas::Workspace {
  Array2D<int> input;
  Array2D<int> output;
};

}  // namespace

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

std::unique_ptr<VirtualMegaCanvas::Workspace> NRLayer::NewWorkspace() const {
  auto work = std::make_unique<NRWorkspace>();
  work->input.SetSize(input.width, input.height);
  work->output.SetSize(output.width, output.height);
  return work;
}

TileRequest NRLayer::BelowArea(int32_t x, int32_t y) const {
  if (params->strength == 0)
    return {source, x, y, kTileSize, kTileSize};
  return {source, x - NRMargin, y - NRMargin, input.width, input.height};
}

Status NRLayer::ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                       Workspace* work) const {
  if (params->strength == 0)
    return source->ReadPresent(tile, x, y);
  auto& space = static_cast<NRWorkspace&>(*work);
  // A read that ends Done has written every sample of the input, so it needs no clearing.
  const Status code = source->ReadPresent(space.input, x - NRMargin, y - NRMargin);
  if (code != Status::Done)
    return code;
  // The shared parameters stay as they are: DenoiseTV writes the plane size into its copy.
  TVParams params = *this->params;
  DenoiseTV(params, space.input, space.output);
  tile.Blit(space.output, -NRMargin, -NRMargin);
  return Status::Done;
}
