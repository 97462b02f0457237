#include "canvas/VirtualMegaCanvas.h"

#include "canvas/TilePool.h"
#include "core/WorkerPool.h"

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Tile coordinates run from -2^25 to 2^25 - 1: 26 bits split 8 + 6 + 6 + 6.
constexpr int64_t kTileLimit = int64_t{1} << 25;

// The tiles [first, end) that a run of `size` samples starting at `pos` touches. Computed in
// 64 bits so that a run reaching past the end of the plane cannot overflow; such a run stops
// at the plane's last tile instead of wrapping onto tiles at the far negative end.
struct TileRun {
  int64_t first;
  int64_t end;
};

TileRun TilesCovering(int32_t pos, int32_t size) {
  const int64_t first = int64_t{pos} >> VirtualMegaCanvas::kTileShift;
  const int64_t end =
      (int64_t{pos} + size + VirtualMegaCanvas::kTileSize - 1) >> VirtualMegaCanvas::kTileShift;
  return {first, std::min(end, kTileLimit)};
}

int32_t RegionIndex(int32_t t) {
  return (t >> 18) & 255;
}
int32_t CityIndex(int32_t t) {
  return (t >> 12) & 63;
}
int32_t TownIndex(int32_t t) {
  return (t >> 6) & 63;
}
int32_t StreetIndex(int32_t t) {
  return t & 63;
}

// A square grid of null pointers.
template <typename Grid>
Grid* NewGrid(int32_t size) {
  auto grid = std::make_unique<Grid>();
  grid->SetSize(size, size);
  grid->Fill(nullptr);
  return grid.release();
}

// Origin of a tile: exact in 32 bits for every tile coordinate of the plane.
int32_t Origin(int64_t t) {
  return static_cast<int32_t>(t * VirtualMegaCanvas::kTileSize);
}

}  // namespace

VirtualMegaCanvas::~VirtualMegaCanvas() {
  Clear();
}

Status VirtualMegaCanvas::ComputeTile(Array2D<int>& tile, int32_t /*x*/, int32_t /*y*/) {
  tile.Fill(0);
  return Status::Done;
}

TileRequest VirtualMegaCanvas::BelowArea(int32_t /*x*/, int32_t /*y*/) const {
  return {};
}

Status VirtualMegaCanvas::ComputeTileFromPresent(Array2D<int>& tile, int32_t /*x*/, int32_t /*y*/,
                                                 Workspace* /*work*/) const {
  tile.Fill(0);
  return Status::Done;
}

VirtualMegaCanvas::Image* VirtualMegaCanvas::NewTile() {
  bool zeroed = false;
  Image* tile = NewUnclearedTile(zeroed);
  if (!zeroed)
    tile->Fill(0);
  return tile;
}

VirtualMegaCanvas::Image* VirtualMegaCanvas::NewUnclearedTile(bool& zeroed) {
  // Samples from the pool's arena, or from the canvas's own when it is in no pool.
  TileArena& arena = pool != nullptr ? pool->Arena() : ownArena;
  auto tile = std::make_unique<Image>();
  tile->block = arena.Take(zeroed);
  tile->arena = &arena;
  tile->UseStorage(tile->block, tile->rowTable, kTileSize, kTileSize);
  ++tileCount;
  return tile.release();
}

void VirtualMegaCanvas::FreeTile(Image* tile) {
  if (tile == nullptr)
    return;
  if (tile->pooled)
    pool->Remove(tile);
  if (tile->arena != nullptr)
    tile->arena->Give(tile->block);
  delete tile;
  --tileCount;
}

void VirtualMegaCanvas::EvictTile(Image* tile) {
  TileSlot(tile->tx, tile->ty) = nullptr;
  FreeTile(tile);
}

