// Saving where the file cannot be written: a clear error and nothing left behind.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/Bitmap.h"
#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "tests/RestrictedFolder.h"

namespace {

// Noise does not compress: its PNG and BMP are far larger than the small full folder.
Bitmap Noise(int w, int h) {
  Bitmap picture(w, h);
  std::mt19937 rng(3);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int x = 0; x < 4 * w; ++x)
      row[x] = static_cast<uint8_t>(rng());
  }
  return picture;
}

TEST(SaveFailure, ReadOnlyAndFullFoldersGiveAnErrorAndLeaveNoFile) {
  for (auto kind : {RestrictedFolder::Kind::ReadOnly, RestrictedFolder::Kind::Full}) {
    RestrictedFolder folder(kind);
    if (!folder.Available()) {
      std::printf("skipped: %s folder needs root\n",
                  kind == RestrictedFolder::Kind::Full ? "a full" : "a read-only");
      continue;
    }
    const Bitmap picture = Noise(200, 200);
    for (const char* name : {"out.png", "out.bmp"}) {
      SCOPED_TRACE(name);
      const std::string path = folder.File(name);
      try {
        if (std::string(name).ends_with(".bmp"))
          SaveBitmapFile(picture, path);
        else
          SavePicture(picture, path);
        ADD_FAILURE() << "the save succeeded";
      } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
      }
      EXPECT_TRUE(folder.Entries().isEmpty()) << folder.Entries().join(", ").toStdString();
    }
  }
}

}  // namespace
