// The joint refit: values moved by what the engine's own step still misses.
#include "tools/train/Trainer.h"

#include "tools/support/Resample.h"
#include "tools/train/DictionaryTrees.h"
#include "tools/train/Symmetries.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Exact sums of one refit pass for one node: sum of (w e) x missing detail, and of (w e)^2,
// per sample, with w the window weight and e the patch energy.
struct RefitSums {
  int64_t numerator[16] = {};
  unsigned __int128 denominator[16] = {};
};

// The engine's header and tree for the dictionary's current values; `index` maps a returned
// value pointer to its node.
void LoadTree(const Dictionary& dictionary, CSuperResolution& engine,
              std::unordered_map<const int32_t*, int>& index) {
  std::vector<const CNode*> nodes;
  engine.SetDictionary(dictionary.header, EngineTree(dictionary, &nodes));
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i)
    index[nodes[i]->value] = i;
}

// One plane through the step; adds the refit sums of every searched patch.
void RefitPlane(const Array2D<int>& plane, const TrainerOptions& options,
                CSuperResolution& engine, const std::unordered_map<const int32_t*, int>& index,
                std::vector<RefitSums>& sums) {
  Array2D<int> truth;
  Array2D<int> degraded;
  int32_t border = 4;
  DegradePlane(plane, options, truth, degraded, border);
  Array2D<int> prediction;
  BiCubic2x2 interpolator;
  interpolator.level = engine.level;
  interpolator.Interpolate2x(degraded, prediction);
  Array2D<int64_t> detail;
  engine.PredictDetail(prediction, degraded, detail);
  // What the step still misses: the truth minus the step's result.
  Array2D<int> missing;
  missing.SetSize(truth.width, truth.height);
  for (int y = 0; y < truth.height; ++y)
    for (int x = 0; x < truth.width; ++x)
      missing.rows[y][x] = truth.rows[y][x] - prediction.rows[y][x] -
                           static_cast<int>(DetailToSample(detail.rows[y][x]));
  const int32_t threshold = engine.EnergyThreshold();
  int32_t residual[16];
  for (int32_t y = border; y + 3 <= prediction.height - 1 - border; y += 2)
    for (int32_t x = border; x + 3 <= prediction.width - 1 - border; x += 2) {
      ExtractResidual(prediction, degraded, x, y, residual);
      const int32_t energy = PatchEnergy(residual);
      if (energy <= threshold || energy <= 0)
        continue;
      NormalizePatch(residual, energy);
      RefitSums& node = sums[index.at(engine.Tree().Search(residual))];
      for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
          const int s = row * 4 + col;
          const int64_t a = int64_t{PatchWindow[s]} * energy;
          node.numerator[s] += a * missing.rows[y + row][x + col];
          node.denominator[s] += static_cast<unsigned __int128>(a * a);
        }
    }
}

}  // namespace

void RefitValues(Dictionary& dictionary, const std::vector<Array2D<int>>& planes,
                 const TrainerOptions& options, double damping) {
  const int count = static_cast<int>(dictionary.nodes.size());
  const int threads = std::max(options.threads, 1);
  const int variants = options.symmetries ? 8 : 1;
  const int jobs = static_cast<int>(planes.size()) * variants;
  std::vector<std::vector<RefitSums>> sums(threads, std::vector<RefitSums>(count));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      CSuperResolution engine;
      std::unordered_map<const int32_t*, int> index;
      LoadTree(dictionary, engine, index);
      Array2D<int> turned;
      for (int job = t; job < jobs; job += threads) {
        TurnPlane(planes[job / variants], job % variants, turned);
        RefitPlane(turned, options, engine, index, sums[t]);
      }
    });
  }
  for (auto& w : workers)
    w.join();
  // Integer sums: the total does not depend on how the planes were shared out.
  for (int i = 0; i < count; ++i) {
    for (int t = 1; t < threads; ++t)
      for (int s = 0; s < 16; ++s) {
        sums[0][i].numerator[s] += sums[t][i].numerator[s];
        sums[0][i].denominator[s] += sums[t][i].denominator[s];
      }
    // A value sample q adds q x w x e / 2^20 to its sample, so the least-squares step for q is
    // 2^20 x sum(w e x missing) / sum((w e)^2).
    for (int s = 0; s < 16; ++s) {
      const RefitSums& n = sums[0][i];
      if (n.denominator[s] == 0)
        continue;
      const double step =
          1048576.0 * static_cast<double>(n.numerator[s]) / static_cast<double>(n.denominator[s]);
      const double q = dictionary.nodes[i].value[s] + damping * step;
      dictionary.nodes[i].value[s] =
          static_cast<int32_t>(std::clamp(std::nearbyint(q), -32767.0, 32767.0));
    }
  }
}
