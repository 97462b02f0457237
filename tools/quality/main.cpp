// zoomvane-quality: measures what a dictionary gains.
//
//   zoomvane-quality [options] [PICTURE_FOLDER|PICTURE]... [--edges FOLDER]...
//
// Every picture (halved first while its longer side exceeds --max-side) is degraded by an
// antialiased bicubic downscale by 2 and by 4, magnified back and compared with the original
// on the luminance plane, with a border crop: through the viewer's painter with each
// dictionary given, through the same painter with an empty dictionary (interpolation alone),
// and by a plain bicubic enlargement. Prints one Markdown table per factor, with the mean.
// --engine measures the whole-plane emulation of the SR layers instead of the painter;
// --levels adds, for each dictionary, its chain with the level files beside it, and --shape
// the same chain with an edge shaping (sr/EdgeShaping.h) after the steps of some levels. The
// painter itself uses a dictionary's level files (NAME.level2 ... NAME.level6) when they are
// there.
// Through the painter, the tiles are computed on -j threads (one per CPU the process may run on
// by default); the scores are the same for any number.
//
// Each dictionary is measured in the viewer's two qualities, Normal and Best (every 2x step the
// self-ensemble of the eight flips and rotations, the first one back-projected onto the
// picture, those above it with the dictionary's companion NAME.best when it has one), unless
// --normal-only; --whole-picture adds
// the self-ensemble of the whole picture (the picture magnified in Normal quality under each
// of the eight transforms, turned back and averaged). The time each method took is printed at
// the end.
//
// --edges FOLDER measures the held-out line art and text of FOLDER (EdgeBenchmark.h): each
// drawing magnified from its base size and compared with its truths drawn from the vectors,
// by edge strength and Y PSNR, one table per factor and a summary over the factors. Photos,
// slides and screenshots (the folders or pictures given) and line art (--edges) are measured
// in one run, by the same methods.
//
// --side-by-side writes a picture of three panels: a region of one held-out picture, the
// same region after the picture was degraded by 4 and magnified back through the painter with
// an empty dictionary, and with the first dictionary given, in Normal and (unless
// --normal-only) Best quality; in colour, as the viewer shows it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/WorkerPool.h"
#include "imaging/FlatBlocks.h"
#include "painters/SRImagePainter.h"
#include "platform/Files.h"
#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "sr/EdgeShaping.h"
#include "sr/LeafMaps.h"
#include "sr/LevelDictionaries.h"
#include "sr/SuperResolution.h"
#include "tools/quality/EdgeBenchmark.h"
#include "tools/quality/SideBySide.h"
#include "tools/support/Metrics.h"
#include "tools/support/PainterMagnifier.h"
#include "tools/support/PictureFile.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"

