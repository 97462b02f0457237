// StripeRenderer: the whole picture at an output size, rendered in stripes of output rows with
// exactly the pixels of one Draw of the whole picture, in bounded memory.
//
// The viewer's save draws the whole picture once: Draw(0, 0, width, height) onto a bitmap of
// the output size. Draw picks pyramid level k from the horizontal ratio, renders the level
// picture, and then either copies it (when the output is as wide as the level picture; rows
// are then stretched by nearest neighbour if the heights differ) or resamples it with the
// display resampler. Calling Draw on parts of the output would not give the same pixels: the
// level, the rounding of the render rectangle and the resampler's tap positions all depend on
// the request. So this class follows the whole-picture Draw step by step:
//
//   1. The plan (PlanUpscale): the level, the level picture (0, 0)-(levelWidth, levelHeight)
//      that Draw's source rectangle covers, and copy or resample.
//   2. For each stripe of output rows, the band of level rows that the copy or the
//      resampler's vertical taps read for those rows, nothing more.
//   3. The band, full level width, in parts of kPassColumns level columns from left to right,
//      each its own pass of the tile pool, so that a pass holds only the tiles it reads however
//      wide the picture. With a worker pool, a part's tiles of every level are computed on the
//      pool's threads (Prefetch) and the part is drawn from them on the threads too, in parts
//      of whole tiles (ComposeLevel): RenderLevel's pixels. Without one, from the painter's
//      RenderLevel in chunks of tile columns, so that each call stays within the layers' tile
//      budgets. After each part, the tiles of every level and of the source that neither the
//      rest of the band nor the bands below will read are released: a thin picture costs
//      about one part's tiles, not its whole width.
//   4. The stripe's rows from the band: the stretching copy, or the resampler's ResizeRows
//      with tables built once for the whole sizes, so the arithmetic is the resampler's own;
//      with a pool, ranges of rows on its threads, each with a resampler of its own set up
//      alike. Where the copy changes nothing (the output is the level picture) the band is
//      drawn straight into the stripe.
//   5. Tiles of every level and of the source that lie above what the next band needs are
//      released, so the painter holds about one band of tiles per level however large the
//      output is.
//   6. The stripe goes to the sink. With a pool, on a pool thread while the next stripe
//      renders (WorkerPool::Begin, no thread beyond the pool's), into one of two stripe bitmaps
//      taken in turn, and the sink of a stripe ends before the next one starts: stripes reach
//      the sink in order, one at a time. For outputs so wide that two stripes would exceed
//      kStripeBytes, stripes are fewer rows, and one bitmap is written before the next stripe.
//
// Every level pixel depends only on its position (tiles are computed from the levels below,
// whatever else exists), so rendering band by band gives the pixels of the whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Status.h"
#include "imaging/BiCubic4CB.h"
#include "platform/Bitmap.h"

class C_SRImagePainter;
class WorkerPool;

// The output size of the viewer's save: truncate(length x scale + 0.5), halves rounded up.
int64_t ScaledLength(int32_t length, double scale);

// How one Draw of the whole picture onto width x height renders it.
struct UpscalePlan {
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  int32_t width = 0;  // output
  int32_t height = 0;
  int32_t level = 0;       // pyramid level: the picture magnified 2^level times
  int32_t levelWidth = 0;  // the picture at the level: pictureWidth x 2^level
  int32_t levelHeight = 0;
  bool copy = false;  // output as wide as the level picture: rows copied, not resampled
};

// The plan of Draw((0, 0, pictureWidth, pictureHeight), (0, 0, width, height)) with levels up
// to maxLevel. Sizes must be positive. Throws std::length_error when the level picture's
// size does not fit 32 bits.
UpscalePlan PlanUpscale(int32_t pictureWidth, int32_t pictureHeight, int32_t width, int32_t height,
                        int32_t maxLevel);

class StripeRenderer {
 public:
  // Level columns rendered per RenderLevel call: ten tiles, the layers' budget.
  static constexpr int32_t kChunkWidth = 640;
  // Level columns of one pass over a band: 128 tiles, so that a pass of an ordinary picture
  // has tiles enough for every thread, and that of a picture of a million columns stays small.
  static constexpr int32_t kPassColumns = 8192;
  static_assert(kPassColumns % 64 == 0);
  // The most memory the stripes of output rows may take together, as far as a stripe of one
  // tile row of the level allows (beyond it, one stripe is held instead of two in turn).
  static constexpr int64_t kStripeBytes = int64_t{256} << 20;
  // Level rows a stripe is aimed at (two tile rows) unless SetStripeRows says otherwise.
  static constexpr int32_t kBandRows = 128;