void VirtualMegaCanvas::SetPool(TilePool* newPool) {
  if (newPool == pool)
    return;
  // Move every tile held from the old pool to the new one.
  std::vector<Image*> held;
  ForEachTile([&](Image* tile) { held.push_back(tile); });
  for (Image* tile : held)
    if (tile->pooled)
      pool->Remove(tile);
  // Samples held in the old pool's arena move to the new one's (or the canvas's own): the old
  // pool may go once the canvas has left it.
  TileArena* oldArena = pool != nullptr ? &pool->Arena() : nullptr;
  TileArena& newArena = newPool != nullptr ? newPool->Arena() : ownArena;
  for (Image* tile : held) {
    if (tile->arena != oldArena || oldArena == nullptr)
      continue;
    bool zeroed = false;
    int* block = newArena.Take(zeroed);
    std::copy_n(tile->block, TileArena::kBlockSamples, block);
    oldArena->Give(tile->block);
    tile->block = block;
    tile->arena = &newArena;
    tile->UseStorage(block, tile->rowTable, kTileSize, kTileSize);
  }
  pool = newPool;
  if (pool != nullptr)
    for (Image* tile : held)
      pool->Add(tile);
}

VirtualMegaCanvas::Image*& VirtualMegaCanvas::TileSlot(int32_t tx, int32_t ty) {
  if (root == nullptr)
    root = NewGrid<Region>(kRegionSize);
  City*& city = root->rows[RegionIndex(ty)][RegionIndex(tx)];
  if (city == nullptr)
    city = NewGrid<City>(kGridSize);
  Town*& town = city->rows[CityIndex(ty)][CityIndex(tx)];
  if (town == nullptr)
    town = NewGrid<Town>(kGridSize);
  Street*& street = town->rows[TownIndex(ty)][TownIndex(tx)];
  if (street == nullptr)
    street = NewGrid<Street>(kGridSize);
  return street->rows[StreetIndex(ty)][StreetIndex(tx)];
}

const VirtualMegaCanvas::Image* VirtualMegaCanvas::FindTile(int32_t tx, int32_t ty) const {
  if (root == nullptr)
    return nullptr;
  const City* city = root->rows[RegionIndex(ty)][RegionIndex(tx)];
  if (city == nullptr)
    return nullptr;
  const Town* town = city->rows[CityIndex(ty)][CityIndex(tx)];
  if (town == nullptr)
    return nullptr;
  const Street* street = town->rows[TownIndex(ty)][TownIndex(tx)];
  if (street == nullptr)
    return nullptr;
  return street->rows[StreetIndex(ty)][StreetIndex(tx)];
}

