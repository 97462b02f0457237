// What the window tells about the picture: the status line (the file and its place in the
// folder, the size, the zoom, the quality and the dictionary, marked when its drawings' chain
// draws the picture, the refinement's progress and, at 4x and above, the pixel under the
// pointer), the sheet of keys and mouse actions (F1), and the options that show or change them.
#include "app/FormMapScan.h"

#include "app/Browsing.h"
#include "app/Controls.h"
#include "app/Navigator.h"
#include "painters/ImagePainter.h"
#include "painters/MapPainter.h"
#include "painters/SRImagePainter.h"
#include "platform/PictureFile.h"
#include "platform/PlatformError.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace {

// The status line's parts are set apart by this.
constexpr char kSeparator[] = "   |   ";
// The scale from which the pixel under the pointer is shown: below it a pixel is too small to
// point at.
constexpr double kPixelInfoScale = 4.0;

QString KeyText(const QKeySequence& key) {
  return key.toString(QKeySequence::NativeText);
}

}  // namespace

QString TFormMapScan::StatusText() const {
  QStringList parts;
  const std::string& name = PictureName;
  if (Painter == nullptr)
    return QStringLiteral("no picture");
  const RectD bounds = Painter->GetBounds();
  const bool picture = bounds.right > bounds.left && bounds.bottom > bounds.top;
  if (!picture) {
    parts << QStringLiteral("no picture");
  } else if (name.empty()) {
    parts << QStringLiteral("pasted picture");
  } else {
    const QString file = QFile::decodeName(QByteArray::fromStdString(PictureName));
    parts << (FolderPosition > 0
                  ? QStringLiteral("%1 / %2  %3").arg(FolderPosition).arg(FolderCount).arg(file)
                  : file);
  }
  if (picture) {
    parts << QStringLiteral("%1 x %2")
                 .arg(static_cast<int64_t>(bounds.right - bounds.left))
                 .arg(static_cast<int64_t>(bounds.bottom - bounds.top));
  }
  parts << QString::number(View.Scale * 100, 'g', 6) + QLatin1Char('%');
  if (const auto* sr = dynamic_cast<const C_SRImagePainter*>(Painter)) {
    const QString quality =
        quality_ == Quality::Best ? QStringLiteral("Best") : QStringLiteral("Normal");
    const std::string file = std::filesystem::path(sr->DictionaryPath()).filename().string();
    const QString dictionary = file.empty() ? QStringLiteral("no dictionary")
                                            : QFile::decodeName(QByteArray::fromStdString(file));
    QString drawn = quality + QStringLiteral(", ") + dictionary;
    // Both qualities draw a picture taken for a drawing with the dictionary's drawings' chain.
    if (sr->UsesDrawingsChain())
      drawn += QStringLiteral(", drawing");
    parts << drawn;
  }
  if (picture) {
    if (RefinePending || bestPending_ || refiner_->Busy()) {
      const TileRefiner::Progress progress = refiner_->JobProgress();
      QString refining = QStringLiteral("refining");
      if (progress.needed > 0)
        refining += QStringLiteral(" %1%").arg(progress.made * 100 / progress.needed);
      parts << refining;
    } else {
      parts << QStringLiteral("sharp");
    }
    if (ShowsPlainInterpolation())
      parts.back() += QStringLiteral(", without the dictionary");
  }
  if (picture && pointerInside_ && View.Scale >= kPixelInfoScale) {
    const PointD at = View.PictureAt(pointer_.x, pointer_.y);
    const double x = std::floor(at.x), y = std::floor(at.y);
    if (x >= bounds.left && y >= bounds.top && x < bounds.right && y < bounds.bottom) {
      QString pixel =
          QStringLiteral("pixel %1, %2").arg(static_cast<int64_t>(x)).arg(static_cast<int64_t>(y));
      const auto* image = dynamic_cast<const CImagePainter*>(Painter);
      if (image != nullptr && x < image->sourceBitmap.Width() && y < image->sourceBitmap.Height()) {
        // The picture as the window shows it: blended onto white when it has transparency.
        const uint8_t* p =
            image->sourceBitmap.ScanLine(static_cast<int32_t>(y)) + 4 * static_cast<int64_t>(x);
        pixel += QString::asprintf("  #%02X%02X%02X", p[2], p[1], p[0]);
      } else if (image != nullptr && image->sourceStore != nullptr) {
        uint8_t p[4] = {};
        try {
          image->sourceStore->Copy(static_cast<int32_t>(x), static_cast<int32_t>(y), 1, 1, p, 4);
          pixel += QString::asprintf("  #%02X%02X%02X", p[2], p[1], p[0]);
        } catch (const PlatformError&) {
          // The pixel's value cannot be read back just now; its position still shows.
        }
      }
      parts << pixel;
    }
  }
  return parts.join(QLatin1String(kSeparator));
}