namespace {

const char kUsage[] =
    "usage: zoomvane-quality [options] [PICTURE_FOLDER|PICTURE]... [--edges FOLDER]...\n"
    "  --dict FILE      a dictionary to measure (repeatable; default SR.dic beside the program,\n"
    "                   or in ../share/zoomvane/ relative to it); Best uses its companion\n"
    "                   NAME.best beside it, when there is one, above the first step\n"
    "  --max-side N     halve pictures until their longer side is at most N (default 1600)\n"
    "  --crop N         border left out of the measures, in output samples (default 8)\n"
    "  --engine         magnify by the whole-plane emulation of the SR layers, not the painter\n"
    "                   (Normal quality only)\n"
    "  --levels         with --engine, also measure each dictionary with its level files\n"
    "                   NAME.levelN beside it (N = 2 to 6) at the levels they are for\n"
    "  --shape LEVELS@R:G:T[:L]\n"
    "                   with --engine, also measure each dictionary's chain (with its level\n"
    "                   files under --levels) with the edge shaping of radius R, gain G\n"
    "                   eighths, threshold T and limit L sixteenths after the steps of the\n"
    "                   LEVELS given as digits, e.g. 56@2:8:16 (repeatable)\n"
    "  --normal-only    leave out Best quality\n"
    "  --whole-picture  add the self-ensemble of the whole picture in Normal quality\n"
    "  -j, --jobs N     threads that compute the painter's tiles (default: one per CPU)\n"
    "  --edges FOLDER   also measure the line art and text of FOLDER against their vector\n"
    "                   truths (NAME.png with NAME.xF.png or NAME.xF+X+Y.png beside it):\n"
    "                   edge strength and Y PSNR at each factor (repeatable)\n"
    "  --edges-side-by-side FILE.png\n"
    "                   also write rows of panels from the first --edges folder: two\n"
    "                   drawings at 16x and 64x, their vectors beside their magnifications\n"
    "                   through the painter with an empty dictionary and each one given\n"
    "  --edges-side-by-side-pictures NAME,NAME\n"
    "                   the drawings for it (default text-0-LiberationSerif-Regular,\n"
    "                   art-02-pinguino_col_piccolo_arc_01)\n"
    "  --side-by-side FILE.png\n"
    "                   also write the region of a picture beside its 4x magnifications\n"
    "                   through the painter with an empty dictionary and the first one\n"
    "                   (Normal, and Best unless --normal-only), from the first folder\n"
    "  --side-by-side-picture NAME\n"
    "                   the picture for it, by file name or name without extension\n"
    "                   (default python3-astronaut)\n"
    "  --side-by-side-rect X,Y,W,H\n"
    "                   its region, in pixels of the measured picture (default 96,240,256,256)\n";

constexpr int kSideBySideFactor = 4;

struct Method {
  std::string name;
  // The Normal method of the same dictionary, for Best and the whole-picture ensemble; -1 for
  // the others.
  int normal = -1;
  double seconds = 0.0;                      // time spent magnifying
  std::unique_ptr<CSuperResolution> engine;  // the whole-plane emulation's own dictionary
  std::vector<std::unique_ptr<CSuperResolution>> levelEngines;  // its level files (--levels)
  std::string levelFiles;  // the names of the level files the painter uses, space first
  const CSuperResolution* dictionary = nullptr;  // null for plain bicubic
  std::unique_ptr<PlaneMagnifier> magnifier;
};

struct Score {
  double psnr = 0.0;
  double ssim = 0.0;
};

struct EdgeScore {
  double strength = 0.0;  // EdgeStrength against the vector truth
  double psnr = 0.0;
};

// Nodes, leaves and depth of a loaded tree, walked without recursion.
void DescribeTree(const CBiTree& tree, long& nodes, long& leaves, int& depth) {
  nodes = leaves = 0;
  depth = 0;
  std::vector<std::pair<const CNode*, int>> stack;
  if (tree.Root() != nullptr)
    stack.emplace_back(tree.Root(), 0);
  while (!stack.empty()) {
    auto [node, level] = stack.back();
    stack.pop_back();
    ++nodes;
    depth = std::max(depth, level);
    if (node->leaf) {
      ++leaves;
    } else {
      stack.emplace_back(node->left, level + 1);
      stack.emplace_back(node->right, level + 1);
    }
  }
}

// "X,Y,W,H" as a rectangle; false unless four whole numbers with a positive width and height.
bool ParseRect(const std::string& text, TRect& rect) {
  long v[4];
  const char* p = text.c_str();
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    v[i] = std::strtol(p, &end, 10);
    if (end == p || v[i] < 0 || v[i] > (1 << 20) || *end != (i < 3 ? ',' : '\0'))
      return false;
    p = end + 1;
  }
  if (v[2] == 0 || v[3] == 0)
    return false;
  rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[0] + v[2]),
          static_cast<int32_t>(v[1] + v[3])};
  return true;
}

// An edge shaping after the steps of some levels, as --shape gives it.
struct LevelShaping {
  std::string text;      // as given
  std::vector<int> levels;
  EdgeShaping shaping;
};

// "LEVELS@R:G:T[:L]": LEVELS a string of distinct digits 1 to 6, the rest for ParseEdgeShaping.
bool ParseLevelShaping(const std::string& text, LevelShaping& out) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || !ParseEdgeShaping(text.substr(at + 1), out.shaping))
    return false;
  out.levels.clear();
  for (std::size_t i = 0; i < at; ++i) {
    const int level = text[i] - '0';
    if (level < 1 || level > 6 ||
        std::find(out.levels.begin(), out.levels.end(), level) != out.levels.end())
      return false;
    out.levels.push_back(level);
  }
  out.text = text;
  return true;
}

// The listed picture called name, with or without its extension; empty when none is.
std::string FindPicture(const std::vector<std::string>& pictures, const std::string& name) {
  for (const std::string& path : pictures) {
    const std::filesystem::path p(path);
    if (p.filename() == name || p.stem() == name)
      return path;
  }
  return {};
}

