// The dictionaries of the pyramid's levels above the first. Each level magnifies what the
// level below made rather than a measured picture, so a dictionary trained on that
// (zoomvane-train --level K) can serve level K in place of the main dictionary. Such a file
// sits beside its main dictionary, named after it with ".levelK" for its extension
// ("SR.dic" -> "SR.level2" ... "SR.level6"), so that a listing of "*.dic" files never takes
// it for a dictionary of its own. A level without a file uses the main dictionary.
//
// A dictionary may also come with a chain for drawings (line art, text, screenshots, comics),
// which the painter uses in Normal quality for the pictures it takes for drawings: its first
// level's dictionary has ".art" for its extension ("SR.dic" -> "SR.art") and its level files add
// ".levelK" to that ("SR.art.level2" ... "SR.art.level6"); a level without a file uses "SR.art".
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

// The drawings' first-level dictionary of the main dictionary at path.
inline std::string DrawingsDictionaryPath(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".art").string();
}

// The drawings' level file of the main dictionary at path for level (kFirstLevelFile to
// kLastLevelFile).
inline std::string DrawingsLevelPath(const std::string& path, int level) {
  return DrawingsDictionaryPath(path) + ".level" + std::to_string(level);
}
