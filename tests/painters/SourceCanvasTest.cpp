// The source canvases convert a tile of pixels when asked for; their samples must be those of
// the converted planes stored with their replicated border, everywhere on the canvas, whether
// the pixels are held whole or kept in a store.
#include "painters/SourceCanvas.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "canvas/VirtualMegaCanvas.h"
#include "imaging/AlphaPixels.h"
#include "imaging/BitmapPlanes.h"
#include "tests/painters/BitmapRows.h"
#include "platform/Bitmap.h"

namespace {

constexpr int32_t kBorder = 5;

// The canvas rectangle from two tiles before the bordered picture to two tiles after it.
Array2D<int> Around(VirtualMegaCanvas& canvas, int32_t width, int32_t height) {
  Array2D<int> plane;
  plane.SetSize(width + 256, height + 256);
  canvas.budget = 1 << 30;
  EXPECT_EQ(canvas.Fetch(plane, -128, -128), Status::Done);
  return plane;
}

void ExpectSamePlanes(const Array2D<int>& want, const Array2D<int>& got) {
  int64_t differing = 0;
  for (int32_t y = 0; y < want.height; ++y)
    for (int32_t x = 0; x < want.width; ++x)
      differing += want.rows[y][x] != got.rows[y][x];
  EXPECT_EQ(differing, 0);
}

struct Size {
  int32_t width;
  int32_t height;
};

class SourceCanvasTest : public ::testing::TestWithParam<Size> {};

TEST_P(SourceCanvasTest, ColourAndAlphaAreTheStoredPlanesWithTheirBorder) {
  const auto [width, height] = GetParam();
  const Bitmap bitmap = Pattern(width, height);
  // The planes as they used to be stored: converted whole, written with their border.
  std::array<VirtualMegaCanvas, 3> stored;
  const std::array<VirtualMegaCanvas*, 3> targets = {&stored[0], &stored[1], &stored[2]};
  VirtualMegaCanvas::StoreRowsWithBorder(
      targets, width, height, 0, 0, kBorder,
      [&bitmap](int32_t row, int32_t column, int32_t count, int* const* out) {
        PixelsToPlaneRows(bitmap.ScanLine(row) + 4 * int64_t{column}, count, out[0], out[1],
                          out[2]);
      });
  const SourceCanvas::Channel channels[] = {SourceCanvas::Channel::Y, SourceCanvas::Channel::Cr,
                                            SourceCanvas::Channel::Cb};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    SourceCanvas source(SharedPixels(bitmap), channels[c], kBorder);
    ExpectSamePlanes(Around(stored[c], width, height), Around(source, width, height));
    // The same from a store, keeping two tiles in memory, whichever way it lets go of the rest.
    for (const auto keeping : {PictureStore::Keeping::Spill, PictureStore::Keeping::Drop}) {
      RowsLog log;
      SourceCanvas fromStore(StoreOf(bitmap, log, keeping, 2 * PictureStore::kTileBytes),
                             channels[c], kBorder);
      ExpectSamePlanes(Around(stored[c], width, height), Around(fromStore, width, height));
    }
  }

  AlphaPlane alpha;
  alpha.width = width;
  alpha.height = height;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      alpha.values.push_back(static_cast<uint8_t>(3 * x + 5 * y));
  Array2D<int> alphaSamples;
  AlphaToPlane(alpha, alphaSamples);
  VirtualMegaCanvas storedAlpha;
  storedAlpha.StoreWithBorder(alphaSamples, 0, 0, kBorder);
  SourceCanvas sourceAlpha(std::make_shared<const AlphaPlane>(alpha), kBorder);
  ExpectSamePlanes(Around(storedAlpha, width, height), Around(sourceAlpha, width, height));
}

// Thin pictures, pictures of one tile, of a tile and a sample, and one not aligned at all.
INSTANTIATE_TEST_SUITE_P(Sizes, SourceCanvasTest,
                         ::testing::Values(Size{1, 1}, Size{300, 1}, Size{1, 200}, Size{64, 64},
                                           Size{65, 3}, Size{123, 77}));

TEST(SourceCanvasHold, ThePixelsOutliveTheirBitmapAndItsChanges) {
  auto bitmap = std::make_unique<Bitmap>(Pattern(10, 10));
  SourceCanvas source(SharedPixels(*bitmap), SourceCanvas::Channel::Y, kBorder);
  Array2D<int> before;
  before.SetSize(10, 10);
  source.Read(before, 0, 0);
  // Written after the hold was taken: the bitmap gets pixels of its own, the canvas keeps its.
  bitmap->ScanLine(3)[0] ^= 0xFF;
  bitmap.reset();
  Array2D<int> after;
  after.SetSize(10, 10);
  source.Read(after, 0, 0);
  ExpectSamePlanes(before, after);
  EXPECT_EQ(source.PictureWidth(), 10);
}

TEST(SourceCanvasHold, AnEmptyPictureIsZeroEverywhere) {
  SourceCanvas source(SharedPixels(Bitmap()), SourceCanvas::Channel::Cr, kBorder);
  Array2D<int> plane;
  plane.SetSize(70, 70);
  plane.Fill(9);
  source.Read(plane, -3, -3);
  for (int32_t y = 0; y < 70; ++y)
    for (int32_t x = 0; x < 70; ++x)
      ASSERT_EQ(plane.rows[y][x], 0);
}

}  // namespace
