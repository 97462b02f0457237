// SRLayer: one level of the 2x super-resolution pyramid as a tile canvas.
//
// Canvas coordinates are twice those of the parent level, and each tile is the centre of a
// super-resolved 2x enlargement of the parent's samples around it: the parent rectangle of
// the tile's 32x32 footprint plus SRMargin on every side, so that the edge samples of the
// upscale, which lack neighbours, fall outside the tile. A tile always reads exactly 2x2
// parent tiles.
//
// The parent and the engine are not owned and never touched on destruction; the engine is
// shared by all SR layers. ComputeTile uses the layer's own planes and the engine's own
// scratch, which is safe on one thread because a layer upscales only after its read of the
// parent has returned; ComputeTileFromPresent brings a workspace of its own for each thread.
// A layer of Best quality computes its tiles with the self-ensemble of the step; one whose
// parent is the picture's own level back-projects it onto the parent too
// (CSuperResolution::Upscale2xBackProjected), which reads a wider margin,
// SRBackProjectedMargin, and is computed for that layer alone: Normal layers and the Best
// layers above keep SRMargin.
#pragma once

#include <cstdint>
#include <memory>

#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"
#include "sr/Quality.h"
#include "sr/SuperResolution.h"

// Margin, in parent samples, around the parent rectangle an SR tile is computed from.
inline constexpr int32_t SRMargin = 4;
// The same for back-projected Best tiles: the upscale's samples nearer its edges than
// kBackProjectedMargin fall outside the tile.
inline constexpr int32_t SRBackProjectedMargin = (kBackProjectedMargin + 1) / 2;
// Either margin keeps a tile's parent rectangle within 2x2 parent tiles.
static_assert(SRMargin <= 32 && SRBackProjectedMargin <= 32);

class SRLayer : public VirtualMegaCanvas {
 public:
  static constexpr int32_t kBudget = 10;

  // backProjected: for Best quality only, whether the step is back-projected onto the parent.
  SRLayer(VirtualMegaCanvas* source, CSuperResolution* engine, Quality quality = Quality::Normal,
          bool backProjected = false);
  ~SRLayer() override;

  // Reads the parent rectangle at (x / 2 - margin, y / 2 - margin), upscales it and keeps the
  // 64x64 centre. Returns Done, or the code of the failed parent read unchanged.
  Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override;

  std::unique_ptr<Workspace> NewWorkspace() const override;
  TileRequest BelowArea(int32_t x, int32_t y) const override;
  Status ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                Workspace* work) const override;
  // Every sample comes from the upscale's centre: a recycled block needs no clearing.
  bool ComputesEverySample() const override { return true; }

  VirtualMegaCanvas* source;  // the parent level; not owned
  CSuperResolution* engine;   // the shared super-resolution engine; not owned
  bool leafMaps = true;       // whether the engine's maps apply (CSuperResolution::Workspace)
  const Quality quality;
  const bool backProjected;  // Best only: the step is Upscale2xBackProjected
  const int32_t margin;      // SRBackProjectedMargin when back-projected, else SRMargin
  Array2D<int> input;        // parent samples, 2 x margin + 32 square
  Array2D<int> output;       // the upscaled input, 4 x margin + 64 square

 private:
  // input, upscaled into output, centre into tile.
  void Upscale(const Array2D<int>& input, Array2D<int>& output, Array2D<int>& tile,
               CSuperResolution::EnsembleWorkspace* work) const;

  // ComputeTile's scratch, made at the first tile.
  std::unique_ptr<CSuperResolution::EnsembleWorkspace> ensemble_;
};
