// An output picture rendered and written at the same time: each stripe that the renderer
// completes goes to the format's stream writer, which encodes it (on worker threads where the
// format allows) while the next stripe renders. The file exists only under its temporary name
// until it is complete; it is then moved into place, and removed on any failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Status.h"
#include "tools/upscale/StreamWriters.h"
#include "tools/upscale/StripeRenderer.h"

// Renders the plan of renderer into path (width x height, the plan's output size). rendered is
// called once the last stripe is rendered, before the file is completed. Returns Done with
// the file in place, or the renderer's failure with nothing written; throws OutputError when
// the file cannot be written (nothing left behind either).
Status RenderToFile(StripeRenderer& renderer, int32_t width, int32_t height,
                    const std::string& path, bool overwrite, const StreamSettings& settings,
                    const std::function<void(int64_t done, int64_t needed)>& progress,
                    const std::function<void()>& rendered);
