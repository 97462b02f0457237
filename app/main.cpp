// Start-up: the folder of the dictionaries (beside the executable, or installed beside its
// bin/), the application, the window with what it remembers, the painter, the picture named
// on the command line, then the event loop.
#include "app/FormMapScan.h"
#include "app/ViewerCommandLine.h"
#include "painters/SRImagePainter.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Message.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// Messages appear in a box over the active window, as plain text (file names are not markup).
void ShowMessageBox(const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Zoomvane"), QString::fromLocal8Bit(text),
                  QMessageBox::Ok, QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

int main(int argc, char** argv) {
  // --help, --version and mistyped options answer on the terminal, before there is any
  // window (or any display to need).
  const ViewerCommandLine line =
      ParseViewerCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.action) {
    case ViewerCommandLine::Action::Help:
      std::fputs(ViewerHelpText().c_str(), stdout);
      return 0;
    case ViewerCommandLine::Action::Version:
      std::fputs(ViewerVersionText().c_str(), stdout);
      return 0;
    case ViewerCommandLine::Action::Usage:
      std::fprintf(stderr, "%s\n", line.error.c_str());
      return 2;
    case ViewerCommandLine::Action::Run:
      break;
  }
  // Qt sees no arguments of ours: the command line belongs to the viewer. Qt's settings
  // still come from the environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR).
  int qtArgc = 1;
  std::unique_ptr<QApplication> application;
  std::unique_ptr<TFormMapScan> window;
  try {
    KeepFreedMemory();
    // The window's ExeFolder is where its dictionaries are: the executable's own folder or
    // the installed data folder.
    const std::string dictionaryFolder = DictionaryFolder(ExeFolderOf(ExecutablePath()));
    application = std::make_unique<QApplication>(qtArgc, argv);
    QApplication::setOrganizationName(QStringLiteral("Zoomvane"));
    QApplication::setApplicationName(QStringLiteral("zoomvane"));
    QApplication::setDesktopFileName(QStringLiteral("zoomvane"));
    SetMessageFunction(ShowMessageBox);
    window = std::make_unique<TFormMapScan>(dictionaryFolder);
    window->UseSettings(std::make_unique<QSettings>());
    window->show();
    // The painter lives until the process ends; nothing deletes it.
    auto* painter = new C_SRImagePainter(window->DefaultPainterSettings());
    window->SetPainter(painter);
    if (line.fileIndex >= 0)
      window->OpenPath(argv[1 + line.fileIndex]);
    QApplication::exec();
  } catch (const std::exception& error) {
    ShowMessage(error.what());
  } catch (...) {
    ShowMessage("");
  }
  return 0;
}