// The side-by-side picture of the region of the picture at path, written to output.
bool WriteSideBySide(const std::string& path, int maxSide, const TRect& region,
                     const std::string& dictionary, const std::string& output, WorkerPool& pool,
                     bool best) {
  Bitmap picture;
  std::string error;
  if (!ReadPicture(path, picture, error)) {
    std::fprintf(stderr, "zoomvane-quality: %s\n", error.c_str());
    return false;
  }
  try {
    const Bitmap truth = PrepareTruth(picture, maxSide, kSideBySideFactor);
    PainterMagnifier empty("", &pool);
    PainterMagnifier trained(dictionary, &pool);
    PainterMagnifier trainedBest(dictionary, &pool, Quality::Best);
    std::vector<PainterMagnifier*> panels = {&empty, &trained};
    if (best)
      panels.push_back(&trainedBest);
    SavePicture(MakeSideBySide(truth, kSideBySideFactor, region, panels), output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
    return false;
  }
  std::printf(
      "%s: %dx%d at %d,%d of %s as measured, then %dx through the painter with an "
      "empty dictionary and with %s%s\n",
      output.c_str(), region.Width(), region.Height(), region.Left, region.Top,
      std::filesystem::path(path).filename().c_str(), kSideBySideFactor,
      std::filesystem::path(dictionary).filename().c_str(),
      best ? " in Normal and Best quality" : "");
  return true;
}

// Every method's magnification of input by factor, timed; false, with a message naming the
// picture, when one fails.
bool MagnifyAll(std::vector<Method>& methods, const Array2D<int>& input, int factor,
                const std::string& picture, std::vector<Array2D<int>>& results) {
  results.resize(methods.size());
  for (std::size_t k = 0; k < methods.size(); ++k) {
    try {
      const auto start = std::chrono::steady_clock::now();
      methods[k].magnifier->Magnify(input, factor, results[k]);
      methods[k].seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zoomvane-quality: %s, %s at %dx: %s\n", picture.c_str(),
                   methods[k].name.c_str(), factor, e.what());
      return false;
    }
  }
  return true;
}

// The degradation protocol on the pictures of one folder (label): every picture downscaled
// by 2 and by 4, magnified back by every method and compared with itself; one table per
// factor. False, with a message, when a picture cannot be read or a method fails.
bool MeasureDegraded(const std::string& label, const std::vector<std::string>& pictures,
                     std::vector<Method>& methods, WorkerPool& pool, int maxSide, int crop) {
  const int factors[] = {2, 4};
  // scores[factor][picture][method]
  std::vector<std::vector<std::vector<Score>>> scores(2);
  std::vector<std::string> names;
  std::vector<std::string> sizes;
  for (const std::string& path : pictures) {
    Array2D<int> y;
    std::string error;
    if (!ReadPicturePlanes(path, y, nullptr, nullptr, error)) {
      std::fprintf(stderr, "zoomvane-quality: %s\n", error.c_str());
      return false;
    }
    Array2D<int> shrunk;
    ShrinkToMaxSide(y, maxSide, 0, shrunk);
    names.push_back(std::filesystem::path(path).stem().string());
    sizes.push_back(std::to_string(shrunk.width) + "x" + std::to_string(shrunk.height));
    std::fprintf(stderr, "%s (%s)\n", names.back().c_str(), sizes.back().c_str());
    for (int fi = 0; fi < 2; ++fi) {
      const int f = factors[fi];
      Array2D<int> truth;
      truth.SetSize(shrunk.width / f * f, shrunk.height / f * f);
      truth.Blit(shrunk, 0, 0);
      Array2D<int> degraded;
      DownscaleAntialiased(truth, f, degraded);
      // The magnifications one after the other (each uses the pool), then their scores side
      // by side on the pool.
      std::vector<Array2D<int>> results;
      if (!MagnifyAll(methods, degraded, f, names.back(), results))
        return false;
      std::vector<Score> row(methods.size());
      pool.Run(static_cast<int64_t>(2 * methods.size()), [&](int64_t item, int) {
        const std::size_t k = static_cast<std::size_t>(item / 2);
        if (item % 2 == 0)
          row[k].psnr = Psnr(truth, results[k], crop);
        else
          row[k].ssim = Ssim(truth, results[k], crop);
      });
      scores[fi].push_back(row);
    }
  }

  const std::size_t first = 0;                   // the first dictionary
  const std::size_t empty = methods.size() - 2;  // the empty dictionary
  std::size_t relative = 0;                      // columns of a method against its Normal
  for (const Method& m : methods)
    relative += m.normal >= 0;
  for (int fi = 0; fi < 2; ++fi) {
    std::printf("\n%s, %dx, Y PSNR (dB) / SSIM, border crop %d\n\n| picture | size |",
                label.c_str(), factors[fi], crop);
    for (const Method& m : methods)
      std::printf(" %s |", m.name.c_str());
    std::printf(" %s - empty |", methods[first].name.c_str());
    for (const Method& m : methods)
      if (m.normal >= 0)
        std::printf(" %s - %s |", m.name.c_str(), methods[m.normal].name.c_str());
    std::printf("\n|---|---|");
    for (std::size_t k = 0; k <= methods.size() + relative; ++k)
      std::printf("---|");
    std::printf("\n");
    std::vector<Score> mean(methods.size());
    for (std::size_t p = 0; p < pictures.size(); ++p) {
      const auto& row = scores[fi][p];
      std::printf("| %s | %s |", names[p].c_str(), sizes[p].c_str());
      for (std::size_t k = 0; k < row.size(); ++k) {
        std::printf(" %.2f / %.4f |", row[k].psnr, row[k].ssim);
        mean[k].psnr += row[k].psnr / static_cast<double>(pictures.size());
        mean[k].ssim += row[k].ssim / static_cast<double>(pictures.size());
      }
      std::printf(" %+.2f |", row[first].psnr - row[empty].psnr);
      for (std::size_t k = 0; k < methods.size(); ++k)
        if (methods[k].normal >= 0)
          std::printf(" %+.2f |",
                      row[k].psnr - row[static_cast<std::size_t>(methods[k].normal)].psnr);
      std::printf("\n");
    }
    std::printf("| **mean** | |");
    for (const Score& s : mean)
      std::printf(" **%.2f / %.4f** |", s.psnr, s.ssim);
    std::printf(" **%+.2f** |", mean[first].psnr - mean[empty].psnr);
    for (std::size_t k = 0; k < methods.size(); ++k)
      if (methods[k].normal >= 0)
        std::printf(" **%+.2f** |",
                    mean[k].psnr - mean[static_cast<std::size_t>(methods[k].normal)].psnr);
    std::printf("\n");
  }
  return true;
}

