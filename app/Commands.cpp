// Copy of the visible area, paste, and saving the whole picture at the current scale as BMP,
// PNG, JPEG, WebP or TIFF.
#include "app/FormMapScan.h"

#include "painters/ImagePainter.h"
#include "painters/MapPainter.h"
#include "painters/SRImagePainter.h"
#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "platform/Message.h"
#include "platform/PictureWriter.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStringList>

namespace {

// The wait cursor for the duration of a command that draws to completion without returning
// to the event loop.
class WaitCursor {
 public:
  WaitCursor() {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    QGuiApplication::sync();  // shown now, not when the event loop runs again
  }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Draws source into the whole of target, letting the painter compute everything it needs.
// Returns the painter's last result: Done when target holds the final picture.
Status DrawToCompletion(CMapPainter& painter, const RectD& source, Bitmap& target) {
  const TRect dest = {0, 0, target.Width(), target.Height()};
  Status result;
  do {
    result = painter.Draw(source.left, source.top, source.right, source.bottom, target.GetCanvas(),
                          dest);
  } while (result == Status::Unfinished);
  return result;
}

}  // namespace

void TFormMapScan::PopMenuCopyClick() {
  if (Painter == nullptr)
    return;
  const VisibleArea area = ComputeVisibleArea();
  if (area.IsEmpty())
    return;
  WaitCursor wait;
  Bitmap output(area.R - area.L, area.B - area.T);  // at most the client's size
  PrefetchForCommand(area.source, {0, 0, output.Width(), output.Height()});
  // A picture with transparency is copied with its alpha; the window goes on showing it on
  // white.
  auto* transparent = dynamic_cast<C_SRImagePainter*>(Painter);
  if (transparent != nullptr && !transparent->HasAlpha())
    transparent = nullptr;
  if (transparent != nullptr)
    transparent->SetKeepAlpha(true);
  const Status result = DrawToCompletion(*Painter, area.source, output);
  if (transparent != nullptr)
    transparent->SetKeepAlpha(false);
  if (result == Status::Done && transparent != nullptr)
    SetClipboardBitmapWithAlpha(output);
  else if (result == Status::Done)
    SetClipboardBitmap(output);
}

void TFormMapScan::PopMenuPasteClick() {
  PasteImage();
}

void TFormMapScan::PasteImage() {
  if (Painter == nullptr)
    return;
  if (auto* painter = dynamic_cast<CImagePainter*>(Painter)) {
    // The clipboard is read now (without a picture there, nothing changes); the rest opens in
    // the background as a file does.
    StartOpen(painter->PreparePasted(), true, {});
    return;
  }
  StopRefining();
  Painter->PasteFromClipboard();
  ShowPastedPicture();
}

void TFormMapScan::ShowPastedPicture() {
  PictureReplaced({});
  PictureName.clear();  // a pasted picture has no name; browsing stays with the last file
  UpdateTitle();
  if (auto* note = findChild<QWidget*>(QStringLiteral("PictureNote")))
    note->hide();  // it spoke of the file that the pasted picture replaced
  ResetView();
  PictureChanged();
  FitNewPicture();
  RenderView(false);
}

void TFormMapScan::PopMenuSaveBitmapClick() {
  if (Painter == nullptr)
    return;
  const RectD b = Painter->GetBounds();
  const SaveSize size = View.ComputeSaveSize(b);
  if (size.IsEmpty())
    return;
  // Refused before the dialog, so that no name is asked for a file that cannot be written.
  if (size.IsTooLarge()) {
    ShowMessage(Msg1->text().toStdString());
    return;
  }
  const SaveChoice choice = ExecuteSavePictureDialog();
  if (choice.path.empty())
    return;
  SaveFileName = choice.path;
  SaveFilter = choice.filter;
  // The name's extension decides when it names a format; otherwise the filter does, and the
  // name stays as the user typed it (the dialog asked about overwriting that very file).
  const PictureFormat format = FormatOfExtension(choice.path).value_or(choice.filter);
  WaitCursor wait;
  Bitmap output(size.width, size.height);
  PrefetchForCommand(b, {0, 0, output.Width(), output.Height()});
  // A picture with transparency keeps it in the formats that can hold it; BMP and JPEG get it
  // on white, as the window shows it.
  auto* transparent = dynamic_cast<C_SRImagePainter*>(Painter);
  if (transparent != nullptr && (!transparent->HasAlpha() || !KeepsAlpha(format)))
    transparent = nullptr;
  if (transparent != nullptr)
    transparent->SetKeepAlpha(true);
  const Status result = DrawToCompletion(*Painter, b, output);
  if (transparent != nullptr)
    transparent->SetKeepAlpha(false);
  if (result == Status::Done)  // a failure leaves no partial file
    WritePicture(output, choice.path, format, transparent != nullptr);
}

namespace {

// "PNG (*.png)", "JPEG (*.jpg *.jpeg)", ...
QString FilterOf(const PictureFormatInfo& info) {
  QString patterns = QString::fromLatin1(info.extensions);
  patterns.replace(QLatin1Char(' '), QLatin1String(" *."));
  return QStringLiteral("%1 (*.%2)").arg(QLatin1String(info.label), patterns);
}

// The extension a name without one gets: the format's first.
QString SuffixOf(const PictureFormatInfo& info) {
  return QString::fromLatin1(info.extensions).section(QLatin1Char(' '), 0, 0);
}

}  // namespace

void TFormMapScan::SetupSavePictureDialog(QFileDialog& dialog) const {
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const PictureFormatInfo& info : WritableFormats())
    filters << FilterOf(info);
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(FilterOf(FormatInfo(SaveFilter)));
  dialog.setDefaultSuffix(SuffixOf(FormatInfo(SaveFilter)));
  // A name typed without an extension gets the one of the filter chosen.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& f) {
    for (const PictureFormatInfo& info : WritableFormats())
      if (FilterOf(info) == f)
        dialog.setDefaultSuffix(SuffixOf(info));
  });
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(SaveFileName)));
}

SaveChoice TFormMapScan::RunSavePictureDialog() {
  QFileDialog dialog(this);
  SetupSavePictureDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  SaveChoice choice;
  choice.path = QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  for (const PictureFormatInfo& info : WritableFormats())
    if (FilterOf(info) == dialog.selectedNameFilter())
      choice.filter = info.format;
  return choice;
}