void VirtualMegaCanvas::Store(const Array2D<int>& plane, int32_t x, int32_t y) {
  missCount = 0;
  const TileRun across = TilesCovering(x, plane.width);
  const TileRun down = TilesCovering(y, plane.height);
  for (int64_t ty = down.first; ty < down.end; ++ty) {
    for (int64_t tx = across.first; tx < across.end; ++tx) {
      Image*& slot = TileSlot(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      if (slot == nullptr) {
        // The tile is kept whatever ComputeTile says: the stored samples are what matters.
        // Stored samples cannot be computed again, so these tiles never join a pool.
        slot = NewTile();
        slot->owner = this;
        slot->tx = static_cast<int32_t>(tx);
        slot->ty = static_cast<int32_t>(ty);
        ComputeTile(*slot, Origin(tx), Origin(ty));
      } else if (slot->pooled) {
        pool->Remove(slot);
      }
      slot->Blit(plane, static_cast<int32_t>(x - tx * kTileSize),
                 static_cast<int32_t>(y - ty * kTileSize));
    }
  }
}

void VirtualMegaCanvas::StoreWithBorder(const Array2D<int>& plane, int32_t x, int32_t y,
                                        int32_t border, WorkerPool* workers) {
  VirtualMegaCanvas* const self = this;
  StoreRowsWithBorder(
      std::span(&self, 1), plane.width, plane.height, x, y, border,
      [&plane](int32_t row, int32_t column, int32_t count, int* const* out) {
        std::copy_n(plane.rows[row] + column, count, out[0]);
      },
      workers);
}

void VirtualMegaCanvas::StoreRowsWithBorder(std::span<VirtualMegaCanvas* const> canvases,
                                            int32_t width, int32_t height, int32_t x, int32_t y,
                                            int32_t border, const PlaneRows& rows,
                                            WorkerPool* workers) {
  const std::size_t planes = canvases.size();
  if (planes > kMostPlanes)
    throw std::invalid_argument("StoreRowsWithBorder: too many planes");
  for (VirtualMegaCanvas* canvas : canvases)
    canvas->missCount = 0;
  if (width <= 0 || height <= 0 || planes == 0)
    return;
  // The bordered plane's extent, in 64 bits so that it cannot overflow at the plane's edges.
  const int64_t left = int64_t{x} - border;
  const int64_t top = int64_t{y} - border;
  const int64_t right = int64_t{x} + width + border;
  const int64_t bottom = int64_t{y} + height + border;
  const auto clampTo32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  const TileRun across = TilesCovering(clampTo32(left), clampTo32(right - left));
  const TileRun down = TilesCovering(clampTo32(top), clampTo32(bottom - top));
  // The tiles, made here on the calling thread (the tree and the arena are for one thread),
  // plane after plane for each grid position; a new tile whose block is not known to be zero
  // is cleared with its writing, on the threads. Stored samples cannot be computed again, so
  // these tiles never join a pool.
  std::vector<std::pair<Image*, bool>> tiles;  // with whether to clear it first
  tiles.reserve(static_cast<std::size_t>((across.end - across.first) * (down.end - down.first)) *
                planes);
  for (int64_t ty = down.first; ty < down.end; ++ty) {
    for (int64_t tx = across.first; tx < across.end; ++tx) {
      for (VirtualMegaCanvas* canvas : canvases) {
        Image*& slot = canvas->TileSlot(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
        bool zeroed = true;
        if (slot == nullptr) {
          slot = canvas->NewUnclearedTile(zeroed);
          slot->owner = canvas;
          slot->tx = static_cast<int32_t>(tx);
          slot->ty = static_cast<int32_t>(ty);
        } else if (slot->pooled) {
          canvas->pool->Remove(slot);
        }
        tiles.emplace_back(slot, !zeroed);
      }
    }
  }
  // Each grid position's rows from the planes' rows, the edge rows repeated above and below and
  // the edge columns left and right.
  const auto write = [&](int64_t position, int) {
    const auto first = static_cast<std::size_t>(position) * planes;
    for (std::size_t p = 0; p < planes; ++p)
      if (tiles[first + p].second)
        tiles[first + p].first->Fill(0);
    const Image& corner = *tiles[first].first;
    const int64_t tileLeft = int64_t{corner.tx} * kTileSize;
    const int64_t tileTop = int64_t{corner.ty} * kTileSize;
    // The tile's columns [from, to) that the bordered plane covers, in tile coordinates, and
    // the plane's own columns [inFrom, inTo) among them.
    const int64_t from = std::max<int64_t>(left - tileLeft, 0);
    const int64_t to = std::min<int64_t>(right - tileLeft, kTileSize);
    const int64_t inFrom = std::clamp<int64_t>(int64_t{x} - tileLeft, from, to);
    const int64_t inTo = std::clamp<int64_t>(int64_t{x} + width - tileLeft, inFrom, to);
    // A tile wholly beside the plane repeats the one edge column it lies next to.
    const int32_t edgeColumn = int64_t{x} - tileLeft >= to ? 0 : width - 1;
    const int64_t rowFrom = std::max<int64_t>(top - tileTop, 0);
    const int64_t rowTo = std::min<int64_t>(bottom - tileTop, kTileSize);
    int* out[kMostPlanes];
    int edge[kMostPlanes];
    int* edgeOut[kMostPlanes];
    for (std::size_t p = 0; p < planes; ++p)
      edgeOut[p] = &edge[p];
    for (int64_t r = rowFrom; r < rowTo; ++r) {
      const auto row = static_cast<int32_t>(std::clamp<int64_t>(tileTop + r - y, 0, height - 1));
      for (std::size_t p = 0; p < planes; ++p)
        out[p] = tiles[first + p].first->rows[r] + inFrom;
      if (inFrom < inTo) {
        rows(row, static_cast<int32_t>(tileLeft + inFrom - x), static_cast<int32_t>(inTo - inFrom),
             out);
      } else {
        rows(row, edgeColumn, 1, edgeOut);
      }
      for (std::size_t p = 0; p < planes; ++p) {
        int* tileRow = tiles[first + p].first->rows[r];
        const int leftValue = inFrom < inTo ? tileRow[inFrom] : edge[p];
        const int rightValue = inFrom < inTo ? tileRow[inTo - 1] : edge[p];
        std::fill(tileRow + from, tileRow + inFrom, leftValue);
        std::fill(tileRow + inTo, tileRow + to, rightValue);
      }
    }
  };
  const auto positions = static_cast<int64_t>(tiles.size() / planes);
  if (workers != nullptr)
    workers->Run(positions, write);
  else
    for (int64_t i = 0; i < positions; ++i)
      write(i, 0);
}

Status VirtualMegaCanvas::Fetch(Array2D<int>& plane, int32_t x, int32_t y) {
  missCount = 0;
  const TileRun across = TilesCovering(x, plane.width);
  const TileRun down = TilesCovering(y, plane.height);
  for (int64_t ty = down.first; ty < down.end; ++ty) {
    for (int64_t tx = across.first; tx < across.end; ++tx) {
      Image*& slot = TileSlot(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      if (slot == nullptr) {
        if (++missCount > budget)
          return Status::Unfinished;
        // Owned here until ComputeTile has succeeded, so a failure (or an exception) drops it.
        auto dropTile = [this](Image* tile) { FreeTile(tile); };
        std::unique_ptr<Image, decltype(dropTile)> tile(NewTile(), dropTile);
        const Status code = ComputeTile(*tile, Origin(tx), Origin(ty));
        if (code != Status::Done)
          return code;
        Adopt(tile.release(), static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      } else if (slot->pooled) {
        pool->Touch(slot);
      }
      plane.Blit(*slot, static_cast<int32_t>(tx * kTileSize - x),
                 static_cast<int32_t>(ty * kTileSize - y));
    }
  }
  return Status::Done;
}

void VirtualMegaCanvas::Adopt(Image* tile, int32_t tx, int32_t ty) {
  Image*& slot = TileSlot(tx, ty);
  if (slot != nullptr) {  // made meanwhile by another request: the same samples
    FreeTile(tile);
    return;
  }
  slot = tile;
  tile->owner = this;
  tile->tx = tx;
  tile->ty = ty;
  // Joining the pool may evict older tiles, never this pass's (this one included).
  if (pool != nullptr)
    pool->Add(tile);
}

Status VirtualMegaCanvas::ReadPresent(Array2D<int>& plane, int32_t x, int32_t y) const {
  const TileRun across = TilesCovering(x, plane.width);
  const TileRun down = TilesCovering(y, plane.height);
  for (int64_t ty = down.first; ty < down.end; ++ty) {
    for (int64_t tx = across.first; tx < across.end; ++tx) {
      const Image* tile = FindTile(static_cast<int32_t>(tx), static_cast<int32_t>(ty));
      if (tile == nullptr)
        return Status::Unfinished;
      plane.Blit(*tile, static_cast<int32_t>(tx * kTileSize - x),
                 static_cast<int32_t>(ty * kTileSize - y));
    }
  }
  return Status::Done;
}

namespace {

// Grows request `into` (empty when its size is 0) to cover `more` as well, in 64 bits.
void Cover(TileRequest& into, const TileRequest& more) {
  if (more.width <= 0 || more.height <= 0)
    return;
  if (into.width <= 0 || into.height <= 0) {
    into = more;
    return;
  }
  const int64_t left = std::min(into.x, more.x);
  const int64_t top = std::min(into.y, more.y);
  const int64_t right = std::max(int64_t{into.x} + into.width, int64_t{more.x} + more.width);
  const int64_t bottom = std::max(int64_t{into.y} + into.height, int64_t{more.y} + more.height);
  into.x = static_cast<int32_t>(left);
  into.y = static_cast<int32_t>(top);
  into.width = static_cast<int32_t>(std::min<int64_t>(right - left, INT32_MAX));
  into.height = static_cast<int32_t>(std::min<int64_t>(bottom - top, INT32_MAX));
}

// The request of list for canvas, added when there is none yet.
TileRequest& RequestFor(std::vector<TileRequest>& list, VirtualMegaCanvas* canvas) {
  for (TileRequest& request : list)
    if (request.canvas == canvas)
      return request;
  list.push_back({canvas, 0, 0, 0, 0});
  return list.back();
}

}  // namespace

Status VirtualMegaCanvas::FillConcurrently(std::span<const TileRequest> requests, WorkerPool& pool,
                                           const std::atomic<bool>* cancel,
                                           TileProgress* progress) {
  // One request per canvas, so that no tile is listed twice.
  std::vector<TileRequest> merged;
  for (const TileRequest& request : requests)
    if (request.canvas != nullptr)
      Cover(RequestFor(merged, request.canvas), request);
  std::erase_if(merged, [](const TileRequest& r) { return r.width <= 0 || r.height <= 0; });
  return FillDistinct(merged, pool, cancel, progress);
}

Status VirtualMegaCanvas::FillDistinct(std::span<const TileRequest> requests, WorkerPool& pool,
                                       const std::atomic<bool>* cancel, TileProgress* progress) {
  struct Missing {
    VirtualMegaCanvas* canvas;
    int32_t tx;
    int32_t ty;
  };
  std::vector<Missing> missing;
  std::vector<TileRequest> below;
  for (const TileRequest& request : requests) {
    VirtualMegaCanvas& canvas = *request.canvas;
    // The tiles there already belong to this pass from now on: computing the others must not
    // evict them.
    canvas.Touch(request.x, request.y, request.width, request.height);
    const TileRun across = TilesCovering(request.x, request.width);
    const TileRun down = TilesCovering(request.y, request.height);
    for (int64_t ty = down.first; ty < down.end; ++ty) {
      for (int64_t tx = across.first; tx < across.end; ++tx) {
        if (canvas.FindTile(static_cast<int32_t>(tx), static_cast<int32_t>(ty)) != nullptr)
          continue;
        missing.push_back({&canvas, static_cast<int32_t>(tx), static_cast<int32_t>(ty)});
        const TileRequest area = canvas.BelowArea(Origin(tx), Origin(ty));
        if (area.canvas != nullptr)
          Cover(RequestFor(below, area.canvas), area);
      }
    }
  }
  if (missing.empty())
    return Status::Done;
  if (progress != nullptr)
    progress->needed += static_cast<int64_t>(missing.size());
  // The levels below first, all canvases of a level together.
  if (!below.empty()) {
    const Status code = FillDistinct(below, pool, cancel, progress);
    if (code != Status::Done)
      return code;
  }

  // Each slot keeps one workspace per canvas for the whole fill.
  struct Slot {
    std::vector<std::pair<const VirtualMegaCanvas*, std::unique_ptr<Workspace>>> spaces;
    Workspace* For(const VirtualMegaCanvas& canvas) {
      for (auto& [owner, space] : spaces)
        if (owner == &canvas)
          return space.get();
      spaces.emplace_back(&canvas, canvas.NewWorkspace());
      return spaces.back().second.get();
    }
  };
  std::vector<Slot> slots(static_cast<std::size_t>(pool.Slots()));

  // In chunks, so that the tiles in flight stay few however large the request.
  constexpr std::size_t kChunk = 256;
  std::vector<Image*> tiles;
  std::vector<char> zeroed;  // per tile: its samples are known to be 0 already
  std::vector<Status> results;
  for (std::size_t first = 0; first < missing.size(); first += kChunk) {
    const std::span<const Missing> chunk =
        std::span(missing).subspan(first, std::min(kChunk, missing.size() - first));
    tiles.clear();
    zeroed.clear();
    for (const Missing& m : chunk) {
      bool clear = false;
      tiles.push_back(m.canvas->NewUnclearedTile(clear));
      zeroed.push_back(clear ? 1 : 0);
    }
    results.assign(chunk.size(), Status::Unfinished);
    try {
      pool.Run(static_cast<int64_t>(chunk.size()), [&](int64_t i, int slot) {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed))
          return;
        const auto k = static_cast<std::size_t>(i);
        // The clearing of recycled blocks on the threads too, where the canvas needs it.
        const Missing& m = chunk[k];
        if (zeroed[k] == 0 && !m.canvas->ComputesEverySample())
          tiles[k]->Fill(0);
        results[k] =
            m.canvas->ComputeTileFromPresent(*tiles[k], Origin(m.tx), Origin(m.ty),
                                             slots[static_cast<std::size_t>(slot)].For(*m.canvas));
      });
    } catch (...) {
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i].canvas->FreeTile(tiles[i]);
      throw;
    }
    Status result = Status::Done;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      if (results[i] == Status::Done) {
        chunk[i].canvas->Adopt(tiles[i], chunk[i].tx, chunk[i].ty);
        if (progress != nullptr)
          ++progress->made;
      } else {
        chunk[i].canvas->FreeTile(tiles[i]);
        if (result == Status::Done)
          result = results[i];
      }
    }
    if (result != Status::Done)
      return result;
  }
  return Status::Done;
}

