/*
 * Serves any rectangle of a picture too large for memory by cutting it into 64 x 64 tiles that are
 * decoded band by band when first read. Copy asks Tile for each tile it crosses; Tile finds it in
 * memory, reads it back from the spill file or decodes down to it, and Trim then evicts the least
 * recently read tiles over the cap. HalvedRows reads one store at half size, so stores chain:
 * StoredPicture builds such a chain and Follow advances it together with the full picture. A store
 * reading through HalvedRows holds its own mutex while it takes the larger store's, so locks are
 * taken towards the full picture.
 */
#include "painters/PictureStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/Files.h"
#include "platform/PlatformError.h"

namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

std::string PictureStore::DefaultSpillFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// The cap is raised to at least one tile (64 * 64 * 3 = 12288 bytes), so the tile being returned
// always fits. The rows opened here for the size stay open and serve the first decode.
PictureStore::PictureStore(Opener open, Keeping keeping, int64_t capBytes, std::string spillFolder)
    : open_(std::move(open)),
      keeping_(keeping),
      cap_(std::max<int64_t>(capBytes, kTileBytes)),
      spillFolder_(spillFolder.empty() ? DefaultSpillFolder() : std::move(spillFolder)) {
  rows_ = open_();
  width_ = rows_->Width();
  height_ = rows_->Height();
  tilesAcross_ = (width_ + kTileSide - 1) / kTileSide;
  tilesDown_ = (height_ + kTileSide - 1) / kTileSide;
  const int64_t tiles = int64_t{tilesAcross_} * tilesDown_;
  // The recency list stores tile indexes as int32_t, so a picture with more tiles than that type
  // can number is refused here; Link's casts depend on it.
  if (width_ <= 0 || height_ <= 0 || tiles > std::numeric_limits<int32_t>::max())
    throw PlatformError("The picture's size cannot be kept: " + std::to_string(width_) + " x " +
                        std::to_string(height_) + " pixels.");
  slots_.resize(static_cast<std::size_t>(tiles));
}

// The spill file has no name by now, so closing its only descriptor also gives its disk space
// back.
PictureStore::~PictureStore() {
  if (spillFile_ >= 0)
    close(spillFile_);
}

// Tiles in the last column are narrower and are packed by their own width: in a picture 100 pixels
// wide, tile 1 is min(64, 100 - 64) = 36 pixels, so its rows are 108 bytes apart. DecodeBand and
// Copy must both use this width.
int32_t PictureStore::TileWidth(int32_t tx) const {
  return std::min(kTileSide, width_ - tx * kTileSide);
}

int32_t PictureStore::TileHeight(int32_t ty) const {
  return std::min(kTileSide, height_ - ty * kTileSide);
}

void PictureStore::Copy(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
                        std::ptrdiff_t stride) {
  if (width <= 0 || height <= 0)
    return;
  // A tile's pixels never change once decoded: the lock is held only to find (or make) the
  // tile, and the copy runs beside other threads' reads.
  std::unique_lock lock(mutex_, std::defer_lock);
  // Bounds are clipped per tile: y = 60 and height = 10 visit bands 0 and 1, copying rows 60 to 63
  // and then 64 to 69.
  for (int32_t ty = y / kTileSide; ty <= (y + height - 1) / kTileSide; ++ty) {
    const int32_t rowFrom = std::max(y, ty * kTileSide);
    const int32_t rowTo = std::min(y + height, ty * kTileSide + kTileSide);
    for (int32_t tx = x / kTileSide; tx <= (x + width - 1) / kTileSide; ++tx) {
      const int32_t columnFrom = std::max(x, tx * kTileSide);
      const int32_t columnTo = std::min(x + width, tx * kTileSide + kTileSide);
      lock.lock();
      // The shared pointer keeps the pixels alive after the unlock, even if another thread evicts
      // the tile during the copy. If Tile throws, the unique_lock releases the mutex as it
      // unwinds.
      const std::shared_ptr<const uint8_t[]> held = Tile(TileIndex(tx, ty));
      lock.unlock();
      const uint8_t* tile = held.get();
      const int32_t tileWidth = TileWidth(tx);
      for (int32_t row = rowFrom; row < rowTo; ++row) {
        const uint8_t* in =
            tile + (int64_t{row - ty * kTileSide} * tileWidth + (columnFrom - tx * kTileSide)) * 3;
        uint8_t* to = out + (row - y) * stride + int64_t{columnFrom - x} * 4;
        for (int32_t column = columnFrom; column < columnTo; ++column, in += 3, to += 4) {
          to[0] = in[0];
          to[1] = in[1];
          to[2] = in[2];
          to[3] = 0xFF;
        }
      }
    }
  }
}

