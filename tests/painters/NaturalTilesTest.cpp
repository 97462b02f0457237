// The optimised kernels against their straightforward references on tiles of a real photo,
// with every dictionary the project ships, at every instruction-set level of this processor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Simd.h"
#include "imaging/BitmapPlanes.h"
#include "imaging/DenoiseTV.h"
#include "platform/PictureFile.h"
#include "sr/SuperResolution.h"

namespace {

// 40 x 40 tiles (the size the SR layers upscale) spread over the photo, from all three planes.
std::vector<Array2D<int>> PhotoTiles(int32_t size) {
  const Bitmap photo = LoadPicture(ZV_SOURCE_DIR "/data/photo-1mp.jpg");
  Array2D<int> planes[3];
  BitmapToPlanes(photo, planes[0], planes[1], planes[2]);
  std::vector<Array2D<int>> tiles;
  // The steps of 170 and 230 sample the photo sparsely, and the loop conditions keep each tile
  // wholly inside its plane.
  for (const Array2D<int>& plane : planes)
    for (int32_t ty = 0; ty + size <= plane.height; ty += 170)
      for (int32_t tx = 0; tx + size <= plane.width; tx += 230) {
        Array2D<int> tile;
        tile.SetSize(size, size);
        tile.Fill(0);
        // The negative offset brings plane sample (tx, ty) to the tile's corner.
        tile.Blit(plane, -tx, -ty);
        tiles.push_back(std::move(tile));
      }
  return tiles;
}

const simd::Level kLevels[] = {simd::Level::Portable, simd::Level::Avx2, simd::Level::Avx512};

TEST(NaturalTiles, UpscaleMatchesTheReferenceWithEveryShippedDictionary) {
  const std::vector<Array2D<int>> tiles = PhotoTiles(40);
  // Without tiles the comparison loops would pass without checking anything.
  ASSERT_GT(tiles.size(), 30u);
  int dictionaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZV_SOURCE_DIR "/data")) {
    if (entry.path().extension() != ".dic")
      continue;
    ++dictionaries;
    CSuperResolution sr;
    ASSERT_EQ(sr.LoadDictionary(entry.path().string()), Status::Done);
    for (simd::Level level : kLevels) {
      // A level this processor lacks is skipped, as running its instructions would fault.
      if (!simd::Supported(level))
        continue;
      // The engine is reused with its dictionary loaded; only the instruction-set level changes
      // between rounds.
      sr.level = level;
      for (std::size_t t = 0; t < tiles.size(); ++t) {
        Array2D<int> whole, kept, reference;
        sr.Upscale2x(tiles[t], whole);
        // With a margin of 8 only the inner samples are promised, so of the 80 x 80 result just 8
        // to 71 is compared both ways.
        sr.Upscale2x(tiles[t], kept, 8);
        sr.Upscale2xReference(tiles[t], reference);
        for (int y = 0; y < 80; ++y)
          for (int x = 0; x < 80; ++x) {
            ASSERT_EQ(whole.rows[y][x], reference.rows[y][x])
                << entry.path().filename() << " " << simd::Name(level) << " tile " << t;
            if (x >= 8 && x < 72 && y >= 8 && y < 72) {
              ASSERT_EQ(kept.rows[y][x], reference.rows[y][x]);
            }
          }
      }
    }
  }
  // Guards against a data folder with no dictionaries, where the loop body would never run.
  EXPECT_GE(dictionaries, 2);
}

TEST(NaturalTiles, NoiseReductionMatchesTheReference) {
  for (const Array2D<int>& tile : PhotoTiles(74)) {
    for (int32_t strength : {2, 8}) {
      TVParams a, b;
      // Separate parameter objects keep anything one kernel might store in them from reaching the
      // other.
      a.strength = b.strength = strength;
      Array2D<int> reference;
      // Computed once per tile and strength, then shared by all levels.
      DenoiseTVReference(b, tile, reference);
      for (simd::Level level : kLevels) {
        if (!simd::Supported(level))
          continue;
        Array2D<int> fast;
        DenoiseTV(a, tile, fast, level);
        // Exact equality over the whole buffer, with no tolerance for rounding; it relies on the
        // samples lying contiguously in data.
        ASSERT_EQ(0, std::memcmp(fast.data, reference.data, fast.ElementCount() * sizeof(int)))
            << simd::Name(level) << " strength " << strength;
      }
    }
  }
}

}  // namespace
