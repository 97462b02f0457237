/*
 * Turns training planes into one quantised linear map per dictionary node, in passes that feed on
 * each other. FitLeafMaps numbers the tree's nodes in preorder and has worker threads run
 * CollectPlane, which fills flat per-node arrays of least-squares sums. Those sums are folded from
 * children into parents, then solved from the root down, so that a node can lean on its parent's
 * answer. QuantizeLeafMaps packs the running total and the engine receives it, so the next pass
 * measures what is still missing. Workers share the engine while they run, and its maps are
 * replaced only after they have been joined.
 */
#include "tools/train/LeafMapFit.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "sr/BiTree.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"

namespace {

constexpr int kF = kLeafMapTerms;
constexpr int kFit = 16 * kF;  // a node's map while fitting: A[s][j] at s x kF + j
// The symmetric kF x kF sums of features times features, upper triangle.
constexpr int kGram = kF * (kF + 1) / 2;
// With 17 terms a node takes 153 + 272 = 425 doubles.
constexpr int kSums = kGram + 16 * kF;  // and the 16 x kF sums of detail times features

int GramIndex(int i, int j) {
  if (i > j)
    std::swap(i, j);
  // Row i starts after the shorter rows above it: (0, 0..16) fill 0..16, (1, 2) lands at 17 + 1 =
  // 18, and (16, 16) is the last entry, 152.
  return i * kF - i * (i - 1) / 2 + (j - i);
}

// The plane turned by one of the 8 flips and transposes (bit 0 mirrors x, bit 1 y, bit 2
// swaps the axes first).
Array2D<int> Turned(const Array2D<int>& plane, int t) {
  const bool swap = (t & 4) != 0;
  Array2D<int> out;
  out.SetSize(swap ? plane.height : plane.width, swap ? plane.width : plane.height);
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      // The axes are swapped first, so the mirrors below work in source coordinates and use the
      // source's sides. Bits 0 and 1 have the opposite roles in TurnPlane, so the two numberings
      // are not interchangeable.
      int32_t sx = swap ? y : x;
      int32_t sy = swap ? x : y;
      if (t & 1)
        sx = plane.width - 1 - sx;
      if (t & 2)
        sy = plane.height - 1 - sy;
      out.rows[y][x] = plane.rows[sy][sx];
    }
  return out;
}

// The sums of one plane, added to sums (kSums per node, preorder).
void CollectPlane(const CSuperResolution& engine,
                  const std::unordered_map<const int32_t*, int>& nodeOf, int32_t mapEnergy,
                  const Array2D<int>& plane, std::vector<double>& sums, double& patches) {
  Array2D<int> truth;
  truth.SetSize(plane.width & ~1, plane.height & ~1);
  truth.Blit(plane, 0, 0);
  Array2D<int> degraded;
  DownscaleAntialiased(truth, 2, degraded);
  Array2D<int> stepped;
  EnginePyramid(engine).Step(degraded, stepped, 1);
  BiCubic2x2 interpolator;
  interpolator.level = engine.level;
  Array2D<int> interp;
  interpolator.Interpolate2x(degraded, interp);
  const int32_t threshold = engine.EnergyThreshold();
  const int32_t border = 4;
  int32_t q[16];
  double x[kF];
  // The constant term is set once, as the loop over j below fills only 0..15. It makes the (16,
  // 16) sum the plain total of norm^2, which FitLeafMaps reads back.
  x[16] = 1.0;
  // 4x4 patches every 2 samples, so neighbours overlap. For a height of 100, y runs from 4 to 92.
  for (int32_t y = border; y + 3 <= interp.height - 1 - border; y += 2)
    for (int32_t px = border; px + 3 <= interp.width - 1 - border; px += 2) {
      ExtractResidual(interp, degraded, px, y, q);
      const int32_t energy = PatchEnergy(q);
      if (energy <= threshold || energy <= mapEnergy || energy <= 0)
        continue;
      NormalizePatch(q, energy);
      const int32_t* value = engine.Tree().Search(q);
      if (value == nullptr)
        continue;
      // Search returns a node's value array, and its address identifies the node; nodeOf must
      // therefore come from this same engine's tree.
      double* s = &sums[static_cast<std::size_t>(nodeOf.at(value)) * kSums];
      for (int j = 0; j < 16; ++j)
        x[j] = std::clamp(q[j], -kLeafMapQueryLimit, kLeafMapQueryLimit) / 256.0;
      // The step adds value x norm: a patch asks of its map missing / norm, weighed by norm^2.
      const double norm = energy / 256.0;
      const double n2 = norm * norm;
      for (int i = 0; i < kF; ++i)
        for (int j = i; j < kF; ++j)
          s[GramIndex(i, j)] += n2 * x[i] * x[j];
      for (int k = 0; k < 16; ++k) {
        // The target times its weight, (missing / norm) x norm^2, is norm x missing. With energy
        // 512 the norm is 2; 6 missing is a target of 3 with weight 4, which adds 12 x x[j].
        const double missing =
            truth.rows[y + k / 4][px + k % 4] - stepped.rows[y + k / 4][px + k % 4];
        for (int j = 0; j < kF; ++j)
          s[kGram + k * kF + j] += norm * missing * x[j];
      }
      patches += 1.0;
    }
}

