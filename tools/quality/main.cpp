// zoomvane-quality: measures what a dictionary gains.
//
//   zoomvane-quality [options] PICTURE_FOLDER
//
// Every picture (halved first while its longer side exceeds --max-side) is degraded by an
// antialiased bicubic downscale by 2 and by 4, magnified back and compared with the original
// on the luminance plane, with a border crop: by the super-resolution pyramid with each
// dictionary given, by the same pyramid with an empty dictionary (interpolation alone), and by
// a plain bicubic enlargement. Prints one Markdown table per factor, with the mean.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sr/SuperResolution.h"
#include "tools/support/Metrics.h"
#include "tools/support/PictureFile.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"

namespace {

const char kUsage[] =
    "usage: zoomvane-quality [options] PICTURE_FOLDER\n"
    "  --dict FILE      a dictionary to measure (repeatable; default SR.dic beside the program)\n"
    "  --max-side N     halve pictures until their longer side is at most N (default 1600)\n"
    "  --crop N         border left out of the measures, in output samples (default 8)\n";

struct Method {
  std::string name;
  std::unique_ptr<CSuperResolution> engine;  // null for plain bicubic
  std::unique_ptr<PlaneMagnifier> magnifier;
};

struct Score {
  double psnr = 0.0;
  double ssim = 0.0;
};

// Nodes, leaves and depth of a loaded tree, walked without recursion.
void DescribeTree(const CBiTree& tree, long& nodes, long& leaves, int& depth) {
  nodes = leaves = 0;
  depth = 0;
  std::vector<std::pair<const CNode*, int>> stack;
  if (tree.treeRoot != nullptr)
    stack.emplace_back(tree.treeRoot, 0);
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

std::string ProgramFolder(const char* argv0) {
  std::error_code failure;
  std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", failure);
  if (failure)
    self = std::filesystem::absolute(argv0);
  return self.parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> dictionaries;
  int maxSide = 1600;
  int crop = 8;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dict" && i + 1 < argc) {
      dictionaries.push_back(argv[++i]);
    } else if ((arg == "--max-side" || arg == "--crop") && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || v < 0 || v > (1 << 20)) {
        std::fprintf(stderr, "zoomvane-quality: bad value for %s\n", arg.c_str());
        return 2;
      }
      (arg == "--crop" ? crop : maxSide) = static_cast<int>(v);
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
  if (positional.size() != 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (dictionaries.empty())
    dictionaries.push_back(ProgramFolder(argv[0]) + "/SR.dic");

  // The methods, in the order of the table's columns.
  std::vector<Method> methods;
  for (const std::string& path : dictionaries) {
    Method m;
    m.name = std::filesystem::path(path).filename().string();
    m.engine = std::make_unique<CSuperResolution>();
    if (m.engine->LoadDictionary(path) != 0) {
      std::fprintf(stderr, "zoomvane-quality: cannot open %s\n", path.c_str());
      return 1;
    }
    m.magnifier = std::make_unique<EnginePyramid>(*m.engine);
    long nodes = 0;
    long leaves = 0;
    int depth = 0;
    DescribeTree(m.engine->tree, nodes, leaves, depth);
    std::printf("%s: %ld bytes, %ld nodes, %ld leaves, depth %d, energy threshold %g\n",
                m.name.c_str(), static_cast<long>(std::filesystem::file_size(path)), nodes, leaves,
                depth, static_cast<double>(m.engine->header.energyThreshold));
    methods.push_back(std::move(m));
  }
  {
    Method empty;
    empty.name = "empty";
    empty.engine = std::make_unique<CSuperResolution>();
    empty.magnifier = std::make_unique<EnginePyramid>(*empty.engine);
    methods.push_back(std::move(empty));
    Method bicubic;
    bicubic.name = "bicubic";
    bicubic.magnifier = std::make_unique<PlainBicubic>();
    methods.push_back(std::move(bicubic));
  }

  std::vector<std::string> pictures;
  try {
    pictures = ListPictureFiles(positional[0]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zoomvane-quality: %s\n", e.what());
    return 1;
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "zoomvane-quality: no pictures in %s\n", positional[0].c_str());
    return 1;
  }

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
      return 1;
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
      std::vector<Score> row;
      for (Method& m : methods) {
        Array2D<int> result;
        m.magnifier->Magnify(degraded, f, result);
        row.push_back({Psnr(truth, result, crop), Ssim(truth, result, crop)});
      }
      scores[fi].push_back(row);
    }
  }

  const std::size_t first = 0;                   // the first dictionary
  const std::size_t empty = methods.size() - 2;  // the empty dictionary
  for (int fi = 0; fi < 2; ++fi) {
    std::printf("\n%dx, Y PSNR (dB) / SSIM, border crop %d\n\n| picture | size |", factors[fi],
                crop);
    for (const Method& m : methods)
      std::printf(" %s |", m.name.c_str());
    std::printf(" %s - empty |\n|---|---|", methods[first].name.c_str());
    for (std::size_t k = 0; k <= methods.size(); ++k)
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
      std::printf(" %+.2f |\n", row[first].psnr - row[empty].psnr);
    }
    std::printf("| **mean** | |");
    for (const Score& s : mean)
      std::printf(" **%.2f / %.4f** |", s.psnr, s.ssim);
    std::printf(" **%+.2f** |\n", mean[first].psnr - mean[empty].psnr);
  }
  return 0;
}
