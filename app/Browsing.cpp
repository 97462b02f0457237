#include "app/Browsing.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Not std::tolower: its result depends on the C locale, and file names do not.
unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Orders a and b naturally: negative, zero (equal but for case and leading zeros) or positive.
// tieBreak receives the first difference in leading zeros, which decides between names that
// are otherwise equal.
int NaturalCompare(const std::string& a, const std::string& b, int& tieBreak) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (IsDigit(ca) && IsDigit(cb)) {
      // Two numbers: without their leading zeros, the longer is larger; of equal length the
      // first differing digit decides. No conversion, so any length of digits works.
      std::size_t zerosA = 0, zerosB = 0;
      while (i < a.size() && a[i] == '0')
        ++i, ++zerosA;
      while (j < b.size() && b[j] == '0')
        ++j, ++zerosB;
      std::size_t endA = i, endB = j;
      while (endA < a.size() && IsDigit(static_cast<unsigned char>(a[endA])))
        ++endA;
      while (endB < b.size() && IsDigit(static_cast<unsigned char>(b[endB])))
        ++endB;
      if (endA - i != endB - j)
        return endA - i < endB - j ? -1 : 1;
      const int digits = a.compare(i, endA - i, b, j, endB - j);
      if (digits != 0)
        return digits;
      if (tieBreak == 0 && zerosA != zerosB)
        tieBreak = zerosA < zerosB ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    if (Lower(ca) != Lower(cb))
      return Lower(ca) < Lower(cb) ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  int tieBreak = 0;
  const int order = NaturalCompare(a, b, tieBreak);
  if (order != 0)
    return order < 0;
  if (tieBreak != 0)
    return tieBreak < 0;
  return a < b;  // differing only in letter case: upper case first, as bytes
}

std::vector<std::string> ListPictures(const std::string& folder,
                                      const std::vector<std::string>& extensions) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (name.empty() || name[0] == '.' || dot == std::string::npos)
      continue;
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return static_cast<char>(Lower(static_cast<unsigned char>(c))); });
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
      continue;
    std::error_code statusError;
    if (it->is_regular_file(statusError))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

std::optional<std::string> BrowseTarget(const std::vector<std::string>& names,
                                        const std::string& current, BrowseStep step) {
  if (names.empty())
    return std::nullopt;
  std::string target;
  switch (step) {
    case BrowseStep::First:
      target = names.front();
      break;
    case BrowseStep::Last:
      target = names.back();
      break;
    case BrowseStep::Next: {
      // The first name after current; past the last, the first.
      const auto after = std::upper_bound(names.begin(), names.end(), current, NaturalLess);
      target = after == names.end() ? names.front() : *after;
      break;
    }
    case BrowseStep::Previous: {
      // The last name before current; before the first, the last.
      const auto at = std::lower_bound(names.begin(), names.end(), current, NaturalLess);
      target = at == names.begin() ? names.back() : *(at - 1);
      break;
    }
  }
  if (target == current)
    return std::nullopt;
  return target;
}
