// CImagePainter: the painter of a plain picture.
//
// Owns the picture at its own resolution (sourceBitmap), loads it from a file or takes it from
// the clipboard, reports its size as the bounds, and renders pyramid level k by stretching the
// picture 2^k times without adding detail. Its quick preview is the picture stretched over the
// request with the last completed level drawn over it: what the user sees while
// super-resolved tiles are still missing.
#pragma once

#include <string>

#include "painters/LayerCashedPainter.h"
#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

class CImagePainter : public CLayerCashedPainter {
 public:
  ~CImagePainter() override = default;

  // (0, 0, width, height) of the picture; all 0 before any picture.
  RectD GetBounds() override;
  // Loads the picture file. On failure (an unreadable file, a memory shortage included) the
  // result carries the message and the previous picture stays whole. A picture that decodes
  // only in part becomes the picture, and the result's warning says so. The level cache is
  // emptied in every case.
  LoadResult LoadFile(std::string path) override;
  // The clipboard's picture replaces the current one and the cache is emptied. Without a
  // picture on the clipboard the platform's error propagates and nothing changes.
  void PasteFromClipboard() override;
  // Replaces the picture by another of the same one (an animation's next frame, the picture
  // turned) and empties the cache; the noise mode stays as it was settled for the picture.
  // An empty bitmap leaves no picture. When memory runs out (std::bad_alloc propagates), the
  // previous picture stays whole.
  void SetPicture(Bitmap&& picture, AlphaPlane&& alpha);
  // The picture stretched over dest, then the cached level over it.
  void DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                   const TRect& dest) override;
  // The picture stretched 2^level times; outside the picture, black. Never unfinished.
  Status RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                     Bitmap& bitmap) override;

  Bitmap sourceBitmap;  // the picture; source pixel (i, j) is bitmap pixel (i, j)
  // The picture's alpha when it has transparency (sourceBitmap is then blended onto white);
  // empty otherwise.
  AlphaPlane sourceAlpha;

 protected:
  // Makes picture (and its alpha, empty for an opaque picture) the new source. Painters that
  // derive more from the picture build all of it here before anything is replaced: when this
  // throws, the previous picture stays whole.
  virtual void TakePicture(Bitmap&& picture, AlphaPlane&& alpha);
};
