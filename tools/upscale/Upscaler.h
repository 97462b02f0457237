// The batch upscaler: from the command line to written pictures.
//
// One C_SRImagePainter, created as the viewer creates it (with SR.dic beside the executable,
// or the dictionary of -d), takes each input in turn: LoadFile as when the viewer opens it,
// the noise mode as chosen, the output size of the viewer's save, then StripeRenderer for the
// pixels and RenderToFile to write them and put the file in place. A picture that fails is
// reported in one line naming the file and the reason, and the batch goes on with the next;
// any failure, memory running out included, fails that picture alone. A picture that decodes
// only in part (a truncated or corrupt file) is written as far as it decodes with a warning
// line, or refused with --strict.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/upscale/CommandLine.h"

// One input and where its result goes.
struct UpscaleJob {
  std::string input;
  std::string output;
  std::string error;  // known before any work: the job is refused with this reason
};

// The jobs of a batch. Throws std::invalid_argument with a usage error when the output does
// not fit the inputs (several inputs and no folder, a file without a writable extension).
std::vector<UpscaleJob> PlanJobs(const UpscaleOptions& options);

// Runs the command line args (without the program name); returns the exit status: 0 when
// every picture was written, 1 when any was not (or the dictionary of -d cannot be read), 2
// for a usage error. Help and version go to out; progress, summaries, warnings and errors to
// err, with progress bars only when errIsTerminal. defaultDictionary is loaded when -d is not
// given (SR.dic beside the executable; empty when its folder is unknown).
int RunUpscale(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
               bool errIsTerminal, const std::string& defaultDictionary);
