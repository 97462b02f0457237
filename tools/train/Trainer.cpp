#include "tools/train/Trainer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "sr/BiCubic2x2.h"
#include "sr/BiTree.h"
#include "tools/support/Resample.h"

namespace {

// Index tables of the 8 flips and transposes of a 4x4 patch: symmetry t takes sample
// table[t][i] of the original to position i. The step is symmetric under them (its
// interpolation weights depend only on distance, and patches sit on an even grid), so a flipped
// training patch is as true an example as the original.
std::array<std::array<int, 16>, 8> MakeSymmetries() {
  std::array<std::array<int, 16>, 8> tables{};
  for (int t = 0; t < 8; ++t)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        int rr = r;
        int cc = c;
        if (t & 4)
          std::swap(rr, cc);
        if (t & 1)
          rr = 3 - rr;
        if (t & 2)
          cc = 3 - cc;
        tables[t][r * 4 + c] = rr * 4 + cc;
      }
  return tables;
}

const std::array<std::array<int, 16>, 8> kSymmetries = MakeSymmetries();

// A node of the tree under construction: its key, and the range of patches whose greedy
// descent passes through it (the patch array is partitioned exactly as the descent splits).
struct BuildNode {
  int32_t key[16] = {};
  std::size_t begin = 0;
  std::size_t end = 0;
  int depth = 0;
  std::unique_ptr<BuildNode> left;
  std::unique_ptr<BuildNode> right;
};

// Weight of a patch in the clustering: its residual norm to the given power. The error a node's
// value makes on a patch grows with the square of its norm, so weighting by a power of the norm
// spends the tree's resolution where the error is.
double KeyWeight(const TrainingPatch& patch, int exponent) {
  const double norm = patch.energy / 256.0;
  double w = 1.0;
  for (int i = 0; i < exponent; ++i)
    w *= norm;
  return w;
}

void CentroidOf(const TrainingPatch* p, std::size_t n, int exponent, double* mean) {
  std::fill_n(mean, 16, 0.0);
  double total = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double w = KeyWeight(p[k], exponent);
    total += w;
    for (int i = 0; i < 16; ++i)
      mean[i] += w * p[k].key[i];
  }
  for (int i = 0; i < 16; ++i)
    mean[i] /= total;
}

void RoundKey(const double* c, int32_t* key) {
  for (int i = 0; i < 16; ++i)
    key[i] = static_cast<int32_t>(std::nearbyint(c[i]));
}

