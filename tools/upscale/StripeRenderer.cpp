#include "tools/upscale/StripeRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/WorkerPool.h"
#include "painters/SRImagePainter.h"
#include "pyramid/NRLayer.h"
#include "pyramid/SRLayer.h"

int64_t ScaledLength(int32_t length, double scale) {
  return static_cast<int64_t>(std::trunc(length * scale + 0.5));
}

UpscalePlan PlanUpscale(int32_t pictureWidth, int32_t pictureHeight, int32_t width, int32_t height,
                        int32_t maxLevel) {
  UpscalePlan plan;
  plan.pictureWidth = pictureWidth;
  plan.pictureHeight = pictureHeight;
  plan.width = width;
  plan.height = height;
  plan.level = CLayerCashedPainter::ChooseLevel(
      static_cast<double>(width) / static_cast<double>(pictureWidth), maxLevel);
  // Draw's source rectangle in the level picture is then exactly (0, 0) to the picture's
  // size times 2^level: the request's corners are whole numbers and the render rectangle's
  // are multiples of 64.
  const int64_t levelWidth = int64_t{pictureWidth} << plan.level;
  const int64_t levelHeight = int64_t{pictureHeight} << plan.level;
  if (levelWidth > std::numeric_limits<int32_t>::max() ||
      levelHeight > std::numeric_limits<int32_t>::max())
    throw std::length_error("the magnified picture is too large");
  plan.levelWidth = static_cast<int32_t>(levelWidth);
  plan.levelHeight = static_cast<int32_t>(levelHeight);
  plan.copy = width == plan.levelWidth;
  return plan;
}

StripeRenderer::StripeRenderer(C_SRImagePainter& painter, const UpscalePlan& plan,
                               WorkerPool* pool)
    : painter_(painter),
      plan_(plan),
      pool_(pool),
      bandIsStripe_(plan.copy && plan.height == plan.levelHeight) {
  // The resampler's tables for the whole sizes, as Draw's one resampling builds them.
  if (!plan.copy)
    resampler_.Setup(plan.levelWidth, plan.levelHeight, plan.width, plan.height);
  resampler_.resampleFourthByte = painter.RendersAlpha();
  // About kBandRows level rows per stripe; for outputs so wide that two such stripes would take
  // more than kStripeBytes, fewer, down to the rows of one tile row of the level (fewer would
  // compute the level's tiles again for every stripe).
  const double rowBytes = 4.0 * plan.width;
  double rows = std::floor(double{kBandRows} * plan.height / plan.levelHeight);
  if (2 * rows * rowBytes > double{kStripeBytes}) {
    const double tileRow = std::floor(64.0 * plan.height / plan.levelHeight);
    rows = std::max(std::floor(double{kStripeBytes} / (2 * rowBytes)), tileRow);
  }
  SetStripeRows(static_cast<int32_t>(std::clamp(rows, 1.0, static_cast<double>(plan.height))));
}

void StripeRenderer::SetStripeRows(int32_t rows) {
  stripeRows_ = std::max<int32_t>(rows, 1);
}

void StripeRenderer::SetPassColumns(int32_t columns) {
  passColumns_ = (std::clamp<int32_t>(columns, 1, 1 << 24) + 63) / 64 * 64;
}

int32_t StripeRenderer::StripeCount() const {
  return static_cast<int32_t>((int64_t{plan_.height} + stripeRows_ - 1) / stripeRows_);
}

StripeRenderer::Rows StripeRenderer::Stripe(int32_t i) const {
  const int64_t first = int64_t{i} * stripeRows_;
  return {static_cast<int32_t>(first),
          static_cast<int32_t>(std::min<int64_t>(first + stripeRows_, plan_.height))};
}

StripeRenderer::Rows StripeRenderer::LevelRows(const Rows& output) const {
  Rows rows;
  if (plan_.copy) {
    // The stretching copy takes for output row d the level row floor((2d + 1) x levelHeight /
    // (2 x height)) (Canvas::CopyRect). Rows are monotonic in d, so the stripe's first and
    // last rows bound the band. At powers of two this is the stripe itself, whole tile rows.
    const auto row = [&](int32_t d) {
      return static_cast<int32_t>((2 * int64_t{d} + 1) * plan_.levelHeight /
                                  (2 * int64_t{plan_.height}));
    };
    rows.first = row(output.first);
    rows.last = row(output.last - 1) + 1;
  } else {
    const Resize1D::Range taps = resampler_.SourceRows(output.first, output.last);
    rows = {taps.first, taps.last};
  }
  if (rows.first >= rows.last)  // no tap inside the picture: any row will do
    rows = {0, 1};
  return rows;
}

int64_t StripeRenderer::TilesNeeded() const {
  // The tile rows that the bands cover; bands only move down, so each new band adds the rows
  // past the last one counted.
  int64_t tileRows = 0;
  int64_t counted = -1;  // last tile row counted
  const int32_t stripes = StripeCount();
  for (int32_t i = 0; i < stripes; ++i) {
    const Rows rows = LevelRows(Stripe(i));
    const int64_t first = std::max<int64_t>(rows.first >> 6, counted + 1);
    const int64_t last = (rows.last - 1) >> 6;
    if (last >= first) {
      tileRows += last - first + 1;
      counted = last;
    }
  }
  const int64_t tilesAcross = (int64_t{plan_.levelWidth} + 63) >> 6;
  return painter_.ChannelCount() * tilesAcross * tileRows;
}