// The slot reference stays valid throughout, since slots_ is not resized after construction. A hit
// is unlinked and linked again, which makes it the newest tile and the last to be evicted.
std::shared_ptr<const uint8_t[]> PictureStore::Tile(int64_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  if (slot.pixels != nullptr) {
    Unlink(index);
    Link(index);
    return slot.pixels;
  }
  const auto ty = static_cast<int32_t>(index / tilesAcross_);
  if (slot.spilled) {
    ReadSpill(index);
  } else {
    // Below the bands decoded: decode on down to it. Above: Drop let it go (or it was
    // forgotten), so the file is decoded again from the top; the bands above this one pass by
    // without being kept.
    const bool again = ty < bandsDecoded_ || rows_ == nullptr;
    if (again)
      Restart();
    while (bandsDecoded_ <= ty) {
      // The wanted band is kept even if it was forgotten. On a first pass the bands on the way are
      // kept too, unless forgotten: with 3 bands decoded and ty = 10, bands 3 to 10 get tiles.
      // After a restart only band 10 does.
      DecodeBand(bandsDecoded_ == ty || (!again && bandsDecoded_ >= forgottenBands_));
      Trim(index);
    }
  }
  // The wanted tile is exempt from this trim; otherwise the next line could return null.
  Trim(index);
  return slot.pixels;
}

// Only the decoding position goes back to the top; the slots and forgottenBands_ stay. The size
// must match because the tile grid was laid out for the first one.
void PictureStore::Restart() {
  rows_.reset();
  rows_ = open_();
  if (rows_->Width() != width_ || rows_->Height() != height_)
    throw PlatformError("The picture changed while it was open: its file now holds " +
                        std::to_string(rows_->Width()) + " x " + std::to_string(rows_->Height()) +
                        " pixels.");
  bandsDecoded_ = 0;
  ++restarts_;
}

void PictureStore::DecodeBand(bool keep) {
  const int32_t ty = bandsDecoded_;
  const int32_t rows = TileHeight(ty);
  const std::ptrdiff_t stride = std::ptrdiff_t{4} * width_;
  // Always room for 64 full rows, though the last band may fill fewer: a height of 100 gives 36
  // rows in band 1.
  band_.resize(static_cast<std::size_t>(stride) * kTileSide);
  try {
    rows_->Read(band_.data(), stride, rows);
  } catch (...) {
    // Where the decoder stopped is unknown: the next read starts it again from the top.
    rows_.reset();
    bandsDecoded_ = 0;
    throw;
  }
  ++bandsDecoded_;
  damage_ = rows_->Damage();
  if (!keep)
    return;
  for (int32_t tx = 0; tx < tilesAcross_; ++tx) {
    const int64_t index = TileIndex(tx, ty);
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    // A tile already in memory is in the recency list, and linking it twice would break the list
    // and the count. A spilled one can be read back, so it needs no second copy here.
    if (slot.pixels != nullptr || slot.spilled)
      continue;
    const int32_t tileWidth = TileWidth(tx);
    std::shared_ptr<uint8_t[]> pixels(new uint8_t[static_cast<std::size_t>(kTileBytes)]);
    uint8_t* to = pixels.get();
    slot.pixels = pixels;
    for (int32_t row = 0; row < rows; ++row) {
      const uint8_t* in = band_.data() + row * stride + int64_t{tx} * kTileSide * 4;
      for (int32_t column = 0; column < tileWidth; ++column, in += 4, to += 3) {
        to[0] = in[0];
        to[1] = in[1];
        to[2] = in[2];
      }
    }
    Link(index);
    ++tiles_;
  }
  // Taken before the caller trims, so the peak can pass the cap by up to a band: a picture 10000
  // pixels wide adds 157 tiles, about 1.9 MB.
  peakTiles_ = std::max(peakTiles_, tiles_);
}

