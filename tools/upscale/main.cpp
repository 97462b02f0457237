// zoomvane-upscale: magnifies pictures from the command line with the viewer's painter.
#include <malloc.h>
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
  // Blocks of 4 MiB and more are mapped and unmapped on their own. By default the C library
  // raises that threshold as such blocks are freed (up to 32 MiB) and then keeps them in the
  // arena of the thread that freed them: encoding a picture a million pixels wide, whose
  // every row is several megabytes, held 220 MB more on 15 threads than on one.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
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
