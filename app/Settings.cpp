// What the window remembers from one start to the next: its geometry, full screen, the
// dictionary chosen in "Edge" and the folder of the last picture. Nothing else is kept, and
// the first start looks as it always has: 632 x 476, SR.dic ticked.
#include "app/FormMapScan.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFile>
#include <QSettings>

#include <utility>

namespace {

constexpr char kGeometry[] = "window/geometry";
constexpr char kFullScreen[] = "window/fullScreen";
constexpr char kDictionary[] = "dictionary";
constexpr char kLastFolder[] = "lastFolder";

}  // namespace

void TFormMapScan::UseSettings(std::unique_ptr<QSettings> settings) {
  settings_ = std::move(settings);
  if (!settings_)
    return;
  const QSettings& s = *settings_;
  const QByteArray geometry = s.value(kGeometry).toByteArray();
  if (!geometry.isEmpty())
    restoreGeometry(geometry);
  // Full screen is its own setting, whatever the geometry carried.
  const bool fullScreen = s.value(kFullScreen, false).toBool();
  setWindowState(fullScreen ? windowState() | Qt::WindowFullScreen
                            : windowState() & ~Qt::WindowFullScreen);
  LastFolder = QFile::encodeName(s.value(kLastFolder).toString()).toStdString();
  // Only a dictionary that the menu lists: the settings file names no other path to read.
  const QByteArray dictionary = QFile::encodeName(s.value(kDictionary).toString());
  for (QAction* item : DictionaryGroup->actions()) {
    if (!dictionary.isEmpty() && item->data().toByteArray() == dictionary) {
      item->setChecked(true);
      DictionaryName = dictionary.toStdString();
    }
  }
}

void TFormMapScan::SaveSettings() {
  if (!settings_)
    return;
  QSettings& s = *settings_;
  s.setValue(kGeometry, saveGeometry());
  s.setValue(kFullScreen, isFullScreen());
  s.setValue(kDictionary, QFile::decodeName(QByteArray::fromStdString(DictionaryName)));
  s.setValue(kLastFolder, QFile::decodeName(QByteArray::fromStdString(LastFolder)));
  s.sync();
}

void TFormMapScan::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QWidget::closeEvent(event);
}
