#include "painters/ImagePainter.h"

#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "painters/Rounding.h"
#include "platform/Clipboard.h"
#include "platform/PictureFile.h"
#include "platform/PlatformError.h"

RectD CImagePainter::GetBounds() {
  return {0, 0, static_cast<double>(sourceBitmap.Width()),
          static_cast<double>(sourceBitmap.Height())};
}

LoadResult CImagePainter::LoadFile(std::string path) {
  const std::unique_ptr<PreparedPicture> prepared = PrepareFile(std::move(path))({});
  return Adopt(*prepared, false);
}

void CImagePainter::PasteFromClipboard() {
  const std::unique_ptr<PreparedPicture> prepared = PreparePasted()({});
  Adopt(*prepared, true);
}

void CImagePainter::DecodeFile(const std::string& path, PreparedPicture& prepared) {
  try {
    prepared.picture = LoadPicture(path, prepared.result.warning, &prepared.alpha);
  } catch (const PlatformError& error) {
    prepared.result = LoadResult::Failure(error.what());
  } catch (const std::bad_alloc&) {
    prepared.result = LoadResult::Failure("Cannot load the picture \"" + path +
                                          "\": there is not enough memory to open it.");
  }
  if (!prepared.result.Ok()) {
    prepared.picture = Bitmap();
    prepared.alpha = AlphaPlane();
  }
}

PictureWork CImagePainter::PrepareFile(std::string path) {
  return [path = std::move(path)](const PrepareControl&) {
    auto prepared = std::make_unique<PreparedPicture>();
    DecodeFile(path, *prepared);
    return prepared;
  };
}

PictureWork CImagePainter::PreparePasted() {
  return [read = ClipboardPictureReader()](const PrepareControl&) {
    auto prepared = std::make_unique<PreparedPicture>();
    prepared->picture = read();
    return prepared;
  };
}

LoadResult CImagePainter::Adopt(PreparedPicture& prepared, bool) {
  if (prepared.result.Ok()) {
    std::swap(sourceBitmap, prepared.picture);
    std::swap(sourceAlpha, prepared.alpha);
  }
  InvalidateCache();
  return prepared.result;
}

void CImagePainter::SetPicture(Bitmap&& picture, AlphaPlane&& alpha) {
  TakePicture(std::move(picture), std::move(alpha));
  InvalidateCache();
}

void CImagePainter::TakePicture(Bitmap&& picture, AlphaPlane&& alpha) {
  sourceBitmap = std::move(picture);
  sourceAlpha = std::move(alpha);
}

Status CImagePainter::RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                                  Bitmap& bitmap) {
  const double f = std::ldexp(1.0, level);
  const TRect source = {ToInt32(NearestEven(x0 / f)), ToInt32(NearestEven(y0 / f)),
                        ToInt32(NearestEven(x1 / f)), ToInt32(NearestEven(y1 / f))};
  const TRect target = {0, 0, ToInt32(x1 - x0), ToInt32(y1 - y0)};
  bitmap.SetSize(target.Right, target.Bottom);
  // The render rectangle reaches past the picture's edges; show black there.
  Canvas& canvas = bitmap.GetCanvas();
  canvas.brush.color = kBlack;
  canvas.brush.style = BrushStyle::Solid;
  canvas.FillRect(target);
  canvas.CopyRect(target, sourceBitmap, source);
  return Status::Done;
}

void CImagePainter::DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                                const TRect& dest) {
  const TRect source = {ToInt32(std::floor(x0)), ToInt32(std::floor(y0)), ToInt32(std::ceil(x1)),
                        ToInt32(std::ceil(y1))};
  if (source.Width() <= 0 || source.Height() <= 0 || dest.Width() <= 0 || dest.Height() <= 0)
    return;
  canvas.CopyRect(dest, sourceBitmap, source);
  CLayerCashedPainter::DrawPreview(x0, y0, x1, y1, canvas, dest);
}
