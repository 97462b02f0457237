#include "canvas/TilePool.h"

#include <algorithm>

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
  peakBytes_ = std::max(peakBytes_, Bytes());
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
}

void TilePool::Trim() {
  // The list runs from least to most recently touched, so once its oldest tile belongs to the
  // pass in progress, every tile does.
  while (Bytes() > cap_ && oldest_ != nullptr && oldest_->pass != pass_) {
    PooledTile* victim = oldest_;
    ++evicted_;
    victim->owner->EvictTile(victim);
  }
}
