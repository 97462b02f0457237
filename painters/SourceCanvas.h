// SourceCanvas: one channel of a picture (Y, Cr, Cb or its alpha) as a canvas, each tile
// converted from the picture's pixels when it is asked for.
//
// The picture's samples sit at canvas (0, 0) to (width - 1, height - 1); around them a border of
// `border` samples repeats the nearest edge sample, and everything farther out is 0: what
// storing the converted plane with its replicated border gave, without keeping a tile of it.
// A tile is the conversion of its 64 x 64 pixels, so it is cheap to make again: the canvas
// joins its painter's tile pool like the layers, the picture costs its pixels and the tiles in
// use, and a thin picture costs no more than its area.
//
// The canvas holds the pixels it converts (SharedPixels, no copy, or the PictureStore of a
// picture too large to hold whole), and the alpha plane when it is the alpha's, so it stays
// valid whatever happens to the bitmap it was made from.
#pragma once

#include <cstdint>
#include <memory>

#include "canvas/VirtualMegaCanvas.h"
#include "core/Array2D.h"
#include "core/Status.h"
#include "painters/PictureStore.h"
#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

class SourceCanvas : public VirtualMegaCanvas {
 public:
  enum class Channel { Y, Cr, Cb };

  // A colour channel of pixels (empty pixels: 0 everywhere).
  SourceCanvas(SharedPixels pixels, Channel channel, int32_t border);
  // A colour channel of the pixels of a store, which the canvases of a picture share.
  SourceCanvas(std::shared_ptr<PictureStore> store, Channel channel, int32_t border);
  // The alpha plane's samples.
  SourceCanvas(std::shared_ptr<const AlphaPlane> alpha, int32_t border);

  Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) override;
  Status ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                Workspace* work) const override;
  bool ComputesEverySample() const override { return true; }

  // The canvas samples of the rectangle of plane's size at (x, y) into plane, converted
  // straight from the pixels: no tile is read or made. Safe from any thread. With a store,
  // throws PlatformError when its pixels cannot be had (ComputeTile then fails).
  void Read(Array2D<int>& plane, int32_t x, int32_t y) const;

  int32_t PictureWidth() const { return width_; }
  int32_t PictureHeight() const { return height_; }
  const std::shared_ptr<PictureStore>& Store() const { return store_; }

 private:
  // The channel's samples of `count` pixels from `pixels` on (4 bytes a pixel), or of the
  // alpha's row `row` from column `column` on.
  void Convert(const uint8_t* pixels, int32_t row, int32_t column, int32_t count, int* out) const;

  SharedPixels pixels_;                      // the colour picture; empty for the alpha
  std::shared_ptr<PictureStore> store_;      // or the picture's store
  std::shared_ptr<const AlphaPlane> alpha_;  // the alpha picture; null for a colour channel
  Channel channel_ = Channel::Y;
  int32_t border_;
  int32_t width_ = 0;  // the picture's size
  int32_t height_ = 0;
};