  // painter holds the picture; plan comes from PlanUpscale for its size. With a pool, tiles,
  // bands and stripes are made on its threads and the sink runs beside them; the pixels are
  // the same either way.
  StripeRenderer(C_SRImagePainter& painter, const UpscalePlan& plan, WorkerPool* pool = nullptr);

  // Output rows per stripe (at least 1).
  void SetStripeRows(int32_t rows);
  // Level columns per pass over a band (kPassColumns unless set), rounded up to whole tiles.
  void SetPassColumns(int32_t columns);
  // The memory two stripes may take, beyond which one is held (kStripeBytes unless set).
  void SetStripeMemory(int64_t bytes) { stripeMemory_ = bytes; }
  int32_t StripeRows() const { return stripeRows_; }

  // Tiles of the chosen level that the output needs, all channels together, and those
  // computed so far by Render.
  int64_t TilesNeeded() const;
  int64_t TilesDone() const { return tilesDone_; }

  // Receives each stripe once it is complete, top to bottom: output rows [first, first +
  // count) in rows 0 to count - 1 of `rows`, a bitmap as wide as the output. With a pool it
  // runs on a pool thread or on the caller's, one stripe at a time, while the next renders.
  using StripeSink = std::function<void(const Bitmap& rows, int32_t first, int32_t count)>;

  // Renders the whole output stripe by stripe into sink. progress is called after every step
  // with TilesDone and TilesNeeded. Returns Done, or the code of a RenderLevel that failed
  // (the sink then had only the stripes before it).
  Status Render(const StripeSink& sink,
                const std::function<void(int64_t done, int64_t needed)>& progress);
  // The same into output, which must be plan.width x plan.height.
  Status Render(Bitmap& output, const std::function<void(int64_t done, int64_t needed)>& progress);

 private:
  struct Rows {
    int32_t first = 0;
    int32_t last = 0;
  };
  // Output rows [first, last) of stripe i.
  Rows Stripe(int32_t i) const;
  int32_t StripeCount() const;
  // The level rows that output rows [first, last) read.
  Rows LevelRows(const Rows& output) const;
  // Level rows [first, last), full width, into target (sized to them); the bands after it read
  // level rows from nextRow on.
  Status RenderBand(const Rows& rows, int32_t nextRow, Bitmap& target,
                    const std::function<void(int64_t done, int64_t needed)>& progress);
  // The tiles of level columns [left, right) of rows into target, computed on the pool's
  // threads: false when one went missing before it was drawn (a cap below a pass's tiles).
  bool RenderPassOnPool(const Rows& rows, int32_t left, int32_t right, Bitmap& target,
                        const std::function<void(int64_t done, int64_t needed)>& progress);
  // The same on the calling thread, within the layers' budgets: Done or a failure's code.
  Status RenderPassHere(const Rows& rows, int32_t left, int32_t right, Bitmap& target,
                        const std::function<void(int64_t done, int64_t needed)>& progress);
  // Tiles of the chosen level's canvases, all channels together.
  int64_t LevelTiles() const;
  // Output rows `out` into stripe from band_, which holds level rows `rows`.
  void MakeStripe(const Rows& rows, const Rows& out, Bitmap& stripe);
  // Frees the tiles of every level, and of the source, that no band from level row `row` on
  // will read.
  void ReleaseAbove(int32_t row);
  // Frees besides the tiles of those rows that lie left of what the band's columns from
  // level column `column` on read.
  void ReleaseBefore(int32_t row, int32_t column);

  C_SRImagePainter& painter_;
  UpscalePlan plan_;
  WorkerPool* pool_;  // not owned; null: tiles computed on the calling thread
  int32_t stripeRows_ = 1;
  int32_t passColumns_ = kPassColumns;
  int64_t stripeMemory_ = kStripeBytes;
  int64_t tilesNeeded_ = 0;  // TilesNeeded, for the progress reports of the running Render
  int64_t tilesDone_ = 0;
  // The band is the stripe: the plain copy of a level picture as high as the output.
  bool bandIsStripe_ = false;
  CBiCubic4CB resampler_;  // tables for the whole sizes, applied stripe by stripe
  // With a pool, one resampler per slot, set up as resampler_.
  std::vector<std::unique_ptr<CBiCubic4CB>> slotResamplers_;
  Bitmap band_;        // level rows of the current stripe, full level width
  Bitmap chunk_;       // one RenderLevel result
  Bitmap stripes_[2];  // output rows of the current stripe and of the one being written
};
