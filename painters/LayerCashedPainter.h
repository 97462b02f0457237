// CLayerCashedPainter: the magnification pyramid and its one-level cache.
//
// For a request (x0, y0)-(x1, y1) in picture coordinates drawn onto dest, Draw picks pyramid
// level k (the picture magnified 2^k times) by halving the zoom while it is 2 or more, asks
// the subclass's RenderLevel for a 64-aligned level rectangle around the request with 128
// level pixels to spare, keeps that rectangle in cacheBitmap, and puts the requested part onto
// the canvas: copied when the widths match, through the bicubic resampler otherwise. Small
// pans and repeated passes are served from the cache; DrawPreview only ever stretches what is
// cached. Its own RenderLevel draws nothing; subclasses supply the pixels.
#pragma once

#include <cstdint>

#include "imaging/BiCubic4CB.h"
#include "painters/MapPainter.h"
#include "platform/Bitmap.h"

class CLayerCashedPainter : public CMapPainter {
 public:
  CLayerCashedPainter();
  ~CLayerCashedPainter() override = default;

  void DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                   const TRect& dest) override;
  Status Draw(double x0, double y0, double x1, double y1, Canvas& canvas,
              const TRect& dest) override;

  // What a Draw of the same request has to render: nothing (needed false: a degenerate
  // request, or the cache serves it), or the level rectangle `render` of pyramid level
  // `level`, which it passes to RenderLevel.
  struct LevelRequest {
    bool needed = false;
    int32_t level = 0;
    RectD render;
    bool operator==(const LevelRequest&) const = default;
  };
  LevelRequest PlanDraw(double x0, double y0, double x1, double y1, const TRect& dest);
  // The same as if nothing were cached: needed is false only for a degenerate request.
  LevelRequest PlanLevel(double x0, double y0, double x1, double y1, const TRect& dest);

  // Forgets the cached level; the bitmaps keep their pixels.
  virtual void InvalidateCache();
  // Highest pyramid level Draw may choose: 6 (64 times).
  virtual int32_t GetMaxLevel();
  // Lowest: 0 (the picture's own size), unless the painter has the picture halved too; level
  // -k is the picture halved k times.
  virtual int32_t GetMinLevel() { return 0; }
  // Renders the level rectangle (x0, y0)-(x1, y1) (whole numbers, level coordinates) into
  // bitmap, sized (x1 - x0) x (y1 - y0). Returns Done; otherwise (Unfinished: a tile budget
  // ran out, call again) the bitmap is left as it was. Here: nothing, Done.
  virtual Status RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                             Bitmap& bitmap);

  // The pyramid level Draw renders for a horizontal zoom (destination width over source
  // width): the zoom is halved while it is 2 or more, up to maxLevel, and doubled while it is
  // below one half, down to minLevel. The batch renderer makes the same choice for its
  // whole-picture plan.
  static int32_t ChooseLevel(double zoom, int32_t maxLevel, int32_t minLevel = 0);

  // The 64-aligned level rectangle that Draw renders for a request at its level: the request
  // rounded to tiles and widened by 128 level pixels on every side.
  static RectD RenderRect(double x0, double y0, double x1, double y1);

  Bitmap
      cacheBitmap;  // the last completely rendered level rectangle, (0, 0) at cachedRect's corner
  Bitmap scaledBitmap;       // target of the bicubic resampler
  RectD cachedRect;          // level rectangle held by cacheBitmap; all 0 when nothing is cached
  static constexpr int32_t kNothingCached = INT32_MIN;
  int32_t cachedLevel = kNothingCached;  // pyramid level of cacheBitmap
  CBiCubic4CB resampler;
};