// Splits node by 2-means on its patches' keys. The first centroids lie one deviation to each
// side of the mean along the principal axis (a few power iterations); Lloyd iterations follow.
// The children's keys are the rounded centroids, and the patches are partitioned with the
// descent's own distance and tie rule, so every child's range holds exactly the patches the
// descent sends to it. Returns false (the node stays a leaf) when a side would get fewer than
// minLeaf patches.
bool SplitNode(BuildNode& node, TrainingPatch* patches, const TrainerOptions& options) {
  const std::size_t n = node.end - node.begin;
  if (node.depth >= options.maxDepth || n < 2 * static_cast<std::size_t>(options.minLeafPatches))
    return false;
  TrainingPatch* p = patches + node.begin;

  double mean[16];
  CentroidOf(p, n, options.keyWeight, mean);

  // Principal axis by power iteration from a fixed start.
  double axis[16];
  for (int i = 0; i < 16; ++i)
    axis[i] = 1.0 + 0.1 * i;
  double variance = 0.0;
  for (int iteration = 0; iteration < 4; ++iteration) {
    double next[16] = {};
    double sumSquares = 0.0;
    double total = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double w = KeyWeight(p[k], options.keyWeight);
      double d[16];
      double s = 0.0;
      for (int i = 0; i < 16; ++i) {
        d[i] = p[k].key[i] - mean[i];
        s += d[i] * axis[i];
      }
      sumSquares += w * s * s;
      total += w;
      for (int i = 0; i < 16; ++i)
        next[i] += w * s * d[i];
    }
    double length = 0.0;
    for (double v : next)
      length += v * v;
    length = std::sqrt(length);
    if (length == 0.0)
      return false;  // all keys equal: nothing to split
    for (int i = 0; i < 16; ++i)
      axis[i] = next[i] / length;
    variance = sumSquares / total;
  }
  const double deviation = std::sqrt(variance);
  double c0[16];
  double c1[16];
  for (int i = 0; i < 16; ++i) {
    c0[i] = mean[i] - deviation * axis[i];
    c1[i] = mean[i] + deviation * axis[i];
  }

  // Lloyd iterations. A patch goes right when it is no farther from c1 than from c0, that is
  // when key . (c1 - c0) >= (|c1|^2 - |c0|^2) / 2.
  for (int iteration = 0; iteration < options.iterations; ++iteration) {
    float direction[16];
    double bias = 0.0;
    for (int i = 0; i < 16; ++i) {
      direction[i] = static_cast<float>(c1[i] - c0[i]);
      bias += (c1[i] * c1[i] - c0[i] * c0[i]) / 2.0;
    }
    const float fbias = static_cast<float>(bias);
    double sum0[16] = {};
    double sum1[16] = {};
    double n0 = 0.0;
    double n1 = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      float dot = 0.0f;
      for (int i = 0; i < 16; ++i)
        dot += direction[i] * static_cast<float>(p[k].key[i]);
      const double w = KeyWeight(p[k], options.keyWeight);
      if (dot >= fbias) {
        for (int i = 0; i < 16; ++i)
          sum1[i] += w * p[k].key[i];
        n1 += w;
      } else {
        for (int i = 0; i < 16; ++i)
          sum0[i] += w * p[k].key[i];
        n0 += w;
      }
    }
    if (n0 == 0.0 || n1 == 0.0)
      return false;
    double moved = 0.0;
    for (int i = 0; i < 16; ++i) {
      const double a = sum0[i] / n0;
      const double b = sum1[i] / n1;
      moved += (a - c0[i]) * (a - c0[i]) + (b - c1[i]) * (b - c1[i]);
      c0[i] = a;
      c1[i] = b;
    }
    if (moved < 1e-4)
      break;
  }

  auto left = std::make_unique<BuildNode>();
  auto right = std::make_unique<BuildNode>();
  RoundKey(c0, left->key);
  RoundKey(c1, right->key);
  int32_t query[16];
  TrainingPatch* middle = std::partition(p, p + n, [&](const TrainingPatch& patch) {
    for (int i = 0; i < 16; ++i)
      query[i] = patch.key[i];
    return PatchDistance(right->key, query) > PatchDistance(left->key, query);  // ties go right
  });
  const std::size_t leftCount = static_cast<std::size_t>(middle - p);
  if (leftCount < static_cast<std::size_t>(options.minLeafPatches) ||
      n - leftCount < static_cast<std::size_t>(options.minLeafPatches))
    return false;
  left->begin = node.begin;
  left->end = node.begin + leftCount;
  right->begin = left->end;
  right->end = node.end;
  left->depth = right->depth = node.depth + 1;
  node.left = std::move(left);
  node.right = std::move(right);
  return true;
}

// Splits the whole tree with a pool of worker threads. Each split is computed by one thread from
// its own range of patches, so the result does not depend on the scheduling.
void GrowTree(BuildNode& root, std::vector<TrainingPatch>& patches, const TrainerOptions& options,
              const std::function<void(double)>& progress) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<BuildNode*> pending{&root};
  int busy = 0;
  std::size_t settled = 0;
  double reported = 0.0;
  const double total = static_cast<double>(patches.size());

  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !pending.empty() || busy == 0; });
      if (pending.empty())
        return;
      BuildNode* node = pending.back();
      pending.pop_back();
      ++busy;
      lock.unlock();
      const bool split = SplitNode(*node, patches.data(), options);
      lock.lock();
      --busy;
      if (split) {
        pending.push_back(node->right.get());
        pending.push_back(node->left.get());
      } else {
        settled += node->end - node->begin;
        const double share = total > 0 ? static_cast<double>(settled) / total : 1.0;
        if (progress && share - reported >= 0.05) {
          reported = share;
          progress(share);
        }
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < std::max(options.threads, 1); ++i)
    threads.emplace_back(worker);
  worker();
  for (auto& t : threads)
    t.join();
}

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