void PictureStore::LetGo() {
  const std::lock_guard lock(mutex_);
  while (oldest_ != kNone) {
    const int64_t index = oldest_;
    // Written before it is freed: if the write throws, the tile is still in memory and linked.
    if (keeping_ == Keeping::Spill && !slots_[static_cast<std::size_t>(index)].spilled)
      WriteSpill(index);
    Free(index);
  }
}

void PictureStore::DecodeTo(int32_t rows) {
  const std::lock_guard lock(mutex_);
  // Works in whole bands: rows = 130 decodes bands 0, 1 and 2, which is 192 rows if the picture
  // has them.
  while (bandsDecoded_ < tilesDown_ && int64_t{bandsDecoded_} * kTileSide < rows) {
    if (rows_ == nullptr)
      Restart();
    DecodeBand(bandsDecoded_ >= forgottenBands_);
    Trim(kNone);
  }
}

void PictureStore::ForgetRowsAbove(int32_t row) {
  const std::lock_guard lock(mutex_);
  // Rounded down, so the band holding `row` stays: row 200 gives 3, and bands 0 to 2 (rows 0 to
  // 191) go.
  const int32_t bands = std::clamp(row / kTileSide, 0, tilesDown_);
  // A spilling store keeps what it has: those tiles only leave memory.
  if (keeping_ == Keeping::Spill) {
    for (int32_t ty = 0; ty < bands; ++ty)
      for (int32_t tx = 0; tx < tilesAcross_; ++tx) {
        const int64_t index = TileIndex(tx, ty);
        if (slots_[static_cast<std::size_t>(index)].pixels == nullptr)
          continue;
        if (!slots_[static_cast<std::size_t>(index)].spilled)
          WriteSpill(index);
        Free(index);
      }
    return;
  }
  // Starts where the last call ended, so a walk down the picture does not go over the same bands
  // again.
  for (int32_t ty = forgottenBands_; ty < bands; ++ty) {
    for (int32_t tx = 0; tx < tilesAcross_; ++tx)
      Free(TileIndex(tx, ty));
  }
  forgottenBands_ = std::max(forgottenBands_, bands);
}

// Drops only the store's own reference; a reader still copying holds the memory a little longer. A
// tile not in memory is left alone, which lets ForgetRowsAbove call this for whole bands.
void PictureStore::Free(int64_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  if (slot.pixels == nullptr)
    return;
  Unlink(index);
  slot.pixels.reset();
  --tiles_;
}

void PictureStore::Trim(int64_t keep) {
  while (tiles_ * kTileBytes > cap_ && oldest_ != kNone) {
    int64_t index = oldest_;
    // The kept tile may be the oldest, so the next newer one goes instead. With a cap of 30000
    // bytes two tiles (24576) stay and a third (36864) starts eviction.
    if (index == keep) {
      index = slots_[static_cast<std::size_t>(index)].newer;
      if (index == kNone)
        return;
    }
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (keeping_ == Keeping::Spill && !slot.spilled)
      WriteSpill(index);
    Free(index);
  }
}

// Appends at the newest end. The tile must not be in the list already.
void PictureStore::Link(int64_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  slot.older = newest_;
  slot.newer = kNone;
  if (newest_ != kNone)
    slots_[static_cast<std::size_t>(newest_)].newer = static_cast<int32_t>(index);
  else
    oldest_ = static_cast<int32_t>(index);
  newest_ = static_cast<int32_t>(index);
}

