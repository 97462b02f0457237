// The viewer's command line: which argument is the file, --help and --version wherever they
// stand, "--" before a file whose name starts with "-", and unknown options refused.
#include "app/ViewerCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = ViewerCommandLine::Action;

struct Case {
  std::vector<std::string> args;
  Action action;
  // Position in args with options and "--" counted, so {"--", "-photo.jpg"} gives 1; -1 means no
  // file was found.
  int fileIndex;
};

TEST(ViewerCommandLine, ActionsAndTheFile) {
  // Where --help and --version both stand, the first decides. A file index is expected even beside
  // Help or Usage: {"-x", "photo.jpg"} is refused yet gives 1.
  const Case cases[] = {
      {{}, Action::Run, -1},
      {{"photo.jpg"}, Action::Run, 0},
      {{"photo.jpg", "other.jpg", "--"}, Action::Run, 0},  // further arguments ignored
      {{"-"}, Action::Run, 0},                             // a file named "-"
      {{"--", "-photo.jpg"}, Action::Run, 1},
      {{"--", "--help"}, Action::Run, 1},
      {{"--help"}, Action::Help, -1},
      {{"-h"}, Action::Help, -1},
      {{"photo.jpg", "--help"}, Action::Help, 0},
      {{"--version"}, Action::Version, -1},
      {{"--version", "--help"}, Action::Version, -1},
      {{"--help", "--bogus"}, Action::Help, -1},
      {{"--bogus"}, Action::Usage, -1},
      {{"-x", "photo.jpg"}, Action::Usage, 1},
      {{"photo.jpg", "--Help"}, Action::Usage, 0},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args)
      joined += arg + " ";
    // All rows fail at the same source lines, so the trace tells which arguments were being
    // parsed.
    SCOPED_TRACE(joined);
    const ViewerCommandLine line = ParseViewerCommandLine(c.args);
    EXPECT_EQ(line.action, c.action);
    EXPECT_EQ(line.fileIndex, c.fileIndex);
    // The error text is filled exactly when the action is Usage.
    EXPECT_EQ(line.error.empty(), c.action != Action::Usage);
  }
}

TEST(ViewerCommandLine, TheRefusalNamesTheOptionOnOneLine) {
  const ViewerCommandLine line = ParseViewerCommandLine({"--frobnicate"});
  EXPECT_NE(line.error.find("\"--frobnicate\""), std::string::npos);
  // The refused option does not contain "--help", so a match has to come from the message's own
  // wording.
  EXPECT_NE(line.error.find("--help"), std::string::npos);
  EXPECT_EQ(line.error.find('\n'), std::string::npos);
}

TEST(ViewerCommandLine, HelpAndVersionTexts) {
  // With position 0, rfind matches only at the very start, which makes this a prefix check.
  EXPECT_EQ(ViewerHelpText().rfind("Usage: zoomvane", 0), 0u);
  EXPECT_NE(ViewerHelpText().find("--version"), std::string::npos);
  // Compared whole, final newline included, so a version change has to be repeated here.
  EXPECT_EQ(ViewerVersionText(), "zoomvane 2015.3.27\n");
}

}  // namespace