template <typename Grid>
void VirtualMegaCanvas::FreeGrid(Grid* grid) {
  for (auto* child : std::span(grid->data, grid->ElementCount())) {
    if constexpr (std::is_same_v<Grid, Street>)
      FreeTile(child);
    else if (child != nullptr)
      FreeGrid(child);
  }
  delete grid;
}

namespace {

// Calls f(tile) for every tile below grid.
template <typename Grid, typename F>
void VisitTiles(const Grid& grid, F& f) {
  for (auto* child : std::span(grid.data, grid.ElementCount())) {
    if (child == nullptr)
      continue;
    if constexpr (std::is_same_v<Grid, VirtualMegaCanvas::Street>)
      f(child);
    else
      VisitTiles(*child, f);
  }
}

}  // namespace

template <typename F>
void VirtualMegaCanvas::ForEachTile(F f) {
  if (root != nullptr)
    VisitTiles(*root, f);
}

void VirtualMegaCanvas::Touch(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (pool == nullptr)
    return;
  const TileRun across = TilesCovering(x, width);
  const TileRun down = TilesCovering(y, height);
  for (int64_t ty = down.first; ty < down.end; ++ty)
    for (int64_t tx = across.first; tx < across.end; ++tx) {
      Image* tile =
          const_cast<Image*>(FindTile(static_cast<int32_t>(tx), static_cast<int32_t>(ty)));
      if (tile != nullptr && tile->pooled)
        pool->Touch(tile);
    }
}

