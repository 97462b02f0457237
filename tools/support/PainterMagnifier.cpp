/*
 * Turns the interactive painter into a blocking call: a picture goes in, its tiles are computed
 * ahead when there is a pool, and drawing repeats until done. Planes take the same path, wrapped
 * as grey bitmaps in buffers that are reused between calls. The ensemble needs only the
 * PlaneMagnifier interface, so it can wrap any magnifier.
 */
#include "tools/support/PainterMagnifier.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"
#include "sr/Dihedral.h"
#include "sr/SuperResolution.h"

// A failed load throws, so no magnifier exists without the dictionary it was asked for; a mere
// warning is kept for the caller to read.
PainterMagnifier::PainterMagnifier(const std::string& dictionary, WorkerPool* pool,
                                   Quality quality)
    // Built without a dictionary: the pyramid interpolates until one is loaded.
    : painter_(std::make_unique<C_SRImagePainter>()) {
  painter_->SetWorkerPool(pool);
  painter_->SetQuality(quality);
  if (dictionary.empty())
    return;
  const LoadResult loaded = painter_->LoadDictionary(dictionary);
  if (!loaded.Ok())
    throw std::runtime_error(loaded.message);
  dictionaryWarning_ = loaded.warning;
}

// Defined here because unique_ptr needs the complete painter type to delete it, and the header
// only declares it.
PainterMagnifier::~PainterMagnifier() = default;

void PainterMagnifier::MagnifyPicture(const Bitmap& src, int factor, Bitmap& dst) {
  if (factor < 1)
    throw std::invalid_argument("the magnification factor must be at least 1");
  C_SRImagePainter& painter = *painter_;
  painter.sourceBitmap.Assign(src);
  // As after opening the picture and choosing no noise reduction in the menu.
  painter.SetNoiseMode(NoiseMode::None);
  // Comes after the bitmap and the noise mode are set, so that the rebuild sees both.
  painter.RebuildSource();
  const int32_t w = src.Width();
  const int32_t h = src.Height();
  dst.SetSize(factor * w, factor * h);
  if (dst.Empty())
    return;
  const TRect dest = {0, 0, factor * w, factor * h};
  Status result;
  if (WorkerPool* pool = painter.GetWorkerPool()) {
    // Planned with the same source area and destination as the Draw below, so that the tiles
    // computed are those it reads.
    const CLayerCashedPainter::LevelRequest plan = painter.PlanDraw(0, 0, w, h, dest);
    if (plan.needed) {
      result = painter.Prefetch(plan.level, plan.render.left, plan.render.top, plan.render.right,
                                plan.render.bottom, *pool);
      // Unlike Draw, Prefetch is not repeated: any status but Done is an error here.
      if (result != Status::Done)
        throw std::runtime_error("the painter failed with code " + std::to_string(Code(result)));
    }
  }
  do {
    result = painter.Draw(0, 0, w, h, dst.GetCanvas(), dest);
  } while (result == Status::Unfinished);
  if (result != Status::Done)
    throw std::runtime_error("the painter failed with code " + std::to_string(Code(result)));
}

void PainterMagnifier::Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  grey_.SetSize(src.width, src.height);
  for (int y = 0; y < src.height; ++y) {
    uint8_t* pixel = grey_.ScanLine(y);
    for (int x = 0; x < src.width; ++x, pixel += 4) {
      // Clamped before narrowing, since 300 would otherwise wrap to 44.
      const auto v = static_cast<uint8_t>(std::clamp(src.rows[y][x], 0, 255));
      pixel[0] = pixel[1] = pixel[2] = v;
    }
  }
  MagnifyPicture(grey_, factor, drawn_);
  dst.SetSize(drawn_.Width(), drawn_.Height());
  for (int y = 0; y < dst.height; ++y) {
    const uint8_t* pixel = drawn_.ScanLine(y);
    for (int x = 0; x < dst.width; ++x, pixel += 4)
      dst.rows[y][x] = pixel[1];  // grey: blue, green and red are equal
  }
}

// dst must not be src, because it is resized before src is read.
void WholePictureEnsemble::Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) {
  dst.SetSize(src.width * factor, src.height * factor);
  sum_.SetSize(dst.width, dst.height);
  sum_.Fill(0);
  for (int t = 0; t < kDihedralTransforms; ++t) {
    DihedralTransform(src, t, turned_);
    inner_.Magnify(turned_, factor, magnified_);
    for (int32_t y = 0; y < dst.height; ++y) {
      int64_t* sum = sum_.rows[y];
      for (int32_t x = 0; x < dst.width; ++x) {
        // Finds where this output sample landed in the turned result. Adding through the map
        // undoes the turn without another plane, and quarter turns, whose width and height are
        // swapped, need no special case.
        const DihedralPosition p = DihedralMap(t, x, y, dst.width, dst.height);
        sum[x] += magnified_.rows[p.y][p.x];
      }
    }
  }
  // Averaging once from the full sums avoids adding up a rounding error per turn.
  for (int32_t y = 0; y < dst.height; ++y)
    for (int32_t x = 0; x < dst.width; ++x)
      dst.rows[y][x] = static_cast<int>(EnsembleAverage(sum_.rows[y][x]));
}

void PainterMagnifier::SetPictureKind(std::optional<bool> drawing) {
  painter_->SetPictureKind(drawing);
}