// Solves a w = b for a symmetric positive definite a (kF x kF) by Cholesky; b becomes w.
void Solve(const double (&a)[kF][kF], double* b) {
  double l[kF][kF] = {};
  for (int i = 0; i < kF; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = a[i][j];
      for (int k = 0; k < j; ++k)
        s -= l[i][k] * l[j][k];
      // The floor keeps a pivot that is zero, or negative from rounding, out of the square root
      // and the divisions.
      l[i][j] = i == j ? std::sqrt(std::max(s, 1e-12)) : s / l[j][j];
    }
  // Forward substitution in place: entries before i already hold the intermediate solution. The
  // second loop then runs backwards through the transpose of l.
  for (int i = 0; i < kF; ++i) {
    double s = b[i];
    for (int k = 0; k < i; ++k)
      s -= l[i][k] * b[k];
    b[i] = s / l[i][i];
  }
  for (int i = kF - 1; i >= 0; --i) {
    double s = b[i];
    for (int k = i + 1; k < kF; ++k)
      s -= l[k][i] * b[k];
    b[i] = s / l[i][i];
  }
}

}  // namespace

LeafMaps QuantizeLeafMaps(const std::vector<double>& maps, const CNode* root) {
  // Coefficient (s, j) is stored times PatchWindow[s] x 2^shift.
  double largest = 0.0;
  for (std::size_t i = 0; i < maps.size(); ++i)
    largest = std::max(largest, std::abs(maps[i]) * PatchWindow[(i % kFit) / kF]);
  uint32_t shift = 24;
  // A largest weighted coefficient of 3.0 gives shift 13: 3 x 8192 = 24576 fits, 3 x 16384 does
  // not. All-zero maps keep 24; what is still too large at shift 1 is clamped below.
  while (shift > 1 && std::ldexp(largest, static_cast<int>(shift)) > 32767.0)
    --shift;
  LeafMaps out;
  out.shift = shift;
  out.fingerprint = LeafMapFingerprint(root);
  const std::size_t nodes = maps.size() / kFit;
  out.coefficients.assign(nodes * kLeafMapSize, 0);
  for (std::size_t n = 0; n < nodes; ++n)
    for (int s = 0; s < 16; ++s)
      for (int j = 0; j < kF; ++j) {
        const double v = std::ldexp(maps[n * kFit + s * kF + j] * PatchWindow[s],
                                    static_cast<int>(shift));
        // Terms go in pairs, each pair holding 16 samples of two adjacent numbers: s = 3, j = 5
        // goes to (32 + 3) x 2 + 1 = 71. The odd 17th term leaves its partner at the zero from
        // assign.
        out.coefficients[n * kLeafMapSize + (16 * (j / 2) + s) * 2 + j % 2] =
            static_cast<int16_t>(std::clamp(std::nearbyint(v), -32767.0, 32767.0));
      }
  return out;
}

