// The PNG writer of StreamWriters.h.
#pragma once

#include <memory>
#include <string>

#include "tools/upscale/StreamWriters.h"

// Opens a PNG stream that writes its header at once, then takes height rows, top first, before
// Finish.
std::unique_ptr<PictureStream> OpenPngStream(const std::string& path, const std::string& shown,
                                             int32_t width, int32_t height,
                                             const StreamSettings& settings);
