#include "tools/train/TreeGrowth.h"

#include "sr/BiTree.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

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
void SplitAll(BuildNode& root, std::vector<TrainingPatch>& patches, const TrainerOptions& options,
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

}  // namespace

std::vector<PatchRange> GrowTree(Dictionary& dictionary, std::vector<TrainingPatch>& patches,
                                 const TrainerOptions& options,
                                 const std::function<void(double)>& progress) {
  // 1. Keys: the root's is the mean of all queries; the splits give the rest.
  BuildNode root;
  root.begin = 0;
  root.end = patches.size();
  if (!patches.empty()) {
    double mean[16];
    CentroidOf(patches.data(), patches.size(), options.keyWeight, mean);
    RoundKey(mean, root.key);
  }
  SplitAll(root, patches, options, progress);

  // 2. Flatten in preorder, the file's order; keep each node's range of patches.
  std::vector<PatchRange> ranges;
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
  return ranges;
}