LeafMaps FitLeafMaps(CSuperResolution& engine, const std::vector<Array2D<int>>& planes,
                     const LeafMapOptions& options, const std::function<void(int)>& progress) {
  const std::vector<const CNode*> nodes = PreorderNodes(engine.Tree().Root());
  const std::size_t count = nodes.size();
  std::unordered_map<const int32_t*, int> nodeOf;
  std::vector<int> parent(count, -1);
  for (std::size_t i = 0; i < count; ++i)
    nodeOf[nodes[i]->value] = static_cast<int>(i);
  {
    std::unordered_map<const CNode*, int> number;
    for (std::size_t i = 0; i < count; ++i)
      number[nodes[i]] = static_cast<int>(i);
    for (std::size_t i = 0; i < count; ++i)
      if (!nodes[i]->leaf) {
        parent[number.at(nodes[i]->left)] = static_cast<int>(i);
        parent[number.at(nodes[i]->right)] = static_cast<int>(i);
      }
  }
  // The planes to fit on: each one, and with symmetries its 7 other turns (made as needed).
  const int turns = options.symmetries ? 8 : 1;
  // Job 10 with 8 turns is plane 1, turn 2.
  const std::size_t jobs = planes.size() * static_cast<std::size_t>(turns);
  const int threads = std::clamp(options.threads, 1, 8);

  const int32_t mapEnergy = options.threshold > 0.0f ? ScaledEnergyThreshold(options.threshold) : 0;
  std::vector<double> maps(count * kFit, 0.0);
  LeafMaps quantized;
  for (int pass = 1; pass <= options.passes; ++pass) {
    std::vector<double> total(count * kSums, 0.0);
    double patches = 0.0;
    // A batch of planes at a time, each into sums of its own, added in the planes' order.
    std::vector<std::vector<double>> own(static_cast<std::size_t>(threads));
    std::vector<double> ownPatches(static_cast<std::size_t>(threads));
    for (std::size_t first = 0; first < jobs; first += static_cast<std::size_t>(threads)) {
      const std::size_t batch = std::min(jobs - first, static_cast<std::size_t>(threads));
      std::vector<std::thread> workers;
      for (std::size_t t = 0; t < batch; ++t)
        workers.emplace_back([&, t] {
          // One job per buffer, cleared each time: summing several jobs here first would make the
          // rounding depend on the thread count.
          own[t].assign(count * kSums, 0.0);
          ownPatches[t] = 0.0;
          const std::size_t job = first + t;
          const int turn = static_cast<int>(job % static_cast<std::size_t>(turns));
          const Array2D<int>& plane = planes[job / static_cast<std::size_t>(turns)];
          if (turn == 0)
            CollectPlane(engine, nodeOf, mapEnergy, plane, own[t], ownPatches[t]);
          else
            CollectPlane(engine, nodeOf, mapEnergy, Turned(plane, turn), own[t], ownPatches[t]);
        });
      for (auto& w : workers)
        w.join();
      for (std::size_t t = 0; t < batch; ++t) {
        for (std::size_t k = 0; k < total.size(); ++k)
          total[k] += own[t][k];
        patches += ownPatches[t];
      }
    }
    // Each node's sums over its subtree: children follow their parents in preorder.
    for (std::size_t i = count; i-- > 1;)
      for (int k = 0; k < kSums; ++k)
        total[static_cast<std::size_t>(parent[i]) * kSums + k] += total[i * kSums + k];
    // Node 0 now holds the sums of the whole tree, so this is the average norm^2 over all patches.
    const double meanNorm2 = patches > 0 ? total[GramIndex(16, 16)] / patches : 1.0;
    const double lambda = options.shrinkage * meanNorm2;
    std::vector<double> step(count * kFit, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
      const double* s = &total[i * kSums];
      double a[kF][kF];
      for (int r = 0; r < kF; ++r)
        for (int c = 0; c < kF; ++c)
          a[r][c] = s[GramIndex(r, c)] + (r == c ? lambda : 0.0);
      // Parents have lower indices, so their step is ready. With a positive lambda, a node without
      // patches solves lambda w = lambda prior and takes over its parent's step.
      const double* prior =
          parent[i] >= 0 ? &step[static_cast<std::size_t>(parent[i]) * kFit] : nullptr;
      for (int k = 0; k < 16; ++k) {
        double b[kF];
        for (int j = 0; j < kF; ++j)
          b[j] = s[kGram + k * kF + j] + (prior ? lambda * prior[k * kF + j] : 0.0);
        Solve(a, b);
        std::copy_n(b, kF, &step[i * kFit + static_cast<std::size_t>(k) * kF]);
      }
    }
    for (std::size_t k = 0; k < maps.size(); ++k)
      maps[k] += options.damping * step[k];
    // Made from the unrounded maps each time, so rounding does not build up over passes.
    quantized = QuantizeLeafMaps(maps, engine.Tree().Root());
    quantized.energy = mapEnergy;
    engine.SetLeafMaps(quantized);
    if (progress)
      progress(pass);
  }
  return quantized;
}
