#include "tools/train/Trainer.h"

#include "tools/train/TreeGrowth.h"
#include "tools/train/ValueFit.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
  // Keys first: the root's is the mean of all queries, the splits give the rest. Then the
  // values, for the tree as the engine will search it.
  const std::vector<PatchRange> ranges = GrowTree(dictionary, patches, options, progress);
  const BuildStats built = FitValues(dictionary, ranges, patches, options);
  if (stats != nullptr)
    *stats = built;
  return dictionary;
}

void ScaleValues(Dictionary& dictionary, double gain) {
  for (DictionaryNode& node : dictionary.nodes)
    for (int32_t& v : node.value)
      v = static_cast<int32_t>(std::lround(static_cast<double>(v) * gain));
}
