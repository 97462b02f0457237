// zoomvane-upscale: magnifies pictures from the command line with the viewer's painter.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/PlatformError.h"
#include "tools/upscale/Interrupt.h"
#include "tools/upscale/Upscaler.h"

int main(int argc, char** argv) {
  interrupt::Install();
  std::string defaultDictionary;  // SR.dic beside the executable, or installed beside its bin/
  try {
    defaultDictionary = DictionaryFolder(ExeFolderOf(ExecutablePath())) + "SR.dic";
  } catch (const PlatformError& error) {
    // Without it only the default dictionary is missed; -d still works.
    std::fprintf(stderr, "zoomvane-upscale: warning: %s\n", error.what());
  }
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return RunUpscale(args, stdout, stderr, isatty(STDERR_FILENO) != 0, defaultDictionary);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zoomvane-upscale: error: %s\n", error.what());
    return 1;
  }
}
