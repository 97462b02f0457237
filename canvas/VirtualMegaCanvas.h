// VirtualMegaCanvas: a sparse integer canvas over the whole signed 32-bit coordinate plane,
// stored as 64x64 tiles that exist only where something has written or asked for them.
//
// A tile that is asked for and not yet present is produced by ComputeTile: the base class
// fills it with 0; the layers compute it from another canvas. One Fetch computes at most
// `budget` new tiles and then stops with Status::Unfinished, so a caller can show what is ready and
// come back for the rest; tiles computed so far stay, and the next call continues where this one
// stopped.
//
// Tiles hang from a five-level tree of fixed-size grids (Region 256x256, City, Town and
// Street 64x64, then the tile), so finding a tile is four indexed steps with no hashing. The
// tile of sample (x, y) is (x >> 6, y >> 6) with arithmetic shifts, and a tile coordinate t
// splits into the indices (t >> 18) & 255, (t >> 12) & 63, (t >> 6) & 63 and t & 63: the masks
// take the low 26 bits of the two's-complement value, so negative coordinates need no special
// case. Grids are indexed by the y part first.
//
// Results are Status codes: Done; Unfinished, call again; any other value is a ComputeTile
// failure, passed on unchanged. A ComputeTile must never read or write its own canvas.
//
// Store, Fetch and the other members are for one thread at a time. Tiles can also be computed
// on several threads at once (FillConcurrently): each layer then computes a tile from tiles
// already present below it (ComputeTileFromPresent), which reads the canvases and writes only
// the new tile, and the new tiles enter the tree afterwards on the calling thread. Both ways
// give the same samples.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "canvas/TilePool.h"
#include "core/Array2D.h"
#include "core/Status.h"

class WorkerPool;
// How far a FillConcurrently has come, readable from any thread while it runs: the missing tiles
// it found on every level, and how many of them are computed. All levels are counted before the
// first tile is computed, so made / needed only grows.
struct TileProgress {
  std::atomic<int64_t> needed{0};
  std::atomic<int64_t> made{0};
};

class VirtualMegaCanvas;

// A rectangle of a canvas whose tiles are wanted.
struct TileRequest {
  VirtualMegaCanvas* canvas = nullptr;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class VirtualMegaCanvas : private TileOwner {
 public:
  using Image = PooledTile;        // one 64x64 tile of samples
  using Street = Array2D<Image*>;  // 64x64 tiles, or null
  using Town = Array2D<Street*>;   // 64x64 streets, or null
  using City = Array2D<Town*>;     // 64x64 towns, or null
  using Region = Array2D<City*>;   // 256x256 cities, or null: the root of the tree

  static constexpr int32_t kTileSize = 64;
  static constexpr int32_t kTileShift = 6;
  static constexpr int32_t kRegionSize = 256;
  static constexpr int32_t kGridSize = 64;
  static constexpr int32_t kDefaultBudget = 16;

  VirtualMegaCanvas() = default;
  // Frees every tile and grid. Derived canvases do not touch the canvases they read from.
  virtual ~VirtualMegaCanvas();

  VirtualMegaCanvas(const VirtualMegaCanvas&) = delete;
  VirtualMegaCanvas& operator=(const VirtualMegaCanvas&) = delete;

  // Writes the samples of the canvas area [x, x + 64) x [y, y + 64) into `tile`, a 64x64
  // plane already filled with 0; (x, y) is the tile's origin, both multiples of 64 and possibly
  // negative. Returns Done, or another code when the tile could not be made. The base canvas
  // leaves the zeros.
  virtual Status ComputeTile(Array2D<int>& tile, int32_t x, int32_t y);

  // What one thread needs to compute this canvas's tiles with ComputeTileFromPresent.
  class Workspace {
   public:
    virtual ~Workspace() = default;
  };
  // A new workspace (null when the canvas needs none). Safe from any thread.
  virtual std::unique_ptr<Workspace> NewWorkspace() const { return nullptr; }

  // The rectangle of the canvas below that the tile at (x, y) is computed from; a request
  // without canvas for canvases computed from nothing.
  virtual TileRequest BelowArea(int32_t x, int32_t y) const;

  // ComputeTile's samples, computed from the tiles present in the canvas below only
  // (ReadPresent): Unfinished when one it needs is missing. Changes nothing but tile and work,
  // so that threads may compute different tiles at once while no one changes the canvases.
  // The base canvas leaves the zeros.
  virtual Status ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                        Workspace* work) const;
  // Whether ComputeTileFromPresent writes all the tile's samples whenever it returns Done, so
  // that the block of a recycled tile need not be cleared for it first (a fill of 16 KiB per
  // tile). The base canvas, which leaves zeros, says no.
  virtual bool ComputesEverySample() const { return false; }

