// Training patches: the queries the step searches with and the detail its prediction misses.
#include "tools/train/Trainer.h"

#include "sr/BiCubic2x2.h"
#include "tools/support/Resample.h"
#include "tools/train/Symmetries.h"

#include <algorithm>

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