Status StripeRenderer::Render(Bitmap& output,
                              const std::function<void(int64_t, int64_t)>& progress) {
  return Render(
      [&](const Bitmap& rows, int32_t first, int32_t count) {
        output.GetCanvas().CopyRect({0, first, plan_.width, first + count}, rows,
                                    {0, 0, plan_.width, count});
      },
      progress);
}

Status StripeRenderer::Render(const StripeSink& sink,
                              const std::function<void(int64_t, int64_t)>& progress) {
  tilesDone_ = 0;
  tilesNeeded_ = TilesNeeded();
  const int32_t stripes = StripeCount();
  // The sink of the stripe before, running while this one renders.
  WorkerPool::Background writing;
  for (int32_t i = 0; i < stripes; ++i) {
    // 1. The level rows this stripe reads, rendered across the whole level width.
    const Rows out = Stripe(i);
    const Rows rows = LevelRows(out);
    const int32_t nextRow =
        i + 1 < stripes ? LevelRows(Stripe(i + 1)).first : std::numeric_limits<int32_t>::max();
    // Two stripes in turn, unless two would take more than their memory: one then, written
    // before the next is rendered into it.
    const bool alternate =
        2.0 * 4.0 * plan_.width * stripeRows_ <= static_cast<double>(stripeMemory_);
    Bitmap& stripe = stripes_[alternate ? i % 2 : 0];
    if (!alternate)
      writing.Finish();
    stripe.SetSize(plan_.width, out.last - out.first);
    const Status code = RenderBand(rows, nextRow, bandIsStripe_ ? stripe : band_, progress);
    if (code != Status::Done) {
      writing.Finish();
      return code;
    }
    // 2. The stripe's rows from the band.
    if (!bandIsStripe_)
      MakeStripe(rows, out, stripe);
    // 3. What the bands still to come will not read.
    if (i + 1 < stripes)
      ReleaseAbove(nextRow);
    // 4. Out, once the stripe before is.
    writing.Finish();
    if (pool_ != nullptr)
      writing =
          pool_->Begin([&sink, &stripe, out] { sink(stripe, out.first, out.last - out.first); });
    else
      sink(stripe, out.first, out.last - out.first);
  }
  writing.Finish();
  ReleaseAbove(std::numeric_limits<int32_t>::max());
  return Status::Done;
}

void StripeRenderer::MakeStripe(const Rows& rows, const Rows& out, Bitmap& stripe) {
  // The band stands in for the level picture (its row 0 is level row rows.first), and the
  // stripe bitmap for the output (its row 0 is output row out.first): the copy and the
  // resampler place every row as in the whole output, and the bitmap's edges keep only the
  // stripe's rows.
  const TRect source = {0, -rows.first, plan_.levelWidth, plan_.levelHeight - rows.first};
  const TRect dest = {0, -out.first, plan_.width, plan_.height - out.first};
  if (plan_.copy) {
    stripe.GetCanvas().CopyRect(dest, band_, source);
    return;
  }
  // Ranges of at least 32 rows: each range resamples the band rows its taps read, so a range
  // shares a few with its neighbours.
  const int32_t count = out.last - out.first;
  const int64_t slots = pool_ != nullptr ? pool_->Slots() : 1;
  const int64_t parts = slots > 1 ? std::clamp<int64_t>(count / 32, 1, 2 * slots) : 1;
  if (parts == 1) {
    resampler_.ResizeRows(band_, source, stripe, dest, out.first, out.last);
    return;
  }
  while (slotResamplers_.size() < static_cast<std::size_t>(slots)) {
    auto resampler = std::make_unique<CBiCubic4CB>();
    resampler->Setup(plan_.levelWidth, plan_.levelHeight, plan_.width, plan_.height);
    resampler->resampleFourthByte = resampler_.resampleFourthByte;
    slotResamplers_.push_back(std::move(resampler));
  }
  const BitmapPixels pixels = stripe.Pixels();
  const int64_t rowsPerPart = (count + parts - 1) / parts;
  pool_->Run(parts, [&](int64_t part, int slot) {
    const auto first = static_cast<int32_t>(out.first + part * rowsPerPart);
    const auto last = static_cast<int32_t>(std::min<int64_t>(first + rowsPerPart, out.last));
    slotResamplers_[static_cast<std::size_t>(slot)]->ResizeRows(band_, source, pixels, dest, first,
                                                                last);
  });
}

int64_t StripeRenderer::LevelTiles() const {
  int64_t count = 0;
  for (int c = 0; c < painter_.ChannelCount(); ++c)
    count += painter_.ShownLayer(c, plan_.level).TileCount();
  return count;
}

