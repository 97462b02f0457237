/*
 * Draws a request from one cached, magnified rectangle of the picture. PlanDraw decides whether
 * the cache covers the request; if not, Draw has RenderLevel fill cacheBitmap and records its
 * level and rectangle, then copies or resamples the wanted part. The bitmap, level and rectangle
 * describe one another and must change together.
 */
#include "painters/LayerCashedPainter.h"

#include "painters/Rounding.h"

#include <cmath>

namespace {

// The part of the cache bitmap that shows the level rectangle (x0, y0)-(x1, y1).
TRect CacheSourceRect(const RectD& cached, double x0, double y0, double x1, double y1) {
  return {ToInt32(NearestEven(x0 - cached.left)), ToInt32(NearestEven(y0 - cached.top)),
          ToInt32(NearestEven(x1 - cached.left)), ToInt32(NearestEven(y1 - cached.top))};
}

}  // namespace

CLayerCashedPainter::CLayerCashedPainter() {
  InvalidateCache();
}

void CLayerCashedPainter::InvalidateCache() {
  // Both fields are reset because they are tested separately: PlanDraw compares the level, while
  // DrawPreview looks for an empty rectangle.
  cachedLevel = kNothingCached;
  cachedRect = {0, 0, 0, 0};
}

int32_t CLayerCashedPainter::GetMaxLevel() {
  return 6;
}

Status CLayerCashedPainter::RenderLevel(int32_t, double, double, double, double, Bitmap&) {
  return Status::Done;
}

int32_t CLayerCashedPainter::ChooseLevel(double zoom, int32_t maxLevel, int32_t minLevel) {
  int32_t level = 0;
  // A zoom of 5 becomes 2.5, then 1.25, giving level 2. A zoom of 0.3 becomes 0.6 at level -1 if
  // minLevel allows it; with minLevel 0 it stays at level 0 and the drawing shrinks the pixels.
  while (zoom >= 2 && level < maxLevel) {
    zoom /= 2;
    ++level;
  }
  while (zoom < 0.5 && level > minLevel) {
    zoom *= 2;
    --level;
  }
  return level;
}

RectD CLayerCashedPainter::RenderRect(double x0, double y0, double x1, double y1) {
  constexpr double kPerTile = 0.015625;  // 1 / 64
  // An edge moves by at most 32 when rounded to a tile, so at least 96 of the 128 spare pixels
  // remain and the request lies inside. For example, 100 to 700 rounds to 128 to 704 and widens to
  // 0 to 832.
  return {NearestEven(x0 * kPerTile) * 64 - 128, NearestEven(y0 * kPerTile) * 64 - 128,
          NearestEven(x1 * kPerTile) * 64 + 128, NearestEven(y1 * kPerTile) * 64 + 128};
}

CLayerCashedPainter::LevelRequest CLayerCashedPainter::PlanLevel(double x0, double y0, double x1,
                                                                  double y1, const TRect& dest) {
  if (x1 - x0 <= 0 || y1 - y0 <= 0 || dest.Width() <= 0 || dest.Height() <= 0)
    return {};
  // Only the horizontal zoom counts. The request in level coordinates: scaling by a power of
  // two is exact.
  const int32_t level = ChooseLevel(dest.Width() / (x1 - x0), GetMaxLevel(), GetMinLevel());
  return {true, level,
          RenderRect(std::ldexp(x0, level), std::ldexp(y0, level), std::ldexp(x1, level),
                     std::ldexp(y1, level))};
}

CLayerCashedPainter::LevelRequest CLayerCashedPainter::PlanDraw(double x0, double y0, double x1,
                                                                 double y1, const TRect& dest) {
  const LevelRequest request = PlanLevel(x0, y0, x1, y1, dest);
  // After InvalidateCache the cached level is INT32_MIN, which matches no level chosen from the
  // zoom, so the request is rendered.
  if (!request.needed || request.level != cachedLevel)
    return request;
  // Served by the cache when the request, in level coordinates, lies inside the cached rect.
  x0 = std::ldexp(x0, request.level), y0 = std::ldexp(y0, request.level);
  x1 = std::ldexp(x1, request.level), y1 = std::ldexp(y1, request.level);
  const bool cached = x0 >= cachedRect.left && y0 >= cachedRect.top && x1 <= cachedRect.right &&
                      y1 <= cachedRect.bottom;
  return cached ? LevelRequest{} : request;
}

Status CLayerCashedPainter::Draw(double x0, double y0, double x1, double y1, Canvas& canvas,
                                 const TRect& dest) {
  if (x1 - x0 <= 0 || y1 - y0 <= 0 || dest.Width() <= 0 || dest.Height() <= 0)
    return Status::Done;

  const LevelRequest request = PlanDraw(x0, y0, x1, y1, dest);
  if (request.needed) {
    const RectD& render = request.render;
    const Status result =
        RenderLevel(request.level, render.left, render.top, render.right, render.bottom,
                    cacheBitmap);
    // Leaving before the level and rectangle are recorded keeps them true to the old bitmap, which
    // an unfinished render leaves alone. Nothing reaches the canvas.
    if (result != Status::Done)
      return result;
    cachedLevel = request.level;
    cachedRect = render;
  }

  // The request in the cached level's coordinates.
  x0 = std::ldexp(x0, cachedLevel), y0 = std::ldexp(y0, cachedLevel);
  x1 = std::ldexp(x1, cachedLevel), y1 = std::ldexp(y1, cachedLevel);
  const TRect source = CacheSourceRect(cachedRect, x0, y0, x1, y1);
  // A destination 800 wide over 400 picture units has zoom 2 and level 1, so the source is 800
  // wide and is copied. Over 320 units the source is 640 wide and is resampled.
  if (dest.Width() == source.Width()) {
    canvas.CopyRect(dest, cacheBitmap, source);
  } else {
    resampler.ResizeBitmap(cacheBitmap, source, scaledBitmap, dest);
    canvas.CopyRect(dest, scaledBitmap, dest);
  }
  return Status::Done;
}

void CLayerCashedPainter::DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                                      const TRect& dest) {
  // The empty-rectangle test must precede the scaling below, since cachedLevel is no usable
  // exponent while nothing is cached.
  if (x1 - x0 <= 0 || y1 - y0 <= 0 || dest.Width() <= 0 || dest.Height() <= 0 ||
      cachedRect.Width() <= 0 || cachedRect.Height() <= 0)
    return;
  // The preview uses the level that is cached, not the one Draw would choose now.
  x0 = std::ldexp(x0, cachedLevel), y0 = std::ldexp(y0, cachedLevel);
  x1 = std::ldexp(x1, cachedLevel), y1 = std::ldexp(y1, cachedLevel);
  canvas.CopyRect(dest, cacheBitmap, CacheSourceRect(cachedRect, x0, y0, x1, y1));
}