void PictureStore::Unlink(int64_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  if (slot.older != kNone)
    slots_[static_cast<std::size_t>(slot.older)].newer = slot.newer;
  else
    oldest_ = slot.newer;
  if (slot.newer != kNone)
    slots_[static_cast<std::size_t>(slot.newer)].older = slot.older;
  else
    newest_ = slot.older;
  slot.older = slot.newer = kNone;
}

void PictureStore::WriteSpill(int64_t index) {
  if (spillFile_ < 0) {
    // Unnamed where the system allows it, so that nothing is left behind whatever ends the
    // program; otherwise named for a moment and removed at once.
    spillFile_ = open(spillFolder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that unnamed files are not supported here, so a named one is tried.
    // Others, such as a missing permission, go straight to the throw with errno intact.
    if (spillFile_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      std::string name = spillFolder_ + "/.zoomvane-pixels-XXXXXX";
      spillFile_ = mkostemp(name.data(), O_CLOEXEC);
      if (spillFile_ >= 0)
        unlink(name.c_str());
    }
    if (spillFile_ < 0)
      throw PlatformError("Cannot keep the picture's pixels in the temporary folder " +
                          Quoted(spillFolder_) + ": " + std::strerror(errno) + ".");
  }
  const uint8_t* pixels = slots_[static_cast<std::size_t>(index)].pixels.get();
  // Each tile has a fixed place, index * 12288 (tile 5 at 61440), so no table of offsets is needed
  // and ReadSpill can compute the same one.
  const ssize_t n = WriteFullyAt(spillFile_, pixels, static_cast<std::size_t>(kTileBytes),
                                 static_cast<uint64_t>(index * kTileBytes));
  if (n != kTileBytes) {
    const int error = n < 0 ? errno : ENOSPC;
    throw PlatformError(
        "Cannot keep the picture's pixels in the temporary folder " + Quoted(spillFolder_) + ": " +
        (error == ENOSPC ? std::string("the disk is full") : std::string(std::strerror(error))) +
        ".");
  }
  // Set only after a complete write, since from now on eviction frees the tile without writing it.
  slots_[static_cast<std::size_t>(index)].spilled = true;
  ++spilledTiles_;
}

void PictureStore::ReadSpill(int64_t index) {
  Slot& slot = slots_[static_cast<std::size_t>(index)];
  std::shared_ptr<uint8_t[]> pixels(new uint8_t[static_cast<std::size_t>(kTileBytes)]);
  const ssize_t n = ReadFullyAt(spillFile_, pixels.get(), static_cast<std::size_t>(kTileBytes),
                                static_cast<uint64_t>(index * kTileBytes));
  if (n != kTileBytes)
    throw PlatformError("Cannot read the picture's pixels back from the temporary folder " +
                        Quoted(spillFolder_) + ": " +
                        (n < 0 ? std::strerror(errno) : "the file is shorter than written") + ".");
  // The slot is filled only after a full read. It stays marked as spilled, so its next eviction
  // costs no write.
  slot.pixels = std::move(pixels);
  Link(index);
  ++tiles_;
  peakTiles_ = std::max(peakTiles_, tiles_);
}

std::string PictureStore::Damage() const {
  const std::lock_guard lock(mutex_);
  return damage_;
}

int64_t PictureStore::Bytes() const {
  const std::lock_guard lock(mutex_);
  return tiles_ * kTileBytes;
}

int64_t PictureStore::PeakBytes() const {
  const std::lock_guard lock(mutex_);
  return peakTiles_ * kTileBytes;
}

int64_t PictureStore::SpilledBytes() const {
  const std::lock_guard lock(mutex_);
  return spilledTiles_ * kTileBytes;
}

int64_t PictureStore::Restarts() const {
  const std::lock_guard lock(mutex_);
  return restarts_;
}

// Sizes round up, so 101 columns become 51. The base is built before below_ is moved into, so
// `below` is still valid when its size is read.
HalvedRows::HalvedRows(std::shared_ptr<PictureStore> below)
    : PictureRows((below->Width() + 1) / 2, (below->Height() + 1) / 2, "the halved picture"),
      below_(std::move(below)) {}

void HalvedRows::ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) {
  const int32_t width = below_->Width();
  const std::ptrdiff_t rowBytes = std::ptrdiff_t{4} * width;
  pair_.resize(static_cast<std::size_t>(2 * rowBytes));
  for (int32_t i = 0; i < count; ++i) {
    // Relies on RowsRead() not yet counting the rows of this call.
    const int32_t first = 2 * (RowsRead() + i);
    const int32_t rows = std::min(2, below_->Height() - first);
    below_->Copy(0, first, width, rows, pair_.data(), rowBytes);
    const uint8_t* upper = pair_.data();
    // A last row without a partner is averaged with itself, and so is a last column below. The + 2
    // rounds halves up: 10, 10, 11 and 11 sum to 42, and 44 / 4 = 11.
    const uint8_t* lower = rows == 2 ? upper + rowBytes : upper;
    uint8_t* to = out + i * stride;
    for (int32_t x = 0; x < Width(); ++x, to += 4) {
      const int32_t left = 8 * x;
      const int32_t right = 2 * x + 1 < width ? left + 4 : left;
      for (int b = 0; b < 3; ++b)
        to[b] = static_cast<uint8_t>(
            (upper[left + b] + upper[right + b] + lower[left + b] + lower[right + b] + 2) / 4);
      to[3] = 0xFF;
    }
  }
}

