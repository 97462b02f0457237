/*
 * Decodes pictures away from the painter, then swaps them in and draws them. A work function fills
 * a PreparedPicture without touching the painter; Adopt exchanges it with the source fields and
 * empties the level cache. A large picture may live in a PictureStore in place of a bitmap, and
 * the bounds then come from the store. RenderLevel and DrawPreview stretch the source pixels onto
 * a canvas.
 */
#include "painters/ImagePainter.h"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "painters/Rounding.h"
#include "platform/Clipboard.h"
#include "platform/PictureFile.h"
#include "platform/PictureRows.h"
#include "platform/PlatformError.h"

RectD CImagePainter::GetBounds() {
  if (sourceStore != nullptr)
    return {0, 0, static_cast<double>(sourceStore->Width()),
            static_cast<double>(sourceStore->Height())};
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

namespace {

std::string Gibibytes(double bytes) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f GiB", bytes / (int64_t{1} << 30));
  return text;
}

// The store for path when the picture is large enough for one and its file can be read in
// bands; null otherwise. Throws PlatformError for a picture whose pixels the disk cannot take.
std::shared_ptr<PictureStore> StoreFor(const std::string& path, const LargePictures& large) {
  if (large.storeAbove == 0)
    return nullptr;
  // A pixel counts as 4 bytes, so a cap of 256 MiB gives a limit of 67,108,864 pixels; an 8192 x
  // 8192 picture has exactly that many and is still held whole.
  const int64_t above = large.storeAbove > 0 ? large.storeAbove : large.capBytes / 4;
  // Most pictures are held whole: their header says so before any reader is made. Without
  // the memory to look, the picture is loaded whole, which says what it lacks.
  std::unique_ptr<PictureRows> rows;
  try {
    const std::optional<PictureDimensions> size = PictureSizeFromHeader(path);
    if (size && size->width * size->height <= above)
      return nullptr;
    rows = OpenPictureRows(path);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The size is tested again on the reader because the header may not have given one. Widening to
  // 64 bits first keeps the product of two large sides from overflowing.
  if (rows == nullptr || int64_t{rows->Width()} * rows->Height() <= above)
    return nullptr;
  const std::string folder =
      large.spillFolder.empty() ? PictureStore::DefaultSpillFolder() : large.spillFolder;
  if (large.keeping == PictureStore::Keeping::Spill) {
    // Partly filled edge tiles count as whole ones: 10000 x 10000 pixels make 157 x 157 = 24649
    // tiles.
    const double tiles = std::ceil(rows->Width() / 64.0) * std::ceil(rows->Height() / 64.0);
    // The picture's tiles, and a third more for the halved pictures the viewer shows it by.
    const double need = tiles * PictureStore::kTileBytes * 4 / 3 - static_cast<double>(large.capBytes);
    struct statvfs disk = {};
    // Only what exceeds the memory cap has to fit on the disk. If statvfs fails, the free space is
    // unknown and the picture is not refused.
    if (need > 0 && statvfs(folder.c_str(), &disk) == 0 &&
        static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize) < need) {
      throw PlatformError("Cannot load the picture \"" + path + "\": it is " +
                          std::to_string(rows->Width()) + " x " + std::to_string(rows->Height()) +
                          " pixels, which need " + Gibibytes(need) +
                          " in the temporary folder \"" + folder + "\", and it has " +
                          Gibibytes(static_cast<double>(disk.f_bavail) *
                                    static_cast<double>(disk.f_frsize)) +
                          " free.");
    }
  }
  rows.reset();
  // The store gets a function that opens the file anew; it holds its own copy of path, so it can
  // be called after this function has returned.
  return std::make_shared<PictureStore>([path] { return OpenPictureRows(path); }, large.keeping,
                                        large.capBytes, folder);
}

}  // namespace

void CImagePainter::DecodeFile(const std::string& path, PreparedPicture& prepared,
                               const LargePictures& large) {
  try {
    prepared.store = StoreFor(path, large);
    if (prepared.store == nullptr)
      prepared.picture = LoadPicture(path, prepared.result.warning, &prepared.alpha);
  } catch (const PlatformError& error) {
    prepared.result = LoadResult::Failure(error.what());
  } catch (const std::bad_alloc&) {
    prepared.result = LoadResult::Failure("Cannot load the picture \"" + path +
                                          "\": there is not enough memory to open it.");
  }
  // Loading may have failed after filling some fields, so they are cleared and a failed result
  // carries only its message.
  if (!prepared.result.Ok()) {
    prepared.picture = Bitmap();
    prepared.alpha = AlphaPlane();
    prepared.store = nullptr;
  }
}

PictureWork CImagePainter::PrepareFile(std::string path) {
  // The work owns its path and captures no painter, so it can outlive this call. DecodeFile gets
  // the default limits, whose storeAbove of 0 keeps the picture whole.
  return [path = std::move(path)](const PrepareControl&) {
    auto prepared = std::make_unique<PreparedPicture>();
    DecodeFile(path, *prepared);
    return prepared;
  };
}

PictureWork CImagePainter::PreparePasted() {
  // The capture is evaluated now, so the clipboard is read during this call; only read() waits for
  // the work to run.
  return [read = ClipboardPictureReader()](const PrepareControl&) {
    auto prepared = std::make_unique<PreparedPicture>();
    prepared->picture = read();
    return prepared;
  };
}

LoadResult CImagePainter::Adopt(PreparedPicture& prepared, bool) {
  if (prepared.result.Ok()) {
    // All four are exchanged together: a store or views left from the old picture would take
    // precedence over the new bitmap in GetBounds and DrawPreview.
    std::swap(sourceBitmap, prepared.picture);
    std::swap(sourceAlpha, prepared.alpha);
    std::swap(sourceStore, prepared.store);
    std::swap(sourceViews, prepared.views);
  }
  InvalidateCache();
  return prepared.result;
}

void CImagePainter::SetPicture(Bitmap&& picture, AlphaPlane&& alpha) {
  // The cache is emptied only after TakePicture succeeds; if it throws, the cache still matches
  // the picture that stayed.
  TakePicture(std::move(picture), std::move(alpha));
  InvalidateCache();
}

void CImagePainter::TakePicture(Bitmap&& picture, AlphaPlane&& alpha) {
  sourceBitmap = std::move(picture);
  sourceAlpha = std::move(alpha);
  sourceStore = nullptr;
  sourceViews = nullptr;
}

Status CImagePainter::RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                                  Bitmap& bitmap) {
  const double f = std::ldexp(1.0, level);
  // For edges that are multiples of 64, levels up to 6 divide exactly: at level 2, -128 to 192
  // becomes -32 to 48, stretched to 320 pixels.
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
  if (sourceViews != nullptr) {
    // A stored picture's preview stretches its overview.
    const int32_t level = -sourceViews->OverviewLevel();
    // Rounding outwards keeps partly covered edge pixels. With an OverviewLevel of 3, level is -3,
    // and 100 to 900 becomes 12.5 to 112.5, read as 12 to 113.
    const TRect small = {ToInt32(std::floor(std::ldexp(x0, level))),
                         ToInt32(std::floor(std::ldexp(y0, level))),
                         ToInt32(std::ceil(std::ldexp(x1, level))),
                         ToInt32(std::ceil(std::ldexp(y1, level)))};
    if (small.Width() > 0 && small.Height() > 0)
      canvas.CopyRect(dest, sourceViews->overview, small);
  } else {
    canvas.CopyRect(dest, sourceBitmap, source);
  }
  CLayerCashedPainter::DrawPreview(x0, y0, x1, y1, canvas, dest);
}
