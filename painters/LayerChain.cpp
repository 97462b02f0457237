/*
 * Builds a stack of 2x layers in which each reads the one below, over a level 0 that is either
 * owned or borrowed from another chain, which must then outlive this one.
 */
#include "painters/LayerChain.h"

LayerChain::LayerChain(VirtualMegaCanvas* source, TVParams* tv, CSuperResolution* engine)
    : own0_(std::make_unique<NRLayer>(source, tv)), level0_(own0_.get()) {
  // Built bottom up, because Level(k - 1) dereferences a layer that must already exist.
  for (int k = 1; k < kLevels; ++k)
    steps_[k] = std::make_unique<SRLayer>(&Level(k - 1), engine);
}

LayerChain::LayerChain(LayerChain& base, CSuperResolution* engine, Quality quality,
                       bool backProjectFirst)
    : level0_(&base.Level(0)) {
  for (int k = 1; k < kLevels; ++k)
    steps_[k] = std::make_unique<SRLayer>(&Level(k - 1), engine, quality,
                                          /*backProjected=*/backProjectFirst && k == 1);
}

void LayerChain::UseEngines(const ChainEngines& engines) {
  for (int k = 1; k < kLevels; ++k)
    steps_[k]->engine = engines.level[k];
}

void LayerChain::UseLeafMapsAtFirstLevel(bool use) {
  for (int k = 1; k < kLevels; ++k)
    steps_[k]->leafMaps = use && k == 1;
}

void LayerChain::ReleaseSteps() {
  // Upper layers go first, so none outlives the layer it reads.
  for (int k = kLevels - 1; k >= 1; --k)
    steps_[k].reset();
}