// The edge benchmark on the drawings of one folder: one table per factor, rows the drawings,
// each method's edge strength and Y PSNR against the vectors, then a summary of the means.
// False, with a message, when a picture cannot be read or a method fails.
bool MeasureEdges(const std::string& folder, const std::vector<EdgeTruth>& truths,
                  std::vector<Method>& methods) {
  struct Row {
    std::string name;
    std::string size;  // the truth's, with its window
    std::vector<EdgeScore> scores;
  };
  std::vector<std::pair<int, std::vector<Row>>> byFactor;  // in order of factor
  std::string loadedBase;
  Array2D<int> base;
  for (const EdgeTruth& t : truths) {
    std::string error;
    Array2D<int> truth;
    if ((loadedBase != t.basePath &&
         !ReadPicturePlanes(t.basePath, base, nullptr, nullptr, error)) ||
        !ReadPicturePlanes(t.truthPath, truth, nullptr, nullptr, error)) {
      std::fprintf(stderr, "zoomvane-quality: %s\n", error.c_str());
      return false;
    }
    loadedBase = t.basePath;
    Array2D<int> input;
    int offsetX = 0;
    int offsetY = 0;
    try {
      EdgeInput(base, t, truth.width, truth.height, input, offsetX, offsetY);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
      return false;
    }
    std::fprintf(stderr, "%s at %dx\n", t.name.c_str(), t.factor);
    // A window is magnified as a part of its drawing: the painter takes it for a drawing or a
    // photo as it takes the whole, so that it gives the whole picture's samples there.
    const std::optional<bool> kind =
        t.windowed ? std::optional<bool>(IsDrawingShare(FlatBlockShare(base))) : std::nullopt;
    for (Method& m : methods)
      if (auto* painter = dynamic_cast<PainterMagnifier*>(m.magnifier.get()))
        painter->SetPictureKind(kind);
    std::vector<Array2D<int>> results;
    if (!MagnifyAll(methods, input, t.factor, t.name, results))
      return false;
    if (byFactor.empty() || byFactor.back().first != t.factor)
      byFactor.emplace_back(t.factor, std::vector<Row>());
    Row row;
    row.name = t.name;
    row.size = std::to_string(truth.width) + "x" + std::to_string(truth.height) +
               (t.windowed ? " at " + std::to_string(t.x) + "," + std::to_string(t.y) : "");
    // A whole drawing's border is left out as the photos' is, two base pixels wide; a window
    // was magnified with its surroundings, so all of it counts.
    const int edgeCrop = t.windowed ? 0 : 2 * t.factor;
    Array2D<int> part;
    for (const Array2D<int>& result : results) {
      part.SetSize(truth.width, truth.height);
      part.Blit(result, -offsetX, -offsetY);
      row.scores.push_back({EdgeStrength(truth, part, edgeCrop), Psnr(truth, part, edgeCrop)});
    }
    byFactor.back().second.push_back(std::move(row));
  }
  // Means over the drawings that have edges where they are measured.
  std::vector<std::pair<int, std::vector<EdgeScore>>> means;
  for (const auto& [factor, rows] : byFactor) {
    std::printf("\n%s, %dx, edge strength / Y PSNR (dB) against the vectors\n\n| drawing | truth |",
                folder.c_str(), factor);
    for (const Method& m : methods)
      std::printf(" %s |", m.name.c_str());
    std::printf("\n|---|---|");
    for (std::size_t k = 0; k < methods.size(); ++k)
      std::printf("---|");
    std::printf("\n");
    std::vector<EdgeScore> mean(methods.size());
    int counted = 0;
    for (const Row& row : rows) {
      std::printf("| %s | %s |", row.name.c_str(), row.size.c_str());
      for (const EdgeScore& s : row.scores)
        std::printf(" %.3f / %.2f |", s.strength, s.psnr);
      std::printf("\n");
      if (std::isnan(row.scores[0].strength))
        continue;
      ++counted;
      for (std::size_t k = 0; k < mean.size(); ++k) {
        mean[k].strength += row.scores[k].strength;
        mean[k].psnr += row.scores[k].psnr;
      }
    }
    for (EdgeScore& m : mean) {
      m.strength /= std::max(counted, 1);
      m.psnr /= std::max(counted, 1);
    }
    std::printf("| **mean of %d** | |", counted);
    for (const EdgeScore& m : mean)
      std::printf(" **%.3f / %.2f** |", m.strength, m.psnr);
    std::printf("\n");
    means.emplace_back(factor, mean);
  }
  std::printf("\n%s, mean edge strength / Y PSNR (dB) by factor\n\n| factor |", folder.c_str());
  for (const Method& m : methods)
    std::printf(" %s |", m.name.c_str());
  std::printf("\n|---|");
  for (std::size_t k = 0; k < methods.size(); ++k)
    std::printf("---|");
  std::printf("\n");
  for (const auto& [factor, mean] : means) {
    std::printf("| %dx |", factor);
    for (const EdgeScore& m : mean)
      std::printf(" %.3f / %.2f |", m.strength, m.psnr);
    std::printf("\n");
  }
  return true;
}

