// Fitting the values of a grown tree to its training patches.
#pragma once

#include <vector>

#include "tools/train/Trainer.h"
#include "tools/train/TreeGrowth.h"

// Sets every node's value to the least-squares fit over the patches for which the engine's
// real search returns that node (internal nodes included), pulled towards the fit over the
// node's whole cluster by options.shrinkage, and to the cluster's fit where the search returns
// the node for no patch. ranges are GrowTree's.
BuildStats FitValues(Dictionary& dictionary, const std::vector<PatchRange>& ranges,
                     const std::vector<TrainingPatch>& patches, const TrainerOptions& options);
