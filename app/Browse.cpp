// Opening from the open dialog, browsing the folder of the last picture, and the title that
// names the picture shown.
#include "app/FormMapScan.h"

#include "platform/PictureFile.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

#include <filesystem>

namespace {

constexpr char kCaption[] = "Zoomvane   Ver.2015.3.27";

// Paths are held as bytes in the file system's encoding, as QFile::encodeName gives them in
// RunOpenPictureDialog; decodeName turns them back, so names beyond ASCII show correctly.
QString FromNarrow(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

}  // namespace

void TFormMapScan::UpdateTitle() {
  const QString caption = QString::fromLatin1(kCaption);
  if (opening_) {
    // "Opening a.jpg ... - caption", and how far it has come once that can be told.
    const QString name = openPasted_ ? QStringLiteral("the pasted picture")
                                     : FromNarrow(openingName_);
    // -1 means that nothing can be told yet; a negative value in the counter leaves the percentage
    // out too.
    const int permille = openingProgress_ ? openingProgress_->load() : -1;
    // Integer division rounds down: 437 permille shows as 43%, and 100% appears only at 1000.
    const QString progress =
        permille >= 0 ? QStringLiteral(" %1%").arg(permille / 10) : QString();
    // One arg call fills all three places in a single pass, so a file name that contains "%2" is
    // not taken for a placeholder.
    setWindowTitle(QStringLiteral("Opening %1 ...%2 - %3").arg(name, progress, caption));
    return;
  }
  setWindowTitle(PictureName.empty() ? caption
                                     : FromNarrow(PictureName) + QStringLiteral(" - ") + caption);
}

void TFormMapScan::BrowseFolder(BrowseStep step) {
  if (Painter == nullptr || PicturePath.empty())
    return;
  const std::filesystem::path current(PicturePath);
  const std::string folder = current.parent_path().string();
  // Listed afresh: pictures added or deleted since the last step count.
  const std::vector<std::string> names = ListPictures(folder, ReadablePictureExtensions());
  // The target is a bare name and needs the folder put back. Without a target, as when the folder
  // holds only the current picture, nothing is reopened.
  if (const auto target = BrowseTarget(names, current.filename().string(), step))
    OpenPath((current.parent_path() / *target).string());
}

void TFormMapScan::PopMenuOpenClick() {
  const std::string path = ExecuteOpenPictureDialog();
  if (!path.empty())
    OpenPath(path);
}

void TFormMapScan::SetupOpenPictureDialog(QFileDialog& dialog) const {
  QStringList patterns;
  // The extensions come without a dot; png and jpg would give "Pictures (*.png *.jpg)".
  for (const std::string& extension : ReadablePictureExtensions())
    patterns << QStringLiteral("*.") + QString::fromStdString(extension);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))),
                         QStringLiteral("Dictionaries (*.dic)"), QStringLiteral("All files (*)")});
  if (!LastFolder.empty())
    dialog.setDirectory(FromNarrow(LastFolder));
}

std::string TFormMapScan::RunOpenPictureDialog() {
  QFileDialog dialog(this, QStringLiteral("Open"));
  SetupOpenPictureDialog(dialog);
  // An empty result stands for a cancelled dialog, and PopMenuOpenClick then opens nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}
