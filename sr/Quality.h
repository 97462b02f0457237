// How the pyramid's 2x steps are computed.
#pragma once

enum class Quality {
  Normal,  // one step per tile: CSuperResolution::Upscale2x
  Best,    // the self-ensemble of the step (CSuperResolution::Upscale2xEnsemble), back-projected
           // onto the picture at the first step (Upscale2xBackProjected): 8x the work and more
};
