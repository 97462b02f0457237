// Start-up: the folder of the dictionaries (beside the executable, or installed beside its
// bin/), the application, the window with what it remembers, the painter, the picture named
// on the command line, then the event loop.
#include "app/FormMapScan.h"
#include "painters/SRImagePainter.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Message.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>

#include <exception>
#include <memory>
#include <string>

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
  // Qt sees no arguments of ours: the command line belongs to the viewer, whose first
  // argument is the file to open whatever it looks like. Qt's settings still come from the
  // environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR).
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
    if (argc > 1)
      window->OpenPath(argv[1]);
    QApplication::exec();
  } catch (const std::exception& error) {
    ShowMessage(error.what());
  } catch (...) {
    ShowMessage("");
  }
  return 0;
}
