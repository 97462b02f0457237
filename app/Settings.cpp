// What the window remembers from one start to the next: its geometry, full screen, the
// dictionary chosen in "Edge", the quality, the folder of the last picture and the options; and
// the number of worker threads and the memory cap over computed tiles, which the settings file
// and the preferences dialog set (threads 0, the default: one per CPU the process may run on;
// 1 GiB of tiles). Nothing else is kept, and the first start looks as it always has: 632 x 476,
// SR.dic ticked, no option on.
#include "app/FormMapScan.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QFile>
#include <QSettings>
#include <QShowEvent>

#include <utility>

namespace {

constexpr char kGeometry[] = "window/geometry";
constexpr char kFullScreen[] = "window/fullScreen";
constexpr char kDictionary[] = "dictionary";
constexpr char kLastFolder[] = "lastFolder";
constexpr char kThreads[] = "threads";
// "best" or "normal"; anything else reads as normal.
constexpr char kQuality[] = "quality";
constexpr char kStatusLine[] = "statusLine";
constexpr char kNavigator[] = "navigator";
constexpr char kFitNewPictures[] = "fitNewPictures";
constexpr char kZoomAtPointer[] = "zoomAtPointer";
// In MiB; what is out of range reads as the default, 1 GiB.
constexpr char kTileMemory[] = "tileMemoryMiB";

bool ReadFlag(const QSettings& settings, const char* key) {
  return settings.value(key).toString() == QLatin1String("true");
}

}  // namespace

void TFormMapScan::UseSettings(std::unique_ptr<QSettings> settings) {
  if (!settings)
    return;
  ApplyPictureCommandSettings(*settings);
  // Read before anything is applied: applying changes the window's state, which is saved as
  // soon as the window has its settings, so those come last.
  const QByteArray geometry = settings->value(kGeometry).toByteArray();
  const bool fullScreen = settings->value(kFullScreen).toString() == QLatin1String("true");
  const QByteArray folder = QFile::encodeName(settings->value(kLastFolder).toString());
  const QByteArray dictionary = QFile::encodeName(settings->value(kDictionary).toString());
  bool threadsValid = false;
  const int threads = settings->value(kThreads, 0).toInt(&threadsValid);
  const bool best = settings->value(kQuality).toString() == QLatin1String("best");
  const ViewerOptions options = {ReadFlag(*settings, kStatusLine), ReadFlag(*settings, kNavigator),
                                 ReadFlag(*settings, kFitNewPictures),
                                 ReadFlag(*settings, kZoomAtPointer)};
  bool memoryValid = false;
  const qlonglong memory = settings->value(kTileMemory).toLongLong(&memoryValid);

  if (!geometry.isEmpty())
    restoreGeometry(geometry);
  // Full screen is its own setting, applied once the window is on the screen with its own
  // geometry, which leaving full screen then goes back to.
  setWindowState(windowState() & ~Qt::WindowFullScreen);
  fullScreenOnShow_ = fullScreen;
  LastFolder = folder.toStdString();
  // Only a dictionary that the menu lists: the settings file names no other path to read.
  for (QAction* item : DictionaryGroup->actions()) {
    if (!dictionary.isEmpty() && item->data().toByteArray() == dictionary) {
      item->setChecked(true);
      DictionaryName = dictionary.toStdString();
    }
  }
  quality_ = best ? Quality::Best : Quality::Normal;
  SyncQualityMenu();
  threadsSetting_ = threadsValid && threads > 0 && threads <= kMaxWorkerThreads ? threads : 0;
  SetWorkerThreads(threadsSetting_);
  if (memoryValid && memory >= kMinTileMemoryMiB && memory <= kMaxTileMemoryMiB)
    SetTileMemoryCap(int64_t{memory} << 20);
  SetOptions(options);
  settings_ = std::move(settings);
}

void TFormMapScan::SaveSettings() {
  if (!settings_)
    return;
  QSettings& s = *settings_;
  // The geometry of the window as it is out of full screen only: restored under a full-screen
  // start, it is what leaving full screen goes back to.
  if (!isFullScreen())
    s.setValue(kGeometry, saveGeometry());
  s.setValue(kFullScreen, isFullScreen());
  s.setValue(kDictionary, QFile::decodeName(QByteArray::fromStdString(DictionaryName)));
  s.setValue(kLastFolder, QFile::decodeName(QByteArray::fromStdString(LastFolder)));
  s.setValue(kThreads, threadsSetting_);
  s.setValue(kQuality, QLatin1String(quality_ == Quality::Best ? "best" : "normal"));
  s.setValue(kStatusLine, Options.statusLine);
  s.setValue(kNavigator, Options.navigator);
  s.setValue(kFitNewPictures, Options.fitNewPictures);
  s.setValue(kZoomAtPointer, Options.zoomAtPointer);
  s.setValue(kTileMemory, static_cast<qlonglong>(TileMemoryCap >> 20));
  s.sync();
}

void TFormMapScan::SaveFullScreenSetting() {
  // Only the flag: while the window leaves full screen its geometry is not yet its own.
  if (!settings_)
    return;
  settings_->setValue(kFullScreen, isFullScreen());
  settings_->sync();
}

void TFormMapScan::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (fullScreenOnShow_) {
    fullScreenOnShow_ = false;
    setWindowState(windowState() | Qt::WindowFullScreen);
  }
}

void TFormMapScan::closeEvent(QCloseEvent* event) {
  SaveSettings();
  QWidget::closeEvent(event);
}
