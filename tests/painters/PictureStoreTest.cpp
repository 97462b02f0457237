// A store gives a picture's pixels exactly, whatever it keeps in memory, and decodes its file no
// more often than its way of keeping tiles says.
#include "painters/PictureStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PlatformError.h"
#include "tests/painters/BitmapRows.h"

namespace {

struct Rect {
  int32_t x, y, width, height;
};

// Rectangles all over a picture, the same ones every run.
std::vector<Rect> Rects(int32_t width, int32_t height, int count, uint32_t seed) {
  std::vector<Rect> rects;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const auto x = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(width));
    seed = seed * 1664525u + 1013904223u;
    const auto y = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(height));
    seed = seed * 1664525u + 1013904223u;
    const auto w = static_cast<int32_t>(1 + (seed >> 8) % 90);
    seed = seed * 1664525u + 1013904223u;
    const auto h = static_cast<int32_t>(1 + (seed >> 8) % 90);
    rects.push_back({x, y, std::min(w, width - x), std::min(h, height - y)});
  }
  return rects;
}

// How many pixels of rect the store gives other than the bitmap's.
int64_t Wrong(PictureStore& store, const Bitmap& bitmap, const Rect& r) {
  std::vector<uint8_t> out(std::size_t{4} * r.width * r.height);
  store.Copy(r.x, r.y, r.width, r.height, out.data(), 4 * r.width);
  int64_t wrong = 0;
  for (int32_t j = 0; j < r.height; ++j)
    for (int32_t i = 0; i < r.width; ++i)
      wrong += std::memcmp(out.data() + 4 * (j * r.width + i),
                           bitmap.ScanLine(r.y + j) + 4 * (r.x + i), 4) != 0;
  return wrong;
}

constexpr int64_t kTile = PictureStore::kTileBytes;

TEST(PictureStore, SpillingReadsBackWhatLeftMemoryAndDecodesEachRowOnce) {
  const Bitmap bitmap = Pattern(300, 200);  // 5 x 4 tiles
  RowsLog log;
  const auto store = StoreOf(bitmap, log, PictureStore::Keeping::Spill, 3 * kTile);
  for (const Rect& r : Rects(300, 200, 300, 7))
    ASSERT_EQ(Wrong(*store, bitmap, r), 0)
        << r.x << "," << r.y << " " << r.width << "x" << r.height;
  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(log.rows, 200);
  EXPECT_EQ(store->Restarts(), 0);
  EXPECT_GT(store->SpilledBytes(), 0);
  EXPECT_LE(store->Bytes(), 3 * kTile);
  // Rows it is told are done with leave memory, and still come back without a decode.
  store->ForgetRowsAbove(200);
  EXPECT_EQ(store->Bytes(), 0);
  EXPECT_EQ(Wrong(*store, bitmap, {0, 0, 300, 200}), 0);
  EXPECT_EQ(log.rows, 200);
  // A band's tiles come in together before the oldest leave.
  EXPECT_LE(store->PeakBytes(), 3 * kTile + 5 * kTile);
}

TEST(PictureStore, DroppingLetsGoOfForgottenRowsAndDecodesAgainOnlyWhenAskedBack) {
  const Bitmap bitmap = Pattern(130, 700);
  RowsLog log;
  const auto store = StoreOf(bitmap, log, PictureStore::Keeping::Drop, 6 * kTile);
  // Walking down the picture as the batch tool does, a band of 100 rows at a time with a margin
  // of 20 above it, and telling the store what it is done with.
  for (int32_t top = 0; top < 700; top += 100) {
    const int32_t from = std::max(0, top - 20);
    ASSERT_EQ(Wrong(*store, bitmap, {0, from, 130, std::min(700, top + 100) - from}), 0);
    store->ForgetRowsAbove(top + 80);
  }
  EXPECT_EQ(log.rows, 700);
  EXPECT_EQ(store->Restarts(), 0);
  EXPECT_EQ(store->SpilledBytes(), 0);
  EXPECT_LE(store->PeakBytes(), 6 * kTile + 3 * kTile);
  // Forgotten rows asked for after all still come, from the file decoded again.
  EXPECT_EQ(Wrong(*store, bitmap, {5, 10, 100, 30}), 0);
  EXPECT_EQ(store->Restarts(), 1);
  EXPECT_EQ(log.opened, 2);
}

TEST(PictureStore, ThreadsReadingAtOnceGetThePixels) {
  const Bitmap bitmap = Pattern(500, 300);
  for (const auto keeping : {PictureStore::Keeping::Spill, PictureStore::Keeping::Drop}) {
    RowsLog log;
    const auto store = StoreOf(bitmap, log, keeping, 4 * kTile);
    std::vector<int64_t> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (const Rect& r : Rects(500, 300, 60, 100 + t))
          wrong[t] += Wrong(*store, bitmap, r);
      });
    for (std::thread& thread : threads)
      thread.join();
    for (int t = 0; t < 4; ++t)
      EXPECT_EQ(wrong[t], 0) << t;
  }
}

TEST(PictureStore, AFailedDecodeIsToldAndTheNextReadStartsAfresh) {
  const Bitmap bitmap = Pattern(70, 300);
  RowsLog log;
  log.failAt = 150;
  const auto store = StoreOf(bitmap, log, PictureStore::Keeping::Spill, 64 * kTile);
  EXPECT_EQ(Wrong(*store, bitmap, {0, 0, 70, 100}), 0);
  EXPECT_THROW(Wrong(*store, bitmap, {0, 200, 70, 10}), PlatformError);
  log.failAt = -1;
  EXPECT_EQ(Wrong(*store, bitmap, {0, 190, 70, 110}), 0);
  EXPECT_EQ(Wrong(*store, bitmap, {3, 0, 60, 300}), 0);
}

TEST(PictureStore, DecodingGoesABandAtATimeAndGivesTheDamage) {
  const Bitmap bitmap = Pattern(40, 150);
  RowsLog log;
  const auto store = StoreOf(bitmap, log, PictureStore::Keeping::Drop, kTile);
  std::vector<int64_t> rows;
  for (const int32_t wanted : {1, 64, 100, 150, 150}) {
    store->DecodeTo(wanted);
    rows.push_back(log.rows);
  }
  EXPECT_EQ(rows, (std::vector<int64_t>{64, 64, 128, 150, 150}));
  EXPECT_EQ(store->Damage(), "The picture \"memory\" is read to its end.");
}

TEST(PictureStore, ATemporaryFolderThatCannotTakeThePixelsIsNamed) {
  const Bitmap bitmap = Pattern(200, 64);
  RowsLog log;
  PictureStore store([&] { return std::make_unique<BitmapRows>(bitmap, log); },
                     PictureStore::Keeping::Spill, kTile, "/nonexistent-folder");
  try {
    Wrong(store, bitmap, {0, 0, 200, 64});
    FAIL() << "no error";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find("\"/nonexistent-folder\""), std::string::npos)
        << error.what();
  }
}

}  // namespace