// A search tree with the dictionary's shape: node i of the result is made from
// dictionary.nodes[i] by fill(i, node), then linked to its children. Null for an empty
// dictionary.
template <typename Fill>
std::unique_ptr<CNode> LinkTree(const Dictionary& dictionary, const Fill& fill) {
  const int count = static_cast<int>(dictionary.nodes.size());
  std::vector<CNode*> made(count);
  for (int i = 0; i < count; ++i) {
    made[i] = new CNode;
    fill(i, made[i]);
  }
  for (int i = 0; i < count; ++i) {
    const DictionaryNode& n = dictionary.nodes[i];
    if (n.left >= 0) {
      made[i]->leaf = false;
      made[i]->left = made[n.left];
      made[i]->right = made[n.right];
    }
  }
  return std::unique_ptr<CNode>(count > 0 ? made[0] : nullptr);
}

// The tree the engine loads from the dictionary's file: the keys, and the values times their
// PatchWindow weights. nodes, if given, receives node i's CNode at index i.
std::unique_ptr<CNode> EngineTree(const Dictionary& dictionary,
                                  std::vector<const CNode*>* nodes = nullptr) {
  if (nodes != nullptr)
    nodes->assign(dictionary.nodes.size(), nullptr);
  return LinkTree(dictionary, [&](int i, CNode* node) {
    for (int s = 0; s < 16; ++s) {
      node->key[s] = dictionary.nodes[i].key[s];
      node->value[s] = dictionary.nodes[i].value[s] * PatchWindow[s];
    }
    if (nodes != nullptr)
      (*nodes)[i] = node;
  });
}

}  // namespace

CollectStats CollectPatches(const Array2D<int>& picture, const TrainerOptions& options,
                            std::vector<TrainingPatch>& out) {
  CollectStats stats;
  // The true plane, cut to even sides so that it is exactly twice its degraded version.
  Array2D<int> truth;
  truth.SetSize(picture.width & ~1, picture.height & ~1);
  truth.Blit(picture, 0, 0);
  Array2D<int> degraded;
  DownscaleAntialiased(truth, 2, degraded);
  BiCubic2x2 interpolator;
  Array2D<int> prediction;
  interpolator.Interpolate2x(degraded, prediction);

  const int32_t threshold = ScaledEnergyThreshold(options.energyThreshold);

  // Patches that lie wholly in the computed part of the prediction (4 .. 2W - 5).
  int32_t residual[16];
  for (int32_t y = 4; y + 3 <= prediction.height - 5; y += 2) {
    for (int32_t x = 4; x + 3 <= prediction.width - 5; x += 2) {
      ++stats.patches;
      ExtractResidual(prediction, degraded, x, y, residual);
      const int32_t energy = PatchEnergy(residual);
      if (energy <= threshold || energy <= 0)
        continue;
      ++stats.searched;
      NormalizePatch(residual, energy);
      TrainingPatch patch;
      patch.energy = energy;
      for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
          const int i = row * 4 + col;
          patch.key[i] = static_cast<int16_t>(std::clamp(residual[i], -32768, 32767));
          patch.detail[i] = static_cast<int16_t>(std::clamp(
              truth.rows[y + row][x + col] - prediction.rows[y + row][x + col], -32768, 32767));
        }
      const int variants = options.symmetries ? 8 : 1;
      for (int t = 0; t < variants; ++t) {
        TrainingPatch turned;
        turned.energy = energy;
        for (int i = 0; i < 16; ++i) {
          turned.key[i] = patch.key[kSymmetries[t][i]];
          turned.detail[i] = patch.detail[kSymmetries[t][i]];
        }
        out.push_back(turned);
      }
    }
  }
  return stats;
}

int Dictionary::LeafCount() const {
  return static_cast<int>(std::count_if(nodes.begin(), nodes.end(),
                                        [](const DictionaryNode& n) { return n.left < 0; }));
}

int Dictionary::Depth() const {
  int depth = 0;
  for (const auto& n : nodes)
    depth = std::max(depth, n.depth);
  return depth;
}

