/*
 * Reduces the arguments to one decision in a single pass and prints nothing itself; main acts on
 * the result and writes the texts. The action leaves Run at most once, so the first deciding
 * option wins. The file index is tracked separately and may be set whatever the action.
 */
#include "app/ViewerCommandLine.h"

ViewerCommandLine ParseViewerCommandLine(const std::vector<std::string>& args) {
  ViewerCommandLine line;
  bool optionsEnded = false;
  for (int i = 0; i < static_cast<int>(args.size()); ++i) {
    const std::string& arg = args[static_cast<std::size_t>(i)];
    // A lone "-" is a file name like any other.
    const bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!option) {
      // The scan goes on after the file, so "a.png --help" still gives Help, with fileIndex 0.
      if (line.fileIndex < 0)
        line.fileIndex = i;
      continue;
    }
    // Matched once only: a second "--" is a file name. For "-- -x.png" fileIndex is 1, which main
    // opens as argv[2].
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      // The first of --help and --version decides; a later error does not hide the help.
      if (line.action == ViewerCommandLine::Action::Run)
        line.action = ViewerCommandLine::Action::Help;
    } else if (arg == "--version") {
      if (line.action == ViewerCommandLine::Action::Run)
        line.action = ViewerCommandLine::Action::Version;
    } else if (line.action == ViewerCommandLine::Action::Run) {
      // Usage also blocks a later --help.
      line.action = ViewerCommandLine::Action::Usage;
      line.error = "zoomvane: unknown option \"" + arg + "\" (zoomvane --help lists the options)";
    }
  }
  return line;
}

std::string ViewerHelpText() {
  return R"(Usage: zoomvane [options] [FILE]

Shows FILE, a picture, and magnifies it up to 100 times with sharp edges; a FILE
ending in .dic (any letter case) is loaded as the dictionary instead. Further
arguments are ignored. In the window, F1 lists every key and mouse action.

Options:
  -h, --help     show this help and exit
      --version  show the version and exit
  --             end of the options: the next argument is the file, even when
                 its name starts with "-"

Settings (the window's size, the dictionary, the quality, the options of the
menu, the threads and the tile memory cap) are kept in
$XDG_CONFIG_HOME/Zoomvane/zoomvane.conf (~/.config when it is not set); the
window's "Preferences ..." edits them.
)";
}

std::string ViewerVersionText() {
  // Ends its own line, because main's fputs adds no newline.
  return std::string("zoomvane ") + ZV_VERSION + "\n";
}
