#include "tools/train/ValueFit.h"

#include "sr/BiTree.h"
#include "tools/train/DictionaryTrees.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// Exact sums for least-squares values: sum of detail x energy per sample, and of energy^2.
struct ValueSums {
  int64_t detail[16] = {};
  uint64_t energy2 = 0;
  int64_t count = 0;

  void Add(const TrainingPatch& p) {
    for (int i = 0; i < 16; ++i)
      detail[i] += int64_t{p.detail[i]} * p.energy;
    energy2 += static_cast<uint64_t>(int64_t{p.energy} * p.energy);
    ++count;
  }
  void Add(const ValueSums& other) {
    for (int i = 0; i < 16; ++i)
      detail[i] += other.detail[i];
    energy2 += other.energy2;
    count += other.count;
  }
};

}  // namespace

BuildStats FitValues(Dictionary& dictionary, const std::vector<PatchRange>& ranges,
                     const std::vector<TrainingPatch>& patches, const TrainerOptions& options) {
  const int count = static_cast<int>(dictionary.nodes.size());

  // 1. Cluster sums: leaves from their ranges, internal nodes from their children.
  std::vector<ValueSums> cluster(count);
  for (int i = count - 1; i >= 0; --i) {
    const DictionaryNode& n = dictionary.nodes[i];
    if (n.left < 0) {
      for (std::size_t k = ranges[i].first; k < ranges[i].second; ++k)
        cluster[i].Add(patches[k]);
    } else {
      cluster[i].Add(cluster[n.left]);
      cluster[i].Add(cluster[n.right]);
    }
  }

  // 2. Which node does the real search return for each patch? A search tree whose values
  // hold node indices tells.
  const CBiTree search(LinkTree(dictionary, [&](int i, CNode* node) {
    std::copy_n(dictionary.nodes[i].key, 16, node->key);
    node->value[0] = i;
  }));
  const int threads = std::max(options.threads, 1);
  std::vector<std::vector<ValueSums>> returned(threads, std::vector<ValueSums>(count));
  {
    std::vector<std::thread> workers;
    const std::size_t chunk = (patches.size() + threads - 1) / threads;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        const std::size_t begin = std::min(patches.size(), t * chunk);
        const std::size_t end = std::min(patches.size(), begin + chunk);
        int32_t query[16];
        for (std::size_t k = begin; k < end; ++k) {
          for (int i = 0; i < 16; ++i)
            query[i] = patches[k].key[i];
          returned[t][search.Search(query)[0]].Add(patches[k]);
        }
      });
    }
    for (auto& w : workers)
      w.join();
  }
  for (int t = 1; t < threads; ++t)
    for (int i = 0; i < count; ++i)
      returned[0][i].Add(returned[t][i]);

  // 3. Values: the least-squares fit to the returned patches, pulled towards the cluster's.
  // In float units a value is detail per unit of norm: sum(detail x norm) / sum(norm^2), with
  // norm = energy / 256.
  BuildStats built;
  built.patches = static_cast<int64_t>(patches.size());
  for (int i = 0; i < count; ++i) {
    const ValueSums& own = returned[0][i];
    const ValueSums& all = cluster[i];
    if (dictionary.nodes[i].left >= 0)
      built.returnedByInternal += own.count;
    const double ownNorm2 = static_cast<double>(own.energy2) / 65536.0;
    const double allNorm2 = static_cast<double>(all.energy2) / 65536.0;
    for (int s = 0; s < 16; ++s) {
      const double prior =
          allNorm2 > 0 ? static_cast<double>(all.detail[s]) / 256.0 / allNorm2 : 0.0;
      const double weight = ownNorm2 + options.shrinkage;
      const double value =
          weight > 0
              ? (static_cast<double>(own.detail[s]) / 256.0 + options.shrinkage * prior) / weight
              : prior;
      const double fixed = (own.count == 0) ? prior : value;
      dictionary.nodes[i].value[s] =
          static_cast<int32_t>(std::clamp(std::nearbyint(fixed * 256.0), -32767.0, 32767.0));
    }
  }
  return built;
}