Dictionary BuildDictionary(std::vector<TrainingPatch>& patches, const TrainerOptions& options,
                           BuildStats* stats, const std::function<void(double)>& progress) {
  Dictionary dictionary;
  dictionary.header.energyThreshold = options.energyThreshold;

  // 1. Keys: the root's is the mean of all queries; the splits give the rest.
  BuildNode root;
  root.begin = 0;
  root.end = patches.size();
  if (!patches.empty()) {
    double mean[16];
    CentroidOf(patches.data(), patches.size(), options.keyWeight, mean);
    RoundKey(mean, root.key);
  }
  GrowTree(root, patches, options, progress);

  // 2. Flatten in preorder, the file's order; keep each node's range of patches.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  {
    std::vector<std::pair<const BuildNode*, int>> stack{{&root, -1}};
    while (!stack.empty()) {
      auto [node, parent] = stack.back();
      stack.pop_back();
      const int index = static_cast<int>(dictionary.nodes.size());
      DictionaryNode& out = dictionary.nodes.emplace_back();
      std::copy_n(node->key, 16, out.key);
      out.depth = node->depth;
      ranges.emplace_back(node->begin, node->end);
      if (parent >= 0) {
        DictionaryNode& p = dictionary.nodes[parent];
        (p.left < 0 ? p.left : p.right) = index;
      }
      if (node->left) {
        stack.emplace_back(node->right.get(), index);
        stack.emplace_back(node->left.get(), index);
      }
    }
  }
  const int count = static_cast<int>(dictionary.nodes.size());

  // 3. Cluster sums: leaves from their ranges, internal nodes from their children.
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

  // 4. Which node does the real search return for each patch? A search tree whose values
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

  // 5. Values: the least-squares fit to the returned patches, pulled towards the cluster's.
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
  if (stats != nullptr)
    *stats = built;
  return dictionary;
}

namespace {

// The plane seen through symmetry t of kSymmetries' numbering (bit 2 transposes, bit 0 flips
// the rows, bit 1 the columns).
void TurnPlane(const Array2D<int>& in, int t, Array2D<int>& out) {
  const bool transpose = (t & 4) != 0;
  const int w = transpose ? in.height : in.width;
  const int h = transpose ? in.width : in.height;
  out.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sx = (t & 2) ? w - 1 - x : x;
      int sy = (t & 1) ? h - 1 - y : y;
      if (transpose)
        std::swap(sx, sy);
      out.rows[y][x] = in.rows[sy][sx];
    }
}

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
void RefitPlane(const Array2D<int>& plane, CSuperResolution& engine,
                const std::unordered_map<const int32_t*, int>& index,
                std::vector<RefitSums>& sums) {
  Array2D<int> truth;
  truth.SetSize(plane.width & ~1, plane.height & ~1);
  truth.Blit(plane, 0, 0);
  Array2D<int> degraded;
  DownscaleAntialiased(truth, 2, degraded);
  Array2D<int> prediction;
  engine.interpolator.Interpolate2x(degraded, prediction);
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
  for (int32_t y = 4; y + 3 <= prediction.height - 5; y += 2)
    for (int32_t x = 4; x + 3 <= prediction.width - 5; x += 2) {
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
        RefitPlane(turned, engine, index, sums[t]);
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

bool WriteDictionary(const Dictionary& dictionary, const std::string& path, std::string& error) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot create " + temporary;
    return false;
  }
  // The engine's tree for these values, written by the engine's own codec. Keys and values are
  // whole multiples of 1/256, so the loader's trunc(s x 256) gives them back exactly.
  const std::unique_ptr<CNode> tree = EngineTree(dictionary);
  bool ok = WriteDictionaryStream(file, dictionary.header, tree.get());
  ok = (std::fclose(file) == 0) && ok;
  if (ok) {
    std::error_code failure;
    std::filesystem::rename(temporary, path, failure);
    if (!failure)
      return true;
    error = "cannot replace " + path + ": " + failure.message();
  } else {
    error = "cannot write " + temporary;
  }
  std::remove(temporary.c_str());
  return false;
}
