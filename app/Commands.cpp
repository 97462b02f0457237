// Copy of the visible area, paste, and saving the whole picture at the current scale.
#include "app/FormMapScan.h"

#include "painters/MapPainter.h"
#include "painters/Rounding.h"
#include "platform/Bitmap.h"
#include "platform/Clipboard.h"
#include "platform/Message.h"
#include "platform/PictureFile.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>

namespace {

constexpr int32_t kMaxSaveWidth = 4096;
constexpr int32_t kMaxSaveHeight = 2160;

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
  const int32_t width = area.R - area.L;  // at most the client's size: no overflow
  const int32_t height = area.B - area.T;
  if (width <= 0 || height <= 0)
    return;
  WaitCursor wait;
  Bitmap output(width, height);
  if (DrawToCompletion(*Painter, area.source, output) == Status::Done)
    SetClipboardBitmap(output);
}

void TFormMapScan::PopMenuPasteClick() {
  PasteImage();
}

void TFormMapScan::PasteImage() {
  if (Painter == nullptr)
    return;
  Painter->PasteFromClipboard();
  ResetView();
  RenderView(false);
}

void TFormMapScan::PopMenuSaveBitmapClick() {
  if (Painter == nullptr)
    return;
  // The scaled size with halves rounded up; the picture's left and top are 0.
  const RectD b = Painter->GetBounds();
  const int32_t width = ToInt32(b.right * Scale + 0.5);
  const int32_t height = ToInt32(b.bottom * Scale + 0.5);
  if (width == 0 || height == 0)
    return;
  if (width > kMaxSaveWidth || height > kMaxSaveHeight) {
    ShowMessage(Msg1->text().toStdString());
    return;
  }
  const std::string path = ExecuteSavePictureDialog();
  if (path.empty())
    return;
  SaveFileName = path;
  WaitCursor wait;
  Bitmap output(width, height);
  if (DrawToCompletion(*Painter, b, output) == Status::Done)
    SaveBitmapFile(output, path);  // through a temporary file: a failure leaves no partial file
}

void TFormMapScan::SetupSavePictureDialog(QFileDialog& dialog) const {
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Bitmap (*.bmp)"));
  dialog.setDefaultSuffix(QStringLiteral("bmp"));
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(SaveFileName)));
}

std::string TFormMapScan::RunSavePictureDialog() {
  QFileDialog dialog(this);
  SetupSavePictureDialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return {};
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}
