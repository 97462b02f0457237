// Browsing the pictures of a folder, without any Qt: the order in which the folder's pictures
// follow each other and which one a step from the current picture reaches.
//
// The order is natural: runs of digits compare by their value, so "2.png" comes before
// "10.png", and letters compare in any case. The folder is listed afresh for every step, so
// pictures added or deleted while it is browsed are seen at once; the current picture itself
// may be gone, and a step still goes to its neighbour in the order.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Natural order of file names: digit runs by value (leading zeros ignored, "007" after "7"
// when all else is equal), other bytes with ASCII letters in any case. A total order: names
// that differ only in letter case or zeros still compare one way.
bool NaturalLess(const std::string& a, const std::string& b);

// Names, without folder, of the regular files in folder (symbolic links to them included)
// whose extension is one of extensions (lower case, without the dot), in any letter case,
// sorted in natural order. Hidden files and folders are left out; a missing or unreadable
// folder gives an empty list.
std::vector<std::string> ListPictures(const std::string& folder,
                                      const std::vector<std::string>& extensions);

enum class BrowseStep { Next, Previous, First, Last };

// The name that a step from current reaches among names (in natural order, as ListPictures
// gives them). Next and Previous wrap around at the ends; current need not be among names
// (deleted since): Next is then the first name after it in the order, Previous the last one
// before it. Nothing when names is empty or the step would stay on current.
std::optional<std::string> BrowseTarget(const std::vector<std::string>& names,
                                        const std::string& current, BrowseStep step);
