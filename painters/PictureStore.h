// PictureStore: the pixels of a picture too large to hold whole, kept in tiles of 64 x 64
// pixels, three bytes a pixel, and decoded from its file only as they are read.
//
// The file is read through PictureRows, a band of 64 rows at a time, top to bottom: a read of a
// tile below the rows decoded so far decodes on down to it. The tiles in memory are capped;
// beyond the cap the least recently read tiles leave memory, and then, as the store keeps them:
//  - Spill: the tile is written to a temporary file (once: a picture's pixels never change) and
//    read back from there when asked for again, so nothing is decoded twice. For the viewer,
//    which reads anywhere in any order.
//  - Drop: the tile is freed, and a later read of it decodes the file again from its top. For
//    the batch tool, which reads the picture once from top to bottom and says which rows it is
//    done with (ForgetRowsAbove): those tiles go at once, and the tiles it still needs are the
//    recent ones the cap keeps.
// Either way a read gives the pixels the file holds, exactly as a Bitmap of the whole picture
// would (B, G, R, 0xFF): only pictures without transparency are kept here.
//
// Every member is safe from any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureRows.h"

class PictureStore {
 public:
  enum class Keeping { Spill, Drop };
  // Opens the picture's rows from the top, each time it is called (Drop decodes again this
  // way). Throws PlatformError when the file cannot be opened.
  using Opener = std::function<std::unique_ptr<PictureRows>()>;

  static constexpr int32_t kTileSide = 64;
  static constexpr int32_t kBytesPerPixel = 3;
  static constexpr int64_t kTileBytes = int64_t{kTileSide} * kTileSide * kBytesPerPixel;

  // The picture that open gives (opened here once, for its size); at most capBytes of tiles in
  // memory; a spilling store writes its temporary file into spillFolder (empty: $TMPDIR, else
  // /tmp). Throws PlatformError as open does.
  PictureStore(Opener open, Keeping keeping, int64_t capBytes, std::string spillFolder = {});
  ~PictureStore();
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // The pixels of [x, x + width) x [y, y + height), which must lie inside the picture, into
  // out (row j at out + j * stride, 4 bytes a pixel). Throws PlatformError when the file cannot
  // be read again or the temporary file cannot be written or read (the disk full).
  void Copy(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* out,
            std::ptrdiff_t stride);

  // Rows above `row` will not be read again: their tiles leave memory now (a dropping store
  // lets them go, a spilling one writes them out first). A read of them afterwards still gives
  // their pixels.
  void ForgetRowsAbove(int32_t row);

  // Frees every tile in memory (a dropping store decodes them again when they are read; a
  // spilling one writes them out first).
  void LetGo();

  // Decodes bands until at least `rows` rows (or all) have been, keeping their tiles.
  void DecodeTo(int32_t rows);

  // The damage sentence of the decoder so far: final once every row has been decoded.
  std::string Damage() const;

  // Memory of the tiles held now and at most so far, bytes in the temporary file, and how
  // many times the file was decoded from its top again.
  int64_t Bytes() const;
  int64_t PeakBytes() const;
  int64_t SpilledBytes() const;
  int64_t Restarts() const;
  int64_t Cap() const { return cap_; }
  Keeping KeepsBy() const { return keeping_; }
  const std::string& SpillFolder() const { return spillFolder_; }

  // The temporary folder a spilling store writes to when none is given.
  static std::string DefaultSpillFolder();

 private:
  static constexpr int32_t kNone = -1;
  struct Slot {
    // Null while not in memory; a reader may hold the pixels a moment after they leave it.
    std::shared_ptr<const uint8_t[]> pixels;
    int32_t older = kNone;  // neighbours in the recency list, while in memory
    int32_t newer = kNone;
    bool spilled = false;  // its pixels are in the temporary file
  };

  // Every member below runs with mutex_ held.
  // Makes tile index present in memory, decoding or reading it back as needed.
  std::shared_ptr<const uint8_t[]> Tile(int64_t index);
  // Decodes the next band into its tiles (those not in memory yet); keepBand false drops it.
  void DecodeBand(bool keep);
  void Restart();
  void Link(int64_t index);
  void Unlink(int64_t index);
  void Free(int64_t index);
  // Leaves memory down to the cap, oldest first, keeping `keep`.
  void Trim(int64_t keep);
  void WriteSpill(int64_t index);
  void ReadSpill(int64_t index);
  int64_t TileIndex(int32_t tx, int32_t ty) const { return int64_t{ty} * tilesAcross_ + tx; }
  int32_t TileWidth(int32_t tx) const;
  int32_t TileHeight(int32_t ty) const;

  Opener open_;
  Keeping keeping_;
  int64_t cap_;
  std::string spillFolder_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t tilesAcross_ = 0;
  int32_t tilesDown_ = 0;

  mutable std::mutex mutex_;
  std::unique_ptr<PictureRows> rows_;
  int32_t bandsDecoded_ = 0;  // by rows_, from the top
  int32_t forgottenBands_ = 0;
  std::vector<uint8_t> band_;  // one band of decoded rows
  std::vector<Slot> slots_;
  int32_t oldest_ = kNone;
  int32_t newest_ = kNone;
  int64_t tiles_ = 0;
  int64_t peakTiles_ = 0;
  int64_t spilledTiles_ = 0;
  int64_t restarts_ = 0;
  std::string damage_;
  int spillFile_ = -1;
};

// The pixels of a store halved, as rows: each pixel the mean of a 2 x 2 block (rounded half
// up; an odd last row or column is its own pair), read from the store as they are asked for.
// What a store of a reduced picture decodes.
class HalvedRows : public PictureRows {
 public:
  explicit HalvedRows(std::shared_ptr<PictureStore> below);

 protected:
  void ReadRows(uint8_t* out, std::ptrdiff_t stride, int32_t count) override;

 private:
  std::shared_ptr<PictureStore> below_;
  std::vector<uint8_t> pair_;  // two rows of the picture below
};

// A picture kept in a store, with the smaller pictures the viewer draws when it shows it
// smaller than its own size: reduced[k] is the picture halved k + 1 times, each a store of its
// own read from the one above, down to `overview`, the first that is at most kOverviewSide on
// either side, held whole. All of them are made as the picture's store is read from the top
// (Follow), so that no pixel is decoded or read back twice for them.
struct StoredPicture {
  static constexpr int32_t kOverviewSide = 2048;

  std::shared_ptr<PictureStore> full;
  std::vector<std::shared_ptr<PictureStore>> reduced;
  Bitmap overview;
  int32_t overviewRows = 0;  // made so far

  // The reduced pictures of full, each with capBytes of tiles in memory, spilling where full
  // does; nothing made yet.
  StoredPicture(std::shared_ptr<PictureStore> picture, int64_t capBytes);
  // The memory of the reduced pictures' tiles at most, and of the overview.
  int64_t Cap() const;
  // How many times the overview is halved from the picture.
  int32_t OverviewLevel() const { return static_cast<int32_t>(reduced.size()) + 1; }
  // The store of the picture halved `halvings` times (1 to OverviewLevel()); null for the
  // overview, which is held whole.
  PictureStore* Halved(int32_t halvings) const {
    return halvings < OverviewLevel() ? reduced[static_cast<std::size_t>(halvings - 1)].get()
                                      : nullptr;
  }
  // Makes what the first `rows` rows of the picture give of each reduced picture and the
  // overview (once the picture's store has decoded them).
  void Follow(int32_t rows);

 private:
  std::unique_ptr<HalvedRows> overviewRows_;
};