StoredPicture::StoredPicture(std::shared_ptr<PictureStore> picture, int64_t capBytes)
    : full(std::move(picture)) {
  const std::string spillFolder = full->SpillFolder();
  std::shared_ptr<PictureStore> above = full;
  // Both sides must fit: 10000 x 6000 gives stores of 5000 x 3000 and 2500 x 1500, then an
  // overview of 1250 x 750. Even a small picture is halved once.
  for (;;) {
    auto halved = std::make_unique<HalvedRows>(above);
    if (halved->Width() <= kOverviewSide && halved->Height() <= kOverviewSide) {
      overview.SetSize(halved->Width(), halved->Height());
      overviewRows_ = std::move(halved);
      break;
    }
    halved.reset();
    // The lambda copies `above` before the assignment replaces it, so each store owns the next
    // larger one and not itself.
    above = std::make_shared<PictureStore>([above] { return std::make_unique<HalvedRows>(above); },
                                           PictureStore::Keeping::Spill, capBytes, spillFolder);
    reduced.push_back(above);
  }
}

int64_t StoredPicture::Cap() const {
  int64_t cap = int64_t{4} * overview.Width() * overview.Height();
  for (const std::shared_ptr<PictureStore>& store : reduced)
    cap += store->Cap();
  return cap;
}

void StoredPicture::Follow(int32_t rows) {
  // Each picture's rows that the rows of the one above make whole: a row of the picture
  // below needs two above, the last one of an odd height one.
  int64_t ready = rows >= full->Height() ? full->Height() : rows;
  int32_t height = full->Height();
  for (const std::shared_ptr<PictureStore>& store : reduced) {
    // A finished picture finishes the next one, odd row included: height 5 gives 3 rows, where 5 /
    // 2 would give 2.
    ready = ready >= height ? store->Height() : ready / 2;
    height = store->Height();
    // DecodeTo rounds up to bands, so this may draw the larger store ahead: 100 rows here decode
    // 128, which need 256 above.
    store->DecodeTo(static_cast<int32_t>(ready));
  }
  ready = ready >= height ? overview.Height() : ready / 2;
  // The overview's rows are read strictly downwards, each once; a call with no new rows does
  // nothing.
  if (ready > overviewRows) {
    const BitmapPixels pixels = overview.Pixels();
    overviewRows_->Read(pixels.Row(overviewRows), pixels.stride,
                        static_cast<int32_t>(ready) - overviewRows);
  }
  overviewRows = std::max(overviewRows, static_cast<int32_t>(ready));
}
