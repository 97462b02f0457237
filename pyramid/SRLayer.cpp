#include "pyramid/SRLayer.h"

#include "sr/SuperResolution.h"

#include <utility>

namespace {

struct SRWorkspace : VirtualMegaCanvas::Workspace {
  Array2D<int> input;
  Array2D<int> output;
  CSuperResolution::EnsembleWorkspace engine;  // its step alone for Normal quality
};

}  // namespace

SRLayer::SRLayer(VirtualMegaCanvas* source, CSuperResolution* engine, Quality quality,
                 bool backProjected)
    : source(source),
      engine(engine),
      quality(quality),
      backProjected(quality == Quality::Best && backProjected),
      margin(this->backProjected ? SRBackProjectedMargin : SRMargin) {
  budget = kBudget;
  input.SetSize(2 * margin + kTileSize / 2, 2 * margin + kTileSize / 2);
  output.SetSize(4 * margin + kTileSize, 4 * margin + kTileSize);
}

// The parent is not ours: only this layer's own tiles go.
SRLayer::~SRLayer() = default;

Status SRLayer::ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) {
  // 1. The parent rectangle under the tile, margin wider on each side. Tile origins are
  //    multiples of 64, so x >> 1 is exactly x / 2, negative x included.
  input.Fill(0);
  const Status code = source->Fetch(input, (x >> 1) - margin, (y >> 1) - margin);
  if (code != Status::Done)
    return code;
  if (!ensemble_)
    ensemble_ = std::make_unique<CSuperResolution::EnsembleWorkspace>();
  Upscale(input, output, tile, ensemble_.get());
  return Status::Done;
}

void SRLayer::Upscale(const Array2D<int>& in, Array2D<int>& out, Array2D<int>& tile,
                      CSuperResolution::EnsembleWorkspace* work) const {
  // 2. Upscale: output element (u, v) stands for (x - 2 x margin + u, y - 2 x margin + v).
  //    Only the centre is kept, so the engine may skip the patches that reach none of it.
  work->step.leafMaps = leafMaps;
  if (backProjected)
    std::as_const(*engine).Upscale2xBackProjected(in, out, 2 * margin, *work);
  else if (quality == Quality::Best)
    std::as_const(*engine).Upscale2xEnsemble(in, out, 2 * margin, *work);
  else
    std::as_const(*engine).Upscale2x(in, out, 2 * margin, work->step);
  // 3. Keep the centre; the border of width 2 x margin lacks neighbours in the input.
  tile.Blit(out, -2 * margin, -2 * margin);
}

std::unique_ptr<VirtualMegaCanvas::Workspace> SRLayer::NewWorkspace() const {
  auto work = std::make_unique<SRWorkspace>();
  work->input.SetSize(input.width, input.height);
  work->output.SetSize(output.width, output.height);
  return work;
}

TileRequest SRLayer::BelowArea(int32_t x, int32_t y) const {
  return {source, (x >> 1) - margin, (y >> 1) - margin, input.width, input.height};
}

Status SRLayer::ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                       Workspace* work) const {
  auto& space = static_cast<SRWorkspace&>(*work);
  // A read that ends Done has written every sample of the input, so it needs no clearing.
  const Status code = source->ReadPresent(space.input, (x >> 1) - margin, (y >> 1) - margin);
  if (code != Status::Done)
    return code;
  Upscale(space.input, space.output, tile, &space.engine);
  return Status::Done;
}