void TFormMapScan::UpdateInformation() {
  if (Options.statusLine) {
    StatusLine->setText(StatusText());
    // While tiles are computed between passes, their progress is shown a few times a second.
    const bool refining = Painter != nullptr && refiner_->Busy();
    if (refining && !progressTimer_->isActive())
      progressTimer_->start();
    else if (!refining)
      progressTimer_->stop();
  } else {
    progressTimer_->stop();
  }
  bool navigator = false;
  if (Options.navigator && Painter != nullptr && !Navigator->HasOverview())
    BuildOverview();
  if (Options.navigator && Painter != nullptr && Navigator->HasOverview()) {
    const RectD bounds = Painter->GetBounds();
    const double width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width > 0 && height > 0 && !View.ShowsWhole(ClientWidth(), ClientHeight(), bounds)) {
      // The client's rectangle in picture pixels, not clipped: the frame may leave the overview.
      const double k = 1.0 / View.Scale;
      const QRectF part((View.Offset.x * k - bounds.left) / width,
                        (View.Offset.y * k - bounds.top) / height, ClientWidth() * k / width,
                        ClientHeight() * k / height);
      Navigator->SetVisiblePart(part);
      navigator = true;
    }
  }
  if (navigator != Navigator->isVisible()) {
    Navigator->setVisible(navigator);
    PlaceOverlays();
  }
}

void TFormMapScan::PlaceOverlays() {
  constexpr int kMargin = 12;
  StatusLine->setVisible(Options.statusLine);
  const int lineHeight = StatusLine->sizeHint().height();
  StatusLine->setGeometry(0, height() - lineHeight, width(), lineHeight);
  const int bottom = Options.statusLine ? StatusLine->y() : height();
  Navigator->move(width() - Navigator->width() - kMargin, bottom - Navigator->height() - kMargin);
  StatusLine->raise();
  Navigator->raise();
}

void TFormMapScan::PictureChanged() {
  // The overview is made when the navigator first needs it (UpdateInformation).
  Navigator->SetOverview({});
  UpdateInformation();
}

void TFormMapScan::SetOptions(const ViewerOptions& options) {
  Options = options;
  SyncOptionsMenu();
  SaveSettings();
  PlaceOverlays();
  UpdateInformation();
}

void TFormMapScan::SyncOptionsMenu() {
  PopMenuStatusLine->setChecked(Options.statusLine);
  PopMenuNavigator->setChecked(Options.navigator);
  PopMenuFitNewPictures->setChecked(Options.fitNewPictures);
  PopMenuZoomAtPointer->setChecked(Options.zoomAtPointer);
}

void TFormMapScan::CountFolderPosition() {
  FolderPosition = 0;
  FolderCount = 0;
  const std::filesystem::path file(PicturePath);
  const std::vector<std::string> names =
      ListPictures(file.parent_path().string(), ReadablePictureExtensions());
  const std::string name = file.filename().string();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      FolderPosition = static_cast<int>(i) + 1;
      FolderCount = static_cast<int>(names.size());
    }
  }
}

std::vector<std::pair<QString, QString>> TFormMapScan::KeysAndMouse() const {
  std::vector<std::pair<QString, QString>> sheet = {
      {QStringLiteral("Mouse wheel"),
       QStringLiteral("zoom one step, around the point last pressed (at the pointer with \"Zoom "
                      "at the pointer\")")},
      {KeyText(QKeySequence(Qt::Key_Up)) + QStringLiteral(", ") +
           KeyText(QKeySequence(Qt::Key_Down)),
       QStringLiteral("zoom one step, in the zoom box")},
      {QStringLiteral("A factor, Enter"),
       QStringLiteral("typed into the zoom box: that factor, from 0.01 to 100")},
      {KeyText(QKeySequence(Qt::Key_Escape)),
       QStringLiteral("in the zoom box: the factor shown again, the focus to the picture")},
      {QStringLiteral("Drag, any button"), QStringLiteral("pan")},
      {QStringLiteral("Press on the picture"),
       QStringLiteral("the point that zooming keeps in place")},
      {QStringLiteral("Right-click"), QStringLiteral("the menu (a right-button drag only pans)")},
      {QStringLiteral("Space or middle button, held"),
       QStringLiteral("the view without the dictionary's detail")},
      {QStringLiteral("Click or drag in the navigator"), QStringLiteral("show that part")},
      {QStringLiteral("Drop a file"),
       QStringLiteral("open it (a .dic file: load it as the dictionary)")},
  };
  for (const QAction* item : commandItems_)
    sheet.emplace_back(KeyText(item->shortcut()), item->text());
  return sheet;
}

void TFormMapScan::PopMenuKeysClick() {
  if (KeysSheet != nullptr) {
    KeysSheet->close();
    return;
  }
  auto* sheet = new QDialog(this);
  sheet->setObjectName(QStringLiteral("KeysSheet"));
  sheet->setWindowTitle(QStringLiteral("Keys and mouse"));
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  QString html = QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\">");
  for (const auto& [key, what] : KeysAndMouse())
    html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                .arg(key.toHtmlEscaped(), what.toHtmlEscaped());
  html += QStringLiteral("</table>");
  auto* text = new QLabel(html, sheet);
  text->setObjectName(QStringLiteral("KeysText"));
  text->setTextFormat(Qt::RichText);
  auto* layout = new QVBoxLayout(sheet);
  layout->addWidget(text);
  // F1 again closes it, as Esc does.
  auto* close = new QAction(sheet);
  close->setShortcut(QKeySequence(Qt::Key_F1));
  sheet->addAction(close);
  connect(close, &QAction::triggered, sheet, &QWidget::close);
  KeysSheet = sheet;
  connect(sheet, &QObject::destroyed, this, [this] { KeysSheet = nullptr; });
  sheet->show();
}
