/*
 * Pairs enlarged truth pictures with the base pictures they belong to, and works out which part of
 * a base to enlarge for comparison with its truth. File names carry the pairing: ListEdgeTruths
 * parses each one into an EdgeTruth and attaches the base path. EdgeInput then takes that record
 * with the truth's pixel size, has EdgeInputPart check the sizes, and copies out the part.
 * Mismatched names or sizes throw std::runtime_error.
 */
#include "tools/quality/EdgeBenchmark.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <tuple>

#include "tools/support/PictureFile.h"

namespace {

// A whole number of at least one digit starting at text[i], read up to end; false otherwise.
bool ReadNumber(const std::string& text, std::size_t& i, std::size_t end, int& value) {
  const std::size_t start = i;
  long v = 0;
  // Stopping after seven digits keeps the value within int; an eighth digit makes the check below
  // reject the number.
  while (i < end && text[i] >= '0' && text[i] <= '9' && i - start < 7)
    v = v * 10 + (text[i++] - '0');
  if (i == start || (i < end && text[i] >= '0' && text[i] <= '9'))
    return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

// Splits "cat.x4+10+20.png" into name "cat", factor 4 and a window at 10, 20; "cat.x4.png" is a
// truth for the whole picture. On false the outputs may already be partly overwritten.
bool ParseTruthName(const std::string& file, std::string& name, int& factor, bool& windowed, int& x,
                    int& y) {
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return false;
  const std::size_t mark = file.rfind(".x", dot);
  if (mark == std::string::npos || mark == 0 || mark + 2 >= dot)
    return false;
  std::size_t i = mark + 2;
  if (!ReadNumber(file, i, dot, factor) || factor < 2 || factor > 1024)
    return false;
  windowed = i < dot;
  x = y = 0;
  if (windowed) {
    if (file[i] != '+' || !ReadNumber(file, ++i, dot, x) || i >= dot || file[i] != '+' ||
        !ReadNumber(file, ++i, dot, y) || i != dot)
      return false;
  }
  name = file.substr(0, mark);
  return true;
}

std::vector<EdgeTruth> ListEdgeTruths(const std::string& folder) {
  const std::vector<std::string> files = ListPictureFiles(folder);
  std::map<std::string, std::string> bases;  // name -> path of the pictures that are no truth
  std::vector<EdgeTruth> truths;
  for (const std::string& path : files) {
    const std::filesystem::path p(path);
    EdgeTruth t;
    t.truthPath = path;
    if (ParseTruthName(p.filename().string(), t.name, t.factor, t.windowed, t.x, t.y))
      truths.push_back(t);
    else
      bases[p.stem().string()] = path;
  }
  // Bases are looked up only after the whole folder is read, since a truth may be listed before
  // its base.
  for (EdgeTruth& t : truths) {
    const auto base = bases.find(t.name);
    if (base == bases.end())
      throw std::runtime_error("no base picture " + t.name + " beside " + t.truthPath);
    t.basePath = base->second;
  }
  // The path breaks ties, so the order doesn't depend on the folder listing.
  std::sort(truths.begin(), truths.end(), [](const EdgeTruth& a, const EdgeTruth& b) {
    return std::tie(a.factor, a.name, a.truthPath) < std::tie(b.factor, b.name, b.truthPath);
  });
  return truths;
}

EdgePart EdgeInputPart(int baseWidth, int baseHeight, const EdgeTruth& truth, int truthWidth,
                       int truthHeight) {
  const int f = truth.factor;
  if (!truth.windowed) {
    if (truthWidth != f * baseWidth || truthHeight != f * baseHeight)
      throw std::runtime_error(truth.truthPath + " is not " + std::to_string(f) +
                               " times the size of " + truth.basePath);
    return {0, 0, baseWidth, baseHeight, 0, 0};
  }
  const int w = truthWidth / f;
  const int h = truthHeight / f;
  // The window's position is in base pixels, but the truth's size is in enlarged ones, so it must
  // divide exactly by the factor.
  if (w * f != truthWidth || h * f != truthHeight || w == 0 || h == 0 || truth.x + w > baseWidth ||
      truth.y + h > baseHeight)
    throw std::runtime_error(truth.truthPath + ": the window does not fit " + truth.basePath);
  EdgePart part;
  part.x = std::max(truth.x - kEdgeWindowMargin, 0);
  part.y = std::max(truth.y - kEdgeWindowMargin, 0);
  part.width = std::min(truth.x + w + kEdgeWindowMargin, baseWidth) - part.x;
  part.height = std::min(truth.y + h + kEdgeWindowMargin, baseHeight) - part.y;
  // The offset is where the window starts in the enlarged part. With a margin of 8 and factor 4, x
  // = 20 gives part.x 12 and offset 32, while x = 3 is clamped to part.x 0 and offset 12.
  part.offsetX = (truth.x - part.x) * f;
  part.offsetY = (truth.y - part.y) * f;
  return part;
}

void EdgeInput(const Array2D<int>& base, const EdgeTruth& truth, int truthWidth, int truthHeight,
               Array2D<int>& input, int& offsetX, int& offsetY) {
  const EdgePart part = EdgeInputPart(base.width, base.height, truth, truthWidth, truthHeight);
  input.SetSize(part.width, part.height);
  // Negative offsets bring the part's top left corner to the input's origin.
  input.Blit(base, -part.x, -part.y);
  offsetX = part.offsetX;
  offsetY = part.offsetY;
}
