// The command line of zoomvane-upscale: options, their checks and the help text.
//
// Parsing checks everything that the arguments alone decide (known options, values in range,
// at least one input, an output); what depends on the file system (whether the output is a
// folder, whether files exist) is checked when the batch is planned. Every refusal here is a
// usage error, exit status 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "painters/PainterSettings.h"

struct UpscaleOptions {
  double scale = 2.0;  // magnification, 0.01 to 100
  NoiseMode noiseMode = NoiseMode::Automatic;
  std::string dictionary;      // empty: SR.dic beside the executable
  std::string output;          // a file, or a folder for several inputs
  std::string format = "png";  // extension of outputs written into a folder
  bool formatGiven = false;    // --format was on the command line
  int32_t quality = -1;        // writer quality 0..100 (PNG, TIFF: compression); -1 the default
  // Largest output accepted, in pixels. Outputs are streamed, so memory does not depend on it;
  // it guards the time and the disk space that a mistyped scale would take.
  int64_t maxPixels = int64_t{1} << 32;
  // Behind pictures with transparency in formats without it (BMP, JPEG): 0xRRGGBB.
  uint32_t background = 0xFFFFFF;
  bool force = false;   // overwrite existing outputs
  bool quiet = false;   // no progress display, no summaries
  bool strict = false;  // refuse pictures that decode only in part
  bool ensemble = false;  // Best quality: every 2x step the self-ensemble of eight
  // Threads in all (0: one per CPU the process may run on). A picture alone uses all of them; up to this many
  // pictures are processed at once, one painter each, and share them.
  int32_t jobs = 0;
  std::vector<std::string> inputs;
};

struct CommandLine {
  enum class Action {
    Run,      // options holds a batch to process
    Help,     // print HelpText, exit 0
    Version,  // print VersionText, exit 0
    Usage,    // error holds the reason; exit 2
  };
  Action action = Action::Run;
  UpscaleOptions options;
  std::string error;
};

// args are the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string HelpText();
std::string VersionText();

// Extensions the output may have, lower case without the dot.
bool IsWritableExtension(const std::string& extension);
