// Saving where the file cannot be written: a clear error naming the file once, nothing printed
// by the encoding libraries, and nothing left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureFile.h"
#include "platform/PictureWriter.h"
#include "platform/PlatformError.h"
#include "tests/RestrictedFolder.h"
#include "tests/StandardError.h"

namespace {

// Noise does not compress: in every format it is far larger than the small full folder.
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

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Every writable format through the viewer's writer, and the batch tool's two entry points,
// into a read-only folder and into a full one (a real full disk: writes fail with ENOSPC).
TEST(SaveFailure, ReadOnlyAndFullFoldersGiveOneClearErrorAndLeaveNoFile) {
  struct Save {
    std::string name;
    std::function<void(const Bitmap&, const std::string&)> save;
  };
  std::vector<Save> saves = {
      {"out.png", [](const Bitmap& b, const std::string& p) { SavePicture(b, p); }},
      {"out.bmp", [](const Bitmap& b, const std::string& p) { SaveBitmapFile(b, p); }},
  };
  for (const PictureFormatInfo& info : WritableFormats()) {
    const std::string extensions = info.extensions;
    const std::string extension = extensions.substr(0, extensions.find(' '));
    saves.push_back(
        {"viewer." + extension, [format = info.format](const Bitmap& b, const std::string& p) {
           WritePicture(b, p, format);
         }});
  }
  const Bitmap picture = Noise(200, 200);
  for (auto kind : {RestrictedFolder::Kind::ReadOnly, RestrictedFolder::Kind::Full}) {
    RestrictedFolder folder(kind);
    const bool full = kind == RestrictedFolder::Kind::Full;
    if (!folder.Available()) {
      std::printf("skipped: %s folder needs root\n", full ? "a full" : "a read-only");
      continue;
    }
    for (const Save& save : saves) {
      SCOPED_TRACE(save.name);
      const std::string path = folder.File(save.name.c_str());
      std::string message;
      const std::string printed = StandardErrorOf([&] {
        try {
          save.save(picture, path);
        } catch (const PlatformError& error) {
          message = error.what();
        }
      });
      EXPECT_EQ(printed, "");
      ASSERT_FALSE(message.empty()) << "the save succeeded";
      EXPECT_EQ(message.rfind("Cannot save the picture \"" + path + "\": ", 0), 0u) << message;
      EXPECT_EQ(Occurrences(message, path), 1u) << message;
      if (full) {
        EXPECT_NE(message.find(": the disk is full."), std::string::npos) << message;
      }
      EXPECT_TRUE(folder.Entries().isEmpty()) << folder.Entries().join(", ").toStdString();
    }
  }
}

}  // namespace
