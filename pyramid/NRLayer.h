// NRLayer: the noise-reduced view of a source canvas, level 0 of the pyramid.
//
// Each tile is the centre of a total-variation filtering of the source rectangle under it
// plus NRMargin on every side (3x3 source tiles). While the shared parameters' strength is 0
// the layer passes the source tile through unchanged (one source tile). Tiles already
// computed stay as they are when the strength changes: the owner empties the layer.
//
// The source canvas and the parameters are not owned and never touched on destruction.
#pragma once

#include <cstdint>

#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"

struct TVParams;

// Margin, in samples, around the source rectangle an NR tile is computed from.
inline constexpr int32_t NRMargin = 5;

class NRLayer : public VirtualMegaCanvas {
 public:
  static constexpr int32_t kBudget = 10;

  NRLayer(VirtualMegaCanvas* source, TVParams* params);
  ~NRLayer() override;

  // The source tile itself while the strength is 0; otherwise the filtered source rectangle at
  // (x - NRMargin, y - NRMargin), cropped to the tile. Returns Done, or the code of the failed
  // source read unchanged.
  Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override;

  std::unique_ptr<Workspace> NewWorkspace() const override;
  TileRequest BelowArea(int32_t x, int32_t y) const override;
  Status ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                Workspace* work) const override;
  // Every sample comes from the source or the filter's centre: no clearing needed.
  bool ComputesEverySample() const override { return true; }

  VirtualMegaCanvas* source;  // canvas with one colour plane of the source picture; not owned
  TVParams* params;           // shared noise-reduction parameters; not owned
  Array2D<int> input;         // source samples, 2 x NRMargin + 64 square
  Array2D<int> output;        // the filtered input, same size
};
