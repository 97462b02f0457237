// PlatformError: the one exception type of the platform layer.
//
// Loading and saving pictures, the clipboard and bitmap allocation report failures by
// throwing it; what() is a complete sentence for the user, naming the file where there is one
// (the viewer shows it in a message box as it is). Everything above the platform uses result
// codes; the window catches these at its event handlers so none crosses the event loop.
#pragma once

#include <stdexcept>
#include <string>

class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(const std::string& message) : std::runtime_error(message) {}
};
