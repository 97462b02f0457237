// The dictionaries of the pyramid's levels above the first. Each level magnifies what the
// level below made rather than a measured picture, so a dictionary trained on that
// (zoomvane-train --level K) can serve level K in place of the main dictionary. Such a file
// sits beside its main dictionary, named after it with ".levelK" for its extension
// ("SR.dic" -> "SR.level2" ... "SR.level6"), so that a listing of "*.dic" files never takes
// it for a dictionary of its own. A level without a file uses the main dictionary.
#pragma once

#include <filesystem>
#include <string>

// The levels that may have a file of their own: level 1 is the main dictionary's.
constexpr int kFirstLevelFile = 2;
constexpr int kLastLevelFile = 6;

// The level file of the main dictionary at path for level (kFirstLevelFile to kLastLevelFile).
inline std::string LevelDictionaryPath(const std::string& path, int level) {
  return std::filesystem::path(path).replace_extension(".level" + std::to_string(level)).string();
}
