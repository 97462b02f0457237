// The viewer's command line, without any Qt: --help and --version answer on the terminal, an
// unknown option is refused, and the first other argument names the file to open. How that
// argument becomes a path is the caller's business; this only says which one it is.
#pragma once

#include <string>
#include <vector>

struct ViewerCommandLine {
  enum class Action {
    Run,      // open the window (with the file at fileIndex, when there is one)
    Help,     // print ViewerHelpText on standard output, exit 0
    Version,  // print ViewerVersionText on standard output, exit 0
    Usage,    // print error on standard error, exit 2
  };
  Action action = Action::Run;
  // Index into the arguments given to ParseViewerCommandLine of the file to open; -1 for none.
  int fileIndex = -1;
  std::string error;  // one line, for Usage
};

// args: the arguments after the program name. Options may come anywhere; "--" ends them, so
// that a file whose name starts with "-" can still be opened. Arguments after the file are
// ignored, as they always were.
ViewerCommandLine ParseViewerCommandLine(const std::vector<std::string>& args);

std::string ViewerHelpText();
std::string ViewerVersionText();