void VirtualMegaCanvas::Clear() {
  if (root != nullptr)
    FreeGrid(std::exchange(root, nullptr));
  // An empty canvas hands its slabs back; a pool's arena stays for the pool's other canvases.
  ownArena.ReleaseAll();
}

namespace {

// The first tile row under index i of a grid, given the first row under the grid and the
// number of rows each index spans. The Region's upper half holds the negative rows.
int64_t RegionRow(int32_t i) {
  return int64_t{i < VirtualMegaCanvas::kRegionSize / 2 ? i : i - VirtualMegaCanvas::kRegionSize}
         << 18;
}

template <typename Grid>
bool AllNull(const Grid& grid) {
  const auto span = std::span(grid.data, grid.ElementCount());
  return std::all_of(span.begin(), span.end(), [](const auto* p) { return p == nullptr; });
}

}  // namespace

template <typename Grid>
bool VirtualMegaCanvas::ReleaseRows(Grid& grid, int64_t firstRow, int shift, int64_t limit) {
  for (int32_t r = 0; r < grid.height; ++r) {
    const int64_t rowStart = firstRow + (int64_t{r} << shift);
    if (rowStart >= limit)
      break;
    for (auto*& child : std::span(grid.rows[r], grid.width)) {
      if (child == nullptr)
        continue;
      if constexpr (std::is_same_v<Grid, Street>) {
        FreeTile(std::exchange(child, nullptr));
      } else if (rowStart + (int64_t{1} << shift) <= limit) {
        FreeGrid(std::exchange(child, nullptr));
      } else if (ReleaseRows(*child, rowStart, shift - 6, limit)) {
        delete std::exchange(child, nullptr);
      }
    }
  }
  return AllNull(grid);
}

