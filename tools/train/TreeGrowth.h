// Growing the trained tree's keys: recursive 2-means on the queries, each split made so that
// the patches divide exactly as the engine's greedy descent divides them.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "tools/train/Trainer.h"

// The training patches of one node, patches[first .. second): those whose greedy descent
// passes through it.
using PatchRange = std::pair<std::size_t, std::size_t>;

// Grows the tree from the patches, which are reordered so that every node's patches are
// contiguous. Appends the nodes to dictionary.nodes in preorder, the file's order, with their
// keys, children and depths (values stay 0), and returns the range of patches of each node.
// progress, if set, is called from worker threads with the share of patches (0..1) already
// settled in leaves.
std::vector<PatchRange> GrowTree(Dictionary& dictionary, std::vector<TrainingPatch>& patches,
                                 const TrainerOptions& options,
                                 const std::function<void(double)>& progress);
