// CBiCubic4CB: the bicubic display resampler.
//
// Scales a rectangle of a 32-bit bitmap to a rectangle of any other size in another bitmap by
// separable cubic convolution (Resize1D: four taps per direction, fixed point), one byte
// channel at a time. The layer-cached painter uses it to put the visible part of its cached
// pyramid level onto the window at the window's scale.
//
// Each channel takes two passes: every source row is resampled horizontally into rowPass,
// then every column of rowPass vertically into columnPass, which is stored transposed so that
// both passes read and write consecutive samples. The intermediate samples are rounded but
// not clamped; only the final bytes are clamped to 0..255. The buffers are members reused
// from call to call, so one resampler serves one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "canvas/Array2D.h"
#include "imaging/Resize1D.h"
#include "platform/Bitmap.h"
#include "platform/Geometry.h"

class CBiCubic4CB {
 public:
  virtual ~CBiCubic4CB() = default;

  // Resamples srcRect of src into dstRect of dst. dst is sized to dstRect.Right x
  // dstRect.Bottom through PrepareBitmap; the rectangle dstRect receives blue, green and red,
  // the fourth byte is not written. Source pixels outside src read as black; a source
  // rectangle of width or height 0 gives a black dstRect.
  void ResizeBitmap(const Bitmap& src, const TRect& srcRect, Bitmap& dst, const TRect& dstRect);

  // One channel (0 blue, 1 green, 2 red) of ResizeBitmap, with the tables and buffers already
  // set up by it.
  void ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst, const TRect& dstRect,
                     int channel);

  Resize1D horizontal;                // source width to destination width
  Resize1D vertical;                  // source height to destination height
  std::vector<int32_t> rowBuffer;     // one source row of one channel
  std::vector<int32_t> columnBuffer;  // one column of rowPass
  Array2D<int> rowPass;               // destination width x source height: rows resampled
  Array2D<int> columnPass;            // destination height x destination width: columns resampled,
                                      // transposed (row i is output column i)
};