void VirtualMegaCanvas::ReleaseTilesAbove(int32_t tileRow) {
  if (root == nullptr)
    return;
  const int64_t limit = tileRow;
  // Region rows do not follow tile rows in order (negative rows sit in the upper half), so
  // each is placed by RegionRow; below them the rows of a grid follow each other.
  for (int32_t ry = 0; ry < kRegionSize; ++ry) {
    const int64_t cityRow = RegionRow(ry);
    if (cityRow >= limit)
      continue;
    for (City*& city : std::span(root->rows[ry], kRegionSize)) {
      if (city == nullptr)
        continue;
      if (cityRow + (int64_t{1} << 18) <= limit)
        FreeGrid(std::exchange(city, nullptr));
      else if (ReleaseRows(*city, cityRow, 12, limit))
        delete std::exchange(city, nullptr);
    }
  }
}

template <typename Grid>
bool VirtualMegaCanvas::ReleaseCorner(Grid& grid, int64_t firstRow, int64_t firstColumn, int shift,
                                      int64_t rowLimit, int64_t columnLimit) {
  const int64_t span = int64_t{1} << shift;
  for (int32_t r = 0; r < grid.height; ++r) {
    const int64_t rowStart = firstRow + (int64_t{r} << shift);
    if (rowStart >= rowLimit)
      break;
    for (int32_t c = 0; c < grid.width; ++c) {
      const int64_t columnStart = firstColumn + (int64_t{c} << shift);
      if (columnStart >= columnLimit)
        break;
      auto*& child = grid.rows[r][c];
      if (child == nullptr)
        continue;
      if constexpr (std::is_same_v<Grid, Street>) {
        FreeTile(std::exchange(child, nullptr));
      } else if (rowStart + span <= rowLimit && columnStart + span <= columnLimit) {
        FreeGrid(std::exchange(child, nullptr));
      } else if (ReleaseCorner(*child, rowStart, columnStart, shift - 6, rowLimit, columnLimit)) {
        delete std::exchange(child, nullptr);
      }
    }
  }
  return AllNull(grid);
}

void VirtualMegaCanvas::ReleaseTilesBefore(int32_t tileRow, int32_t tileColumn) {
  if (root == nullptr)
    return;
  // As in ReleaseTilesAbove, each Region row and column is placed by RegionRow; below them
  // the rows and columns of a grid follow each other. Grids left empty go too, so that a
  // wide picture walked from left to right keeps no empty grids behind it.
  for (int32_t ry = 0; ry < kRegionSize; ++ry) {
    const int64_t cityRow = RegionRow(ry);
    if (cityRow >= tileRow)
      continue;
    for (int32_t rx = 0; rx < kRegionSize; ++rx) {
      const int64_t cityColumn = RegionRow(rx);
      City*& city = root->rows[ry][rx];
      if (city == nullptr || cityColumn >= tileColumn)
        continue;
      if (cityRow + (int64_t{1} << 18) <= tileRow && cityColumn + (int64_t{1} << 18) <= tileColumn)
        FreeGrid(std::exchange(city, nullptr));
      else if (ReleaseCorner(*city, cityRow, cityColumn, 12, tileRow, tileColumn))
        delete std::exchange(city, nullptr);
    }
  }
}
