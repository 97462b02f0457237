// Fits the linear maps of a dictionary's nodes (sr/LeafMaps.h) to training planes.
//
// Each pass runs the real step, with the maps of the passes before, over every plane and its
// degraded half, and for each patch it searches collects what the step still misses at the
// patch's 16 samples against the patch's features (its normalised residual and a constant),
// weighted by the residual's norm as the step weighs the value. A node's map is then the
// ridge regression of that detail on the features over the node's whole subtree, pulled
// towards its parent's map by `shrinkage` patches of average norm (the root's towards no
// map), and a pass adds `damping` times it to the maps so far. The sums of each plane are
// made by one thread and added in the planes' order, so the file is the same for any number
// of threads.
#pragma once

#include <functional>
#include <vector>

#include "core/Array2D.h"
#include "sr/LeafMaps.h"
#include "sr/SuperResolution.h"

struct LeafMapOptions {
  double shrinkage = 2.0;  // in patches of average norm
  // The residual norm a patch must pass to be mapped (and fitted): below it the dictionary's
  // values stay. 0 maps every patch the step searches.
  float threshold = 0.0f;
  int passes = 4;
  double damping = 1.0;
  bool symmetries = true;  // also fit on the 8 flips and transposes of every plane
  int threads = 2;
};

// The maps for engine's dictionary (which must have a tree); engine's own maps are replaced
// along the way and hold the result at the end. progress, if set, gets each finished pass.
LeafMaps FitLeafMaps(CSuperResolution& engine, const std::vector<Array2D<int>>& planes,
                     const LeafMapOptions& options,
                     const std::function<void(int pass)>& progress = {});

// The maps (16 x kLeafMapTerms doubles per node, A[s][j] at s x 17 + j, in values per unit of
// query) in int16 with the PatchWindow weights and the largest shift that holds every
// coefficient, laid out as the maps file holds them, for the tree under root.
LeafMaps QuantizeLeafMaps(const std::vector<double>& maps, const CNode* root);
