// LayerChain: one channel's pyramid for one way of magnifying it.
//
// Level 0 is the channel's noise-reduced source (an NRLayer); levels 1 to 6 are 2x layers
// (SRLayer), each reading the level below. The painter's Normal chain of a channel owns its
// level 0; its Best and plain chains are built over that same level 0, which all three read.
// Which engine (dictionary) each level's step uses is the chain's own: a chain is pointed at a
// ChainEngines, the engine of every level, as the dictionary, its level files and the kind of
// picture decide.
#pragma once

#include <array>
#include <memory>

#include "canvas/VirtualMegaCanvas.h"
#include "pyramid/NRLayer.h"
#include "pyramid/SRLayer.h"
#include "sr/Quality.h"
#include "sr/SuperResolution.h"

// The engine of each level of a chain: entry k for level k (1 to 6); entry 0 is unused.
struct ChainEngines {
  static constexpr int kLevels = 7;
  std::array<CSuperResolution*, kLevels> level = {};

  // Every level on one engine.
  static ChainEngines All(CSuperResolution* engine) {
    ChainEngines engines;
    engines.level.fill(engine);
    return engines;
  }
};

class LayerChain {
 public:
  static constexpr int kLevels = ChainEngines::kLevels;

  // The chain that owns level 0: the noise reduction of source with tv, then 2x layers of
  // Normal quality on engine.
  LayerChain(VirtualMegaCanvas* source, TVParams* tv, CSuperResolution* engine);
  // A chain over base's level 0, of the given quality, on engine; with backProjectFirst, its
  // level 1 is back-projected onto level 0 (Best quality only).
  LayerChain(LayerChain& base, CSuperResolution* engine, Quality quality,
             bool backProjectFirst = false);
  LayerChain(const LayerChain&) = delete;
  LayerChain& operator=(const LayerChain&) = delete;

  // Level k, 0 to 6.
  VirtualMegaCanvas& Level(int k) {
    return k == 0 ? *level0_ : static_cast<VirtualMegaCanvas&>(*steps_[k]);
  }
  // The 2x layer of level k, 1 to 6.
  SRLayer& Step(int k) { return *steps_[k]; }
  // The noise reduction at level 0, when this chain owns it; null otherwise.
  NRLayer* OwnLevel0() { return own0_.get(); }

  // Points each level's step at its engine.
  void UseEngines(const ChainEngines& engines);
  // Whether the first level's step applies its engine's maps; the levels above never do.
  void UseLeafMapsAtFirstLevel(bool use);

  // Calls visit on every layer the chain owns (its level 0 only when it is its own), bottom up.
  template <typename Visit>
  void ForEachOwnLayer(Visit visit) const {
    if (own0_)
      visit(static_cast<VirtualMegaCanvas&>(*own0_));
    for (int k = 1; k < kLevels; ++k)
      visit(static_cast<VirtualMegaCanvas&>(*steps_[k]));
  }
  // Frees the 2x layers, top down (level 0 stays): those of chains over another's level 0 must
  // go before it.
  void ReleaseSteps();

 private:
  std::unique_ptr<NRLayer> own0_;
  VirtualMegaCanvas* level0_;
  std::array<std::unique_ptr<SRLayer>, kLevels> steps_;  // entry 0 empty
};