Status StripeRenderer::RenderBand(const Rows& rows, int32_t nextRow, Bitmap& target,
                                  const std::function<void(int64_t, int64_t)>& progress) {
  target.SetSize(plan_.levelWidth, rows.last - rows.first);
  // Part by part from left to right; once a part could not be drawn from the pool's tiles,
  // the rest of the band is drawn on this thread.
  bool onPool = pool_ != nullptr;
  for (int64_t from = 0; from < plan_.levelWidth; from += passColumns_) {
    const auto left = static_cast<int32_t>(from);
    const auto right = static_cast<int32_t>(std::min<int64_t>(from + passColumns_, plan_.levelWidth));
    onPool = onPool && RenderPassOnPool(rows, left, right, target, progress);
    if (!onPool) {
      const Status code = RenderPassHere(rows, left, right, target, progress);
      if (code != Status::Done)
        return code;
    }
    if (right < plan_.levelWidth)
      ReleaseBefore(nextRow, right);
  }
  return Status::Done;
}

bool StripeRenderer::RenderPassOnPool(const Rows& rows, int32_t left, int32_t right,
                                      Bitmap& target,
                                      const std::function<void(int64_t, int64_t)>& progress) {
  const int64_t before = LevelTiles();
  if (painter_.Prefetch(plan_.level, left, rows.first, right, rows.last, *pool_) != Status::Done)
    return false;  // RenderPassHere reports what fails
  tilesDone_ += LevelTiles() - before;
  if (progress)
    progress(tilesDone_, tilesNeeded_);
  // A tile can go missing after all only with a tile memory cap below one pass's tiles.
  return painter_.ComposeLevel(plan_.level, left, rows.first, right, rows.last, target, left, 0,
                               *pool_) == Status::Done;
}

Status StripeRenderer::RenderPassHere(const Rows& rows, int32_t left, int32_t right,
                                      Bitmap& target,
                                      const std::function<void(int64_t, int64_t)>& progress) {
  const int32_t height = rows.last - rows.first;
  for (int32_t from = left; from < right; from += kChunkWidth) {
    const int32_t to = std::min(from + kChunkWidth, right);
    // The painter stops after its tile budget with Unfinished; every call goes on where the
    // last one stopped.
    for (;;) {
      const int64_t before = LevelTiles();
      const Status code = painter_.RenderLevel(plan_.level, from, rows.first, to, rows.last, chunk_);
      tilesDone_ += LevelTiles() - before;
      if (progress)
        progress(tilesDone_, tilesNeeded_);
      if (code == Status::Done)
        break;
      if (code != Status::Unfinished)
        return code;
    }
    target.GetCanvas().CopyRect({from, 0, to, height}, chunk_, {0, 0, to - from, height});
  }
  return Status::Done;
}

void StripeRenderer::ReleaseAbove(int32_t row) {
  ReleaseBefore(row, std::numeric_limits<int32_t>::max());
}

void StripeRenderer::ReleaseBefore(int32_t row, int32_t column) {
  // Level rows above `row` at the chosen level; an SR tile of tile row t reads its parent
  // from row 32t - SRMargin on, which gives the limit one level down, and so on to level 0
  // (the back-projected Best layer's wider SRBackProjectedMargin gives the same tile row).
  // Columns follow the same steps. An NR tile reads the source from 64t - NRMargin on, one
  // tile before its own; the first 2x level reads the source itself while the noise reduction
  // is off, from no farther up than level 0 does.
  const bool wholeRows = column == std::numeric_limits<int32_t>::max();
  int64_t tileRow = row >> 6;
  int64_t tileColumn = column >> 6;
  const auto release = [&](VirtualMegaCanvas& canvas) {
    if (wholeRows)
      canvas.ReleaseTilesAbove(static_cast<int32_t>(tileRow));
    else
      canvas.ReleaseTilesBefore(static_cast<int32_t>(tileRow), static_cast<int32_t>(tileColumn));
  };
  for (int32_t k = plan_.level; k >= 0; --k) {
    for (int c = 0; c < painter_.ChannelCount(); ++c)
      release(painter_.ShownLayer(c, k));
    if (k > 0) {
      tileRow = (tileRow * 32 - SRMargin) >> 6;
      tileColumn = (tileColumn * 32 - SRMargin) >> 6;
    }
  }
  // A source tile is only the conversion of its pixels, so behind the pass it goes whatever
  // rows the bands below read: for a wide picture, keeping a tile row of the source across
  // the whole width for the next band would cost more than converting it again.
  if (!wholeRows) {
    tileRow = std::numeric_limits<int32_t>::max();
  } else {
    tileRow = (tileRow * 64 - NRMargin) >> 6;
    // The picture's own pixels above those tiles, when they are kept in a store.
    painter_.ForgetSourceRowsAbove(static_cast<int32_t>(
        std::clamp<int64_t>(tileRow * 64, 0, std::numeric_limits<int32_t>::max())));
  }
  tileColumn = (tileColumn * 64 - NRMargin) >> 6;
  for (int c = 0; c < painter_.ChannelCount(); ++c)
    release(c == C_SRImagePainter::kAlphaChannel ? *painter_.alphaCanvas
                                                 : *painter_.sourceCanvases[c]);
}
