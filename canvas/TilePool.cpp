#include "canvas/TilePool.h"

#include <algorithm>

#include "canvas/VirtualMegaCanvas.h"

void TilePool::SetCap(int64_t capBytes) {
  cap_ = capBytes;
  Trim();
}

void TilePool::Append(PooledTile* tile) {
  tile->older = newest_;
  tile->newer = nullptr;
  if (newest_ != nullptr)
    newest_->newer = tile;
  else
    oldest_ = tile;
  newest_ = tile;
}

void TilePool::Unlink(PooledTile* tile) {
  (tile->older != nullptr ? tile->older->newer : oldest_) = tile->newer;
  (tile->newer != nullptr ? tile->newer->older : newest_) = tile->older;
  tile->older = tile->newer = nullptr;
}

void TilePool::Add(PooledTile* tile) {
  tile->pooled = true;
  tile->pass = pass_;
  Append(tile);
  ++tiles_;
  bytes_ += VirtualMegaCanvas::kTileBytes;
  peakBytes_ = std::max(peakBytes_, bytes_);
  Trim();
}

void TilePool::Touch(PooledTile* tile) {
  tile->pass = pass_;
  if (tile != newest_) {
    Unlink(tile);
    Append(tile);
  }
}

void TilePool::Remove(PooledTile* tile) {
  Unlink(tile);
  tile->pooled = false;
  --tiles_;
  bytes_ -= VirtualMegaCanvas::kTileBytes;
}

void TilePool::Trim() {
  // The list runs from least to most recently touched, so once its oldest tile belongs to the
  // pass in progress, every tile does.
  while (bytes_ > cap_ && oldest_ != nullptr && oldest_->pass != pass_) {
    PooledTile* victim = oldest_;
    ++evicted_;
    victim->owner->EvictTile(victim);
  }
}
