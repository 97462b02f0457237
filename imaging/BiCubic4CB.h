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

#include "core/Array2D.h"
#include "core/Simd.h"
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

  // Resampling a large picture a band of rows at a time, with the same result as ResizeBitmap:
  // Setup once with the sizes of the whole rectangles, then ResizeRows for each band of
  // destination rows. A band reads only the source rows that SourceRows names, so src need
  // hold no more than those: srcRect may reach past src (a band bitmap whose row 0 is source
  // row r is passed with srcRect.Top = -r).
  void Setup(int32_t sourceWidth, int32_t sourceHeight, int32_t destWidth, int32_t destHeight);
  // The source rows, counted from srcRect.Top, that destination rows [first, last) (counted
  // from dstRect.Top) read.
  Resize1D::Range SourceRows(int32_t first, int32_t last) const {
    return vertical.InputRange(first, last);
  }
  // Writes destination rows [first, last) of dstRect exactly as ResizeBitmap would, without
  // resizing dst or drawing anything else into it.
  void ResizeRows(const Bitmap& src, const TRect& srcRect, Bitmap& dst, const TRect& dstRect,
                  int32_t first, int32_t last);
  // The same into the rows of a bitmap taken with Bitmap::Pixels: resamplers set up alike (one
  // per thread) may then write disjoint row ranges of one destination at the same time.
  void ResizeRows(const Bitmap& src, const TRect& srcRect, const BitmapPixels& dst,
                  const TRect& dstRect, int32_t first, int32_t last);

  // The straightforward form, one channel at a time with the passes of the reference design
  // (row buffer, column buffer, transposed column pass), kept as the reference the fast form
  // is tested against.
  void ResizeBitmapReference(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                             const TRect& dstRect);
  void ResizeRowsReference(const Bitmap& src, const TRect& srcRect, Bitmap& dst,
                           const TRect& dstRect, int32_t first, int32_t last);

  // One channel (0 blue, 1 green, 2 red, 3 the fourth byte) of ResizeBitmap, with the tables and
  // buffers already set up by it; with first and last, only those destination rows (ResizeRows).
  void ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst, const TRect& dstRect,
                     int channel);
  void ResizeChannel(const Bitmap& src, const TRect& srcRect, Bitmap& dst, const TRect& dstRect,
                     int channel, int32_t first, int32_t last);
  void ResizeChannel(const Bitmap& src, const TRect& srcRect, const BitmapPixels& dst,
                     const TRect& dstRect, int channel, int32_t first, int32_t last);

  Resize1D horizontal;                // source width to destination width
  Resize1D vertical;                  // source height to destination height
  std::vector<int32_t> rowBuffer;     // one source row of one channel
  std::vector<int32_t> columnBuffer;  // one column of rowPass
  // Destination width x the source rows that the destination rows being written read: those
  // rows resampled horizontally.
  Array2D<int> rowPass;
  // Destination rows being written x destination width: columns resampled, transposed (row i
  // is output column i).
  Array2D<int> columnPass;

  // Also resample the fourth byte of each pixel, as a fourth channel (alpha, for pictures with
  // transparency); off, the destination's fourth bytes are left as they are.
  bool resampleFourthByte = false;

  // Instruction-set level of the fast form's kernels; the best one the processor has.
  simd::Level level = simd::Best();
  // Fast form: the horizontal taps (row 0 clamped input positions, row 1 weights, 4 per
  // output), one row of source pixels, and the horizontal pass of each channel.
  Array2D<int> tapTable;
  std::vector<uint32_t> pixelRow;
  Array2D<int> channelPasses[3];
};
