// Training patches: the queries the step searches with and the detail its prediction misses.
#include "tools/train/Trainer.h"

#include "sr/BiCubic2x2.h"
#include "tools/support/Pyramid.h"
#include "tools/support/Resample.h"
#include "tools/train/Symmetries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

void DegradePlane(const Array2D<int>& picture, const TrainerOptions& options, Array2D<int>& truth,
                  Array2D<int>& degraded, int32_t& border) {
  if (!options.chain.empty()) {
    // Cut to multiples of the level's factor, so that the truth is exactly twice what the
    // levels below make of its shrunk version.
    const int32_t levels = static_cast<int32_t>(options.chain.size());
    const int32_t factor = 2 << levels;
    truth.SetSize(picture.width / factor * factor, picture.height / factor * factor);
    truth.Blit(picture, 0, 0);
    Array2D<int> plane;
    DownscaleAntialiased(truth, factor, plane);
    EnginePyramid pyramid(options.chain);
    Array2D<int> next;
    for (int32_t level = 1; level <= levels; ++level) {
      pyramid.Step(plane, next, level);
      std::swap(plane, next);
    }
    if (options.steer != nullptr && options.steerWeight > 0.0) {
      // Rounded to the nearest sample, halves up, in integers: the same for any thread count.
      EnginePyramid steerStep(*options.steer);
      Array2D<int> steered;
      steerStep.Step(plane, steered, levels + 1);
      const int64_t w = std::llround(options.steerWeight * 65536.0);
      for (int32_t y = 0; y < truth.height; ++y)
        for (int32_t x = 0; x < truth.width; ++x) {
          const int64_t mixed = (65536 - w) * truth.rows[y][x] + w * steered.rows[y][x];
          truth.rows[y][x] = static_cast<int>((mixed + 32768) >> 16);
        }
    }
    degraded = std::move(plane);
    border = kChainBorder;
    return;
  }
  if (options.cascade == nullptr) {
    // The true plane, cut to even sides so that it is exactly twice its degraded version.
    truth.SetSize(picture.width & ~1, picture.height & ~1);
    truth.Blit(picture, 0, 0);
    DownscaleAntialiased(truth, 2, degraded);
    border = 4;
    return;
  }
  // Cut to multiples of 4, so that the truth is exactly twice the magnified quarter.
  truth.SetSize(picture.width & ~3, picture.height & ~3);
  truth.Blit(picture, 0, 0);
  Array2D<int> quarter;
  DownscaleAntialiased(truth, 4, quarter);
  CSuperResolution::EnsembleWorkspace work;
  options.cascade->Upscale2xBackProjected(quarter, degraded, 0, work);
  // The step's samples within its margin of an edge are not computed in full, and the
  // interpolation of a patch reads 2 samples around it.
  border = 2 * (kBackProjectedMargin + 4);
}

CollectStats CollectPatches(const Array2D<int>& picture, const TrainerOptions& options,
                            std::vector<TrainingPatch>& out) {
  CollectStats stats;
  Array2D<int> truth;
  Array2D<int> degraded;
  int32_t border = 4;
  DegradePlane(picture, options, truth, degraded, border);
  BiCubic2x2 interpolator;
  Array2D<int> prediction;
  interpolator.Interpolate2x(degraded, prediction);

  const int32_t threshold = ScaledEnergyThreshold(options.energyThreshold);

  // Patches that lie wholly in the computed part of the prediction (4 .. 2W - 5 for the plain
  // degradation; further in for the cascade's, whose edges are not exact).
  int32_t residual[16];
  for (int32_t y = border; y + 3 <= prediction.height - 1 - border; y += 2) {
    for (int32_t x = border; x + 3 <= prediction.width - 1 - border; x += 2) {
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