// Rows of panels of two drawings at 16x and 64x (the 256 x 256 of each truth with the most
// edges): the
// vectors, then the painter's magnification with an empty dictionary and with each dictionary
// in Normal quality.
bool WriteEdgesSideBySide(const std::vector<EdgeTruth>& truths, const std::string& names,
                          const std::vector<std::string>& dictionaries, const std::string& output,
                          WorkerPool& pool) {
  const std::size_t comma = names.find(',');
  const std::vector<std::string> wanted = {
      names.substr(0, comma), comma == std::string::npos ? std::string() : names.substr(comma + 1)};
  try {
    std::vector<std::unique_ptr<PainterMagnifier>> owned;
    std::vector<PainterMagnifier*> magnifiers;
    owned.push_back(std::make_unique<PainterMagnifier>("", &pool));
    for (const std::string& path : dictionaries)
      owned.push_back(std::make_unique<PainterMagnifier>(path, &pool));
    for (const auto& m : owned)
      magnifiers.push_back(m.get());
    std::vector<Bitmap> rows;
    for (int factor : {16, 64})
      for (const std::string& name : wanted) {
        const auto t = std::find_if(truths.begin(), truths.end(), [&](const EdgeTruth& e) {
          return e.name == name && e.factor == factor;
        });
        if (t == truths.end())
          throw std::runtime_error("no truth of " + name + " at " + std::to_string(factor) + "x");
        Bitmap base;
        Bitmap truth;
        std::string error;
        if (!ReadPicture(t->basePath, base, error) || !ReadPicture(t->truthPath, truth, error))
          throw std::runtime_error(error);
        const EdgePart part =
            EdgeInputPart(base.Width(), base.Height(), *t, truth.Width(), truth.Height());
        Bitmap input(part.width, part.height);
        input.GetCanvas().CopyRect({0, 0, part.width, part.height}, base,
                                   {part.x, part.y, part.x + part.width, part.y + part.height});
        rows.push_back(MakeDrawingPanels(truth, input, factor, part.offsetX, part.offsetY,
                                         MostEdgesRegion(truth, 256, 256), magnifiers));
      }
    std::vector<const Bitmap*> stack;
    for (const Bitmap& row : rows)
      stack.push_back(&row);
    SavePicture(StackRows(stack, kPanelGap), output);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
    return false;
  }
  std::printf(
      "%s: %s and %s at 16x and 64x (256x256 of each truth where it has the most edges): the "
      "vectors, then "
      "the painter with an empty dictionary",
      output.c_str(), wanted[0].c_str(), wanted[1].c_str());
  for (const std::string& path : dictionaries)
    std::printf(", with %s", path.c_str());
  std::printf("\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dictionaries;
  int maxSide = 1600;
  int crop = 8;
  bool wholePlane = false;
  bool normalOnly = false;
  bool levels = false;
  bool wholePicture = false;
  int jobs = 0;  // one per CPU the process may run on
  std::string sideBySide;
  std::string sideBySidePicture = "python3-astronaut";
  TRect sideBySideRect = {96, 240, 96 + 256, 240 + 256};
  std::vector<std::string> positional;
  std::vector<std::string> edgeFolders;
  std::vector<LevelShaping> shapings;
  std::string edgesSideBySide;
  std::string edgesSideBySidePictures =
      "text-0-LiberationSerif-Regular,art-02-pinguino_col_piccolo_arc_01";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dict" && i + 1 < argc) {
      dictionaries.push_back(argv[++i]);
    } else if (arg == "--engine") {
      wholePlane = true;
    } else if (arg == "--levels") {
      levels = true;
    } else if (arg == "--normal-only") {
      normalOnly = true;
    } else if (arg == "--whole-picture") {
      wholePicture = true;
    } else if (arg == "--shape" && i + 1 < argc) {
      LevelShaping shaping;
      if (!ParseLevelShaping(argv[++i], shaping)) {
        std::fprintf(stderr,
                     "zoomvane-quality: bad value for --shape (LEVELS@R:G:T[:L] expected)\n");
        return 2;
      }
      shapings.push_back(std::move(shaping));
    } else if (arg == "--edges" && i + 1 < argc) {
      edgeFolders.push_back(argv[++i]);
    } else if (arg == "--edges-side-by-side" && i + 1 < argc) {
      edgesSideBySide = argv[++i];
    } else if (arg == "--edges-side-by-side-pictures" && i + 1 < argc) {
      edgesSideBySidePictures = argv[++i];
    } else if (arg == "--side-by-side" && i + 1 < argc) {
      sideBySide = argv[++i];
    } else if (arg == "--side-by-side-picture" && i + 1 < argc) {
      sideBySidePicture = argv[++i];
    } else if (arg == "--side-by-side-rect" && i + 1 < argc) {
      if (!ParseRect(argv[++i], sideBySideRect)) {
        std::fprintf(stderr, "zoomvane-quality: bad value for %s (X,Y,W,H expected)\n",
                     arg.c_str());
        return 2;
      }
    } else if ((arg == "--max-side" || arg == "--crop" || arg == "-j" || arg == "--jobs") &&
               i + 1 < argc) {
      char* end = nullptr;
      const char* text = argv[++i];
      const long v = std::strtol(text, &end, 10);
      const bool isJobs = arg == "-j" || arg == "--jobs";
      if (end == text || *end != '\0' || v < (isJobs ? 1 : 0) || v > (isJobs ? 256 : (1 << 20))) {
        std::fprintf(stderr, "zoomvane-quality: bad value for %s\n", arg.c_str());
        return 2;
      }
      (isJobs ? jobs : arg == "--crop" ? crop : maxSide) = static_cast<int>(v);
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zoomvane-quality: unknown or incomplete option %s\n%s", arg.c_str(),
                   kUsage);
      return 2;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() && edgeFolders.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (levels && !wholePlane) {
    std::fprintf(stderr,
                 "zoomvane-quality: --levels needs --engine: the painter has no level files\n");
    return 2;
  }
  if (!shapings.empty() && !wholePlane) {
    std::fprintf(stderr, "zoomvane-quality: --shape needs --engine\n");
    return 2;
  }
  // Without --dict, the default dictionary as the viewer finds it: beside the program, or
  // installed beside its bin/.
  if (dictionaries.empty()) {
    try {
      dictionaries.push_back(DictionaryFolder(ExeFolderOf(ExecutablePath())) + "SR.dic");
    } catch (const PlatformError& e) {
      std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
      return 1;
    }
  }

  // The pictures of each folder or picture given, one table per factor each.
  std::vector<std::vector<std::string>> pictureSets;
  for (const std::string& where : positional) {
    std::vector<std::string> pictures;
    try {
      if (std::filesystem::is_regular_file(where))
        pictures.push_back(where);
      else
        pictures = ListPictureFiles(where);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
      return 1;
    }
    if (pictures.empty()) {
      std::fprintf(stderr, "zoomvane-quality: no pictures in %s\n", where.c_str());
      return 1;
    }
    pictureSets.push_back(std::move(pictures));
  }
  std::vector<std::vector<EdgeTruth>> edgeSets;
  for (const std::string& folder : edgeFolders) {
    try {
      edgeSets.push_back(ListEdgeTruths(folder));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
      return 1;
    }
    if (edgeSets.back().empty()) {
      std::fprintf(stderr, "zoomvane-quality: no drawings with truths in %s\n", folder.c_str());
      return 1;
    }
  }

  WorkerPool pool(jobs > 0 ? jobs : WorkerPool::HardwareThreads());
  // The methods, in the order of the table's columns.
  std::vector<Method> methods;
  try {
    for (const std::string& path : dictionaries) {
      Method m;
      m.name = std::filesystem::path(path).filename().string();
      // Two dictionaries of one name (say SR.dic with and without level files) are told apart
      // by their paths.
      for (const Method& other : methods)
        if (other.name == m.name)
          m.name = path;
      if (wholePlane) {
        m.engine = std::make_unique<CSuperResolution>();
        if (std::string reason; m.engine->LoadDictionary(path, &reason) != Status::Done)
          throw std::runtime_error(DictionaryFailureMessage(kDictionaryFailureText, path, reason));
        // Its maps, as the painter takes them.
        const std::string maps = LeafMapsPath(path);
        if (std::string reason; m.engine->LoadLeafMapsBeside(path, &reason) != Status::Done)
          throw std::runtime_error("cannot load the maps " + maps + ": " + reason);
        if (m.engine->HasLeafMaps())
          std::printf("  maps: %s\n", std::filesystem::path(maps).filename().c_str());
        m.dictionary = m.engine.get();
        m.magnifier = std::make_unique<EnginePyramid>(*m.engine);
      } else {
        auto painter = std::make_unique<PainterMagnifier>(path, &pool);
        m.dictionary = &painter->Painter().superResolution;
        for (int k = kFirstLevelFile; k <= kLastLevelFile; ++k)
          if (painter->Painter().HasLevelDictionary(k))
            m.levelFiles +=
                " " + std::filesystem::path(LevelDictionaryPath(path, k)).filename().string();
        m.magnifier = std::move(painter);
      }
      long nodes = 0;
      long leaves = 0;
      int depth = 0;
      DescribeTree(m.dictionary->Tree(), nodes, leaves, depth);
      std::printf("%s: %ld bytes, %ld nodes, %ld leaves, depth %d, energy threshold %g\n",
                  m.name.c_str(), static_cast<long>(std::filesystem::file_size(path)), nodes,
                  leaves, depth, static_cast<double>(m.dictionary->Header().energyThreshold));
      if (!m.levelFiles.empty())
        std::printf("  Normal quality's level files:%s\n", m.levelFiles.c_str());
      const int normal = static_cast<int>(methods.size());
      const std::string name = m.name;
      PlaneMagnifier& normalMagnifier = *m.magnifier;
      std::vector<const CSuperResolution*> chain = {m.engine.get()};
      methods.push_back(std::move(m));
      if (wholePlane && levels) {
        Method withLevels;
        withLevels.name = name + " levels";
        withLevels.normal = normal;
        for (int k = 2; k <= 6; ++k) {
          const std::string levelPath = LevelDictionaryPath(path, k);
          if (!std::filesystem::exists(levelPath)) {
            chain.push_back(chain.front());
            continue;
          }
          auto engine = std::make_unique<CSuperResolution>();
          if (engine->LoadDictionary(levelPath) != Status::Done)
            throw std::runtime_error("cannot open the dictionary " + levelPath);
          DescribeTree(engine->Tree(), nodes, leaves, depth);
          std::printf("  level %d: %s, %ld nodes, depth %d, energy threshold %g\n", k,
                      std::filesystem::path(levelPath).filename().c_str(), nodes, depth,
                      static_cast<double>(engine->Header().energyThreshold));
          chain.push_back(engine.get());
          withLevels.levelEngines.push_back(std::move(engine));
        }
        withLevels.magnifier = std::make_unique<EnginePyramid>(chain);
        methods.push_back(std::move(withLevels));
      }
      // The chain (with its level files under --levels) followed by each edge shaping.
      for (const LevelShaping& shaping : shapings) {
        Method shaped;
        shaped.name = name + (levels ? " levels" : "") + " shape " + shaping.text;
        shaped.normal = normal;
        auto pyramid = std::make_unique<EnginePyramid>(chain);
        for (int level : shaping.levels)
          pyramid->SetShaping(level, shaping.shaping);
        shaped.magnifier = std::move(pyramid);
        methods.push_back(std::move(shaped));
      }
      if (!wholePlane && !normalOnly) {
        Method best;
        best.name = name + " Best";
        best.normal = normal;
        auto painter = std::make_unique<PainterMagnifier>(path, &pool, Quality::Best);
        const C_SRImagePainter& bestPainter = painter->Painter();
        const std::string companion = C_SRImagePainter::BestCompanionPath(path);
        const std::string companionName = std::filesystem::path(companion).filename().string();
        if (bestPainter.HasBestCompanion()) {
          DescribeTree(bestPainter.bestUpperEngine.Tree(), nodes, leaves, depth);
          std::printf("  Best above the first step: %s, %ld bytes, %ld nodes, depth %d\n",
                      companionName.c_str(),
                      static_cast<long>(std::filesystem::file_size(companion)), nodes, depth);
        } else if (!painter->DictionaryWarning().empty()) {
          std::fprintf(stderr, "zoomvane-quality: warning: %s\n",
                       painter->DictionaryWarning().c_str());
          std::printf("  Best above the first step: %s too (%s left out)\n", name.c_str(),
                      companionName.c_str());
        } else {
          std::printf("  Best above the first step: %s too (no %s)\n", name.c_str(),
                      companionName.c_str());
        }
        best.magnifier = std::move(painter);
        methods.push_back(std::move(best));
      }
      if (wholePicture) {
        Method whole;
        whole.name = name + " whole x8";
        whole.normal = normal;
        whole.magnifier = std::make_unique<WholePictureEnsemble>(normalMagnifier);
        methods.push_back(std::move(whole));
      }
    }
    Method empty;
    empty.name = "empty";
    if (wholePlane) {
      empty.engine = std::make_unique<CSuperResolution>();
      empty.magnifier = std::make_unique<EnginePyramid>(*empty.engine);
    } else {
      empty.magnifier = std::make_unique<PainterMagnifier>("", &pool);
    }
    methods.push_back(std::move(empty));
    Method bicubic;
    bicubic.name = "bicubic";
    bicubic.magnifier = std::make_unique<PlainBicubic>();
    methods.push_back(std::move(bicubic));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
    return 1;
  }
  std::printf("magnified %s\n", wholePlane ? "by the whole-plane emulation of the SR layers"
                                           : "through the viewer's painter, noise reduction off");

  // The side-by-side picture first: it is quick, and a bad region shows before the long run.
  if (!sideBySide.empty()) {
    if (pictureSets.empty()) {
      std::fprintf(stderr, "zoomvane-quality: --side-by-side needs a picture folder\n");
      return 1;
    }
    const std::string path = FindPicture(pictureSets[0], sideBySidePicture);
    if (path.empty()) {
      std::fprintf(stderr, "zoomvane-quality: no picture %s in %s\n", sideBySidePicture.c_str(),
                   positional[0].c_str());
      return 1;
    }
    if (!WriteSideBySide(path, maxSide, sideBySideRect, dictionaries[0], sideBySide, pool,
                         !normalOnly))
      return 1;
  }

  if (!edgesSideBySide.empty()) {
    if (edgeSets.empty()) {
      std::fprintf(stderr, "zoomvane-quality: --edges-side-by-side needs an --edges folder\n");
      return 1;
    }
    if (!WriteEdgesSideBySide(edgeSets[0], edgesSideBySidePictures, dictionaries, edgesSideBySide,
                              pool))
      return 1;
  }
  for (std::size_t i = 0; i < pictureSets.size(); ++i)
    if (!MeasureDegraded(positional[i], pictureSets[i], methods, pool, maxSide, crop))
      return 1;
  for (std::size_t i = 0; i < edgeSets.size(); ++i)
    if (!MeasureEdges(edgeFolders[i], edgeSets[i], methods))
      return 1;
  std::printf("\nmagnifying time, all factors and pictures (%d threads):", pool.Threads());
  for (const Method& m : methods) {
    std::printf(" %s %.2f s", m.name.c_str(), m.seconds);
    if (m.normal >= 0 && methods[static_cast<std::size_t>(m.normal)].seconds > 0)
      std::printf(" (%.1fx)", m.seconds / methods[static_cast<std::size_t>(m.normal)].seconds);
    std::printf(";");
  }
  std::printf("\n");
  return 0;
}