  // Makes every tile of the requested rectangles present, computing the missing ones on the
  // pool's threads: first, level by level, the missing tiles of the canvases below that they
  // read, then their own. Samples are those Fetch would compute, for any number of threads.
  // The tiles of the request join the pass in progress of their pools. Returns Done;
  // Unfinished when *cancel became true on the way (the tiles finished so far stay); or the
  // code of a failed tile. Only the calling thread may use the canvases meanwhile. With
  // progress, counts there the missing tiles found and those computed (see TileProgress).
  static Status FillConcurrently(std::span<const TileRequest> requests, WorkerPool& pool,
                                 const std::atomic<bool>* cancel = nullptr,
                                 TileProgress* progress = nullptr);

  // Reads like Fetch, but only tiles already present, changing nothing: Unfinished at the
  // first missing tile (the plane is then partly written). Safe from several threads while
  // no one changes the canvas.
  Status ReadPresent(Array2D<int>& plane, int32_t x, int32_t y) const;

  // Writes `plane` so that its element (0, 0) falls on canvas position (x, y). A missing tile
  // is first made by ComputeTile (result ignored, no budget); samples of a tile that the plane
  // does not cover keep their values.
  void Store(const Array2D<int>& plane, int32_t x, int32_t y);

  // Stores plane with a border of `border` samples on every side that repeat its edge samples,
  // so that its element (0, 0) falls on canvas position (x, y): what Store of PadEdges(plane,
  // border, border, border, border) at (x - border, y - border) writes, without the padded
  // copy. Tiles it makes are new tiles of zeros (what the base canvas computes; for canvases
  // that hold stored samples, such as a picture's source). With a pool, the tiles are written
  // on its threads; the canvas must not be used elsewhere meanwhile.
  void StoreWithBorder(const Array2D<int>& plane, int32_t x, int32_t y, int32_t border,
                       WorkerPool* pool = nullptr);

  // Where StoreRowsWithBorder takes its samples from: writes samples [column, column + count)
  // of row `row` of plane p into out[p] (count samples each). Called from the pool's threads.
  using PlaneRows =
      std::function<void(int32_t row, int32_t column, int32_t count, int* const* out)>;
  static constexpr std::size_t kMostPlanes = 4;

  // StoreWithBorder of width x height planes, plane p into canvases[p], their samples asked of
  // `rows` a tile row at a time instead of read from planes in memory: a picture's channels are
  // converted straight into their tiles, with no whole plane in between. At most kMostPlanes.
  static void StoreRowsWithBorder(std::span<VirtualMegaCanvas* const> canvases, int32_t width,
                                  int32_t height, int32_t x, int32_t y, int32_t border,
                                  const PlaneRows& rows, WorkerPool* pool = nullptr);

  // Reads the canvas rectangle of the plane's size at (x, y) into `plane`: element (i, j)
  // receives canvas sample (x + i, y + j). The plane keeps its size and is not cleared.
  // Returns Done when all was read; Unfinished at the (budget + 1)-th missing tile, with the tiles
  // before it (row by row) copied and the rest of the plane unchanged; or the code of a failed
  // ComputeTile, whose tile is then not kept.
  Status Fetch(Array2D<int>& plane, int32_t x, int32_t y);

  // Frees every tile and grid; the canvas is empty again. budget and missCount stay.
  void Clear();

