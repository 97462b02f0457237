/*
 * Loads pictures for the tools as bitmaps or as planes, and lists the readable ones in a folder.
 * Loading reports a PlatformError through a false result and a message; other exceptions pass to
 * the caller, as do those from listing a folder.
 */
#include "tools/support/PictureFile.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

#include "imaging/BitmapPlanes.h"
#include "platform/PictureFile.h"
#include "platform/PlatformError.h"

bool ReadPicture(const std::string& path, Bitmap& picture, std::string& error) {
  try {
    picture = LoadPicture(path);
  } catch (const PlatformError& e) {
    error = e.what();
    return false;
  }
  return true;
}

bool ReadPicturePlanes(const std::string& path, Array2D<int>& y, Array2D<int>* cr, Array2D<int>* cb,
                       std::string& error) {
  Bitmap picture;
  if (!ReadPicture(path, picture, error))
    return false;
  Array2D<int> unusedCr;
  Array2D<int> unusedCb;
  // The conversion takes references, so planes the caller passed as null go to local throwaways.
  BitmapToPlanes(picture, y, cr != nullptr ? *cr : unusedCr, cb != nullptr ? *cb : unusedCb);
  return true;
}

std::vector<std::string> ListPictureFiles(const std::string& folder) {
  const std::vector<std::string> formats = ReadablePictureExtensions();
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file())
      continue;
    std::string ext = entry.path().extension().string();
    // Skips names with no extension or with a bare trailing dot.
    if (ext.size() < 2)
      continue;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Binary search relies on the format list being sorted.
    if (std::binary_search(formats.begin(), formats.end(), ext))
      paths.push_back(entry.path().string());
  }
  // Directory iteration has no specified order; sorting keeps the list repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}