  // Frees the tiles of every tile row above tileRow (ty < tileRow, in signed order) and the
  // grids that this leaves empty; freed tiles leave the canvas's pool too. The other tiles
  // stay as they are. A later Fetch computes freed tiles again. For owners that walk down a picture
  // and will not come back: the batch upscaler keeps its memory bounded this way.
  void ReleaseTilesAbove(int32_t tileRow);

  // Frees the tiles that lie both above tileRow and left of tileColumn (ty < tileRow and
  // tx < tileColumn, in signed order); they leave the canvas's pool too, and a later Fetch
  // computes them again, and grids left empty go. For owners that walk a band of the picture
  // from left to right: what neither the rest of the band nor the bands below will read can
  // go before the band ends.
  void ReleaseTilesBefore(int32_t tileRow, int32_t tileColumn);

  // The tile (tx, ty) when present, else null. Creates nothing.
  const Image* FindTile(int32_t tx, int32_t ty) const;

  // Number of tiles the canvas holds.
  int64_t TileCount() const { return tileCount; }

  // Marks the present tiles of the rectangle as used by the pass in progress of the canvas's
  // pool, so that no eviction takes them before the pass ends. Computes nothing.
  void Touch(int32_t x, int32_t y, int32_t width, int32_t height);

  // Joins the memory cap of pool (null: no cap). Only for canvases whose tiles can be computed
  // again; tiles already held join too. The pool must outlive the canvas or a later SetPool.
  void SetPool(TilePool* pool);
  TilePool* Pool() const { return pool; }
  // Memory a tile takes in a pool.
  static constexpr int64_t kTileBytes = TilePool::kTileBytes;
  static_assert(kTileSize == TilePool::kTileSize);

  Region* root = nullptr;  // top grid of the tile tree; null while the canvas is empty; owned
  int32_t budget = kDefaultBudget;  // the most missing tiles one Fetch may compute
  int32_t missCount = 0;  // missing tiles met by the running Store or Fetch, the refused one too

 private:
  // The slot of tile (tx, ty) in its Street, creating the grids on the way down.
  Image*& TileSlot(int32_t tx, int32_t ty);

  // Every tile is made and freed here, so that tile memory can be accounted in one place.
  Image* NewTile();
  // NewTile without the clearing: zeroed tells whether the samples are all 0 already.
  Image* NewUnclearedTile(bool& zeroed);
  // Puts tile, computed for (tx, ty), into its empty slot, and into the pool when there is one.
  void Adopt(Image* tile, int32_t tx, int32_t ty);
  // FillConcurrently for requests whose canvases are all different.
  static Status FillDistinct(std::span<const TileRequest> requests, WorkerPool& pool,
                             const std::atomic<bool>* cancel, TileProgress* progress);
  void FreeTile(Image* tile);
  // Frees a grid with everything below it.
  template <typename Grid>
  void FreeGrid(Grid* grid);
  // Frees the tiles in the rows of grid above tile row limit, where grid row r starts at tile
  // row firstRow + (r << shift). Children wholly above the limit go at once; one that straddles
  // it is walked and goes if left empty. Returns whether grid is empty afterwards.
  template <typename Grid>
  bool ReleaseRows(Grid& grid, int64_t firstRow, int shift, int64_t limit);
  // ReleaseRows for the tiles above row limit rowLimit and left of column limit columnLimit,
  // grid column c starting at tile column firstColumn + (c << shift).
  template <typename Grid>
  bool ReleaseCorner(Grid& grid, int64_t firstRow, int64_t firstColumn, int shift, int64_t rowLimit,
                     int64_t columnLimit);
  // Calls f(tile) for every tile held.
  template <typename F>
  void ForEachTile(F f);
  // Called by the pool: frees the tile and empties its slot.
  void EvictTile(PooledTile* tile) override;
  TilePool* pool = nullptr;  // memory cap shared with other canvases; not owned

  int64_t tileCount = 0;  // tiles made by NewTile and not yet freed
  // Samples of the tiles made while the canvas is in no pool. Declared last: it goes after the
  // destructor has freed every tile.
  TileArena ownArena;
};
