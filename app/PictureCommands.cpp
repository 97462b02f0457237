// Commands on the picture itself: playing an animation, turning the picture, moving its file to
// the trash. Their items sit in the context menu, with keys that the hidden main menu's items
// fire, as the window's other commands do.
#include "app/FormMapScan.h"

#include "app/Animation.h"
#include "app/Controls.h"
#include "app/Guard.h"
#include "painters/ImagePainter.h"
#include "platform/Message.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

// "false" when animations open held on their first frame; anything else plays them.
constexpr char kPlayAnimations[] = "playAnimations";

// The default question before a file goes to the trash: a message box whose default button
// moves it, Esc and the other button keeping it.
bool AskInBox(QWidget* parent, const std::string& question) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Zoomvane"),
                  QString::fromLocal8Bit(question), QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  QPushButton* move = box.addButton(QStringLiteral("Move to Trash"), QMessageBox::AcceptRole);
  QPushButton* keep = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(move);
  box.setEscapeButton(keep);
  box.exec();
  return box.clickedButton() == move;
}

// A scaled coordinate as an offset, nearest with halves to the even neighbour, held within the
// 32-bit range.
int32_t OffsetOf(double value) {
  constexpr double kLow = std::numeric_limits<int32_t>::min();
  constexpr double kHigh = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::clamp(std::nearbyint(value), kLow, kHigh));
}

}  // namespace

void TFormMapScan::BuildPictureCommands() {
  Animation = new TAnimation(*this);
  ConfirmTrash = [this](const std::string& question) { return AskInBox(this, question); };

  // Between the picture's own settings and the viewer's options.
  QAction* const before = PopMenuOptions->menuAction();
  PopupMenu1->insertSeparator(before);
  PopMenuAnimation = new QMenu(QStringLiteral("Animation"), PopupMenu1);
  PopupMenu1->insertMenu(before, PopMenuAnimation);
  PopMenuPlayAnimations = PopMenuAnimation->addAction(QStringLiteral("Play animations"));
  PopMenuPlayAnimations->setCheckable(true);
  PopMenuPlayAnimations->setChecked(true);
  PopMenuAnimation->addSeparator();
  PopMenuPause = PopMenuAnimation->addAction(QStringLiteral("Pause"));
  PopMenuPause->setCheckable(true);
  PopMenuNextFrame = PopMenuAnimation->addAction(QStringLiteral("Next frame"));
  PopMenuPreviousFrame = PopMenuAnimation->addAction(QStringLiteral("Previous frame"));
  PopMenuTurn = new QMenu(QStringLiteral("Rotate and flip"), PopupMenu1);
  PopupMenu1->insertMenu(before, PopMenuTurn);
  PopMenuRotateRight = PopMenuTurn->addAction(QStringLiteral("Rotate right"));
  PopMenuRotateLeft = PopMenuTurn->addAction(QStringLiteral("Rotate left"));
  PopMenuFlipHorizontally = PopMenuTurn->addAction(QStringLiteral("Flip horizontally"));
  PopMenuFlipVertically = PopMenuTurn->addAction(QStringLiteral("Flip vertically"));
  PopMenuTrash = new QAction(QStringLiteral("Move to trash ..."), PopupMenu1);
  PopupMenu1->insertAction(before, PopMenuTrash);
  PopupMenu1->insertSeparator(before);

  // The window's items, never shown, fire the keys; the context menu's show them.
  MenuPicture = MainMenu1->addMenu(QStringLiteral("Picture"));
  MenuPicture->menuAction()->setVisible(false);
  struct Command {
    QAction* popupItem;
    QKeySequence key;
    std::function<void()> handler;
  };
  const std::vector<Command> commands = {
      {PopMenuPause, QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Animation->TogglePause(); }},
      {PopMenuNextFrame, QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { Animation->Step(1); }},
      {PopMenuPreviousFrame, QKeySequence(Qt::CTRL | Qt::Key_Left),
       [this] { Animation->Step(-1); }},
      {PopMenuRotateRight, QKeySequence(Qt::CTRL | Qt::Key_R),
       [this] { TurnPicture(Turn::RotateRight); }},
      {PopMenuRotateLeft, QKeySequence(Qt::CTRL | Qt::Key_L),
       [this] { TurnPicture(Turn::RotateLeft); }},
      {PopMenuFlipHorizontally, QKeySequence(Qt::CTRL | Qt::Key_H),
       [this] { TurnPicture(Turn::FlipHorizontally); }},
      {PopMenuFlipVertically, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H),
       [this] { TurnPicture(Turn::FlipVertically); }},
      {PopMenuTrash, QKeySequence(Qt::Key_Delete), [this] { PopMenuTrashClick(); }},
  };
  for (const Command& command : commands) {
    QAction* windowItem = MenuPicture->addAction(command.popupItem->text());
    AddCommand(command.popupItem, windowItem, command.key, command.handler);
    // The window's item is enabled with the context menu's: a disabled one (the animation's
    // for a still picture, the trash's without a file) leaves its key to the zoom box.
    connect(command.popupItem, &QAction::enabledChanged, windowItem, &QAction::setEnabled);
  }

  // The animation's items only while there is one; Pause ticked while it holds.
  const auto sync = [this] {
    for (QAction* item : {PopMenuPause, PopMenuNextFrame, PopMenuPreviousFrame})
      item->setEnabled(Animation->Animated());
    PopMenuPause->setChecked(Animation->Paused());
  };
  connect(Animation, &TAnimation::stateChanged, this, sync);
  sync();
  PopMenuTrash->setEnabled(false);

  connect(PopMenuPlayAnimations, &QAction::triggered, this, [this](bool play) {
    Guarded([&] {
      Animation->SetAutoPlay(play);
      if (settings_) {
        settings_->setValue(kPlayAnimations, play);
        settings_->sync();
      }
    });
  });
}

void TFormMapScan::ApplyPictureCommandSettings(const QSettings& settings) {
  const bool play = settings.value(kPlayAnimations, true).toString() != QLatin1String("false");
  PopMenuPlayAnimations->setChecked(play);
  Animation->SetAutoPlay(play);
}

void TFormMapScan::PictureReplaced(const std::string& path) {
  PictureOrientation = {};
  ShownPath = path;
  PopMenuTrash->setEnabled(!path.empty());
  if (path.empty())
    Animation->Close();
  else
    Animation->Open(path);
}

void TFormMapScan::SetFramePicture(Bitmap&& picture, AlphaPlane&& alpha) {
  auto* painter = dynamic_cast<CImagePainter*>(Painter);
  if (painter == nullptr)
    return;
  StopRefining();
  if (PictureOrientation.IsIdentity()) {
    painter->SetPicture(std::move(picture), std::move(alpha));
  } else {
    painter->SetPicture(Turned(picture, PictureOrientation), Turned(alpha, PictureOrientation));
  }
}

void TFormMapScan::ShowFrame(Bitmap&& picture, AlphaPlane&& alpha) {
  if (dynamic_cast<CImagePainter*>(Painter) == nullptr)
    return;
  SetFramePicture(std::move(picture), std::move(alpha));
  PictureChanged();  // the navigator's overview shows the new frame
  RenderView(false);
}

void TFormMapScan::TurnPicture(Turn step) {
  auto* painter = dynamic_cast<CImagePainter*>(Painter);
  if (painter != nullptr && painter->sourceStore != nullptr) {
    // Turning needs the whole picture in memory, which is what such a picture is kept from.
    ShowMessage("The picture \"" + ShownPath + "\" is too large to turn: it is " +
                std::to_string(painter->sourceStore->Width()) + " x " +
                std::to_string(painter->sourceStore->Height()) + " pixels.");
    return;
  }
  if (painter == nullptr || painter->sourceBitmap.Empty())
    return;
  StopRefining();
  const RectD before = Painter->GetBounds();
  const Orientation once = Orientation{}.Then(step);
  painter->SetPicture(Turned(painter->sourceBitmap, once), Turned(painter->sourceAlpha, once));
  PictureOrientation = PictureOrientation.Then(step);

  // The view turns with the picture: a picture wholly in view keeps its centre where it was
  // (and one at the client's corner, where pictures open, stays there); of a larger one, the
  // point at the client's centre stays there.
  const double s = View.Scale;
  const int32_t cw = ClientWidth(), ch = ClientHeight();
  const double width = before.Width(), height = before.Height();
  const RectD after = Painter->GetBounds();
  const TPoint o = View.Offset;
  const bool wholeInView = o.x <= 0 && o.y <= 0 && width * s - o.x <= cw && height * s - o.y <= ch;
  if (wholeInView && (o.x != 0 || o.y != 0)) {
    const PointD centre = {width * s / 2 - o.x, height * s / 2 - o.y};  // in client pixels
    View.Offset = {OffsetOf(after.Width() * s / 2 - centre.x),
                   OffsetOf(after.Height() * s / 2 - centre.y)};
  } else if (!wholeInView) {
    const PointD centre = {(cw / 2.0 + o.x) / s, (ch / 2.0 + o.y) / s};
    const PointD turned = TurnedPoint(step, centre, width, height);
    View.Offset = {OffsetOf(turned.x * s - cw / 2.0), OffsetOf(turned.y * s - ch / 2.0)};
  }
  View.Anchor = TurnedPoint(step, View.Anchor, width, height);
  View.ClampAnchor(after);
  PictureChanged();  // its size and overview turned too
  RenderView(false);
}

void TFormMapScan::PopMenuTrashClick() {
  if (Painter == nullptr || ShownPath.empty())
    return;
  const std::filesystem::path file(ShownPath);
  const std::string question =
      "Move \"" + file.filename().string() + "\" to the trash?\n\nIt can be restored from there.";
  if (!ConfirmTrash(question))
    return;
  // The trash goes into the user's data folder, which a new account may not have yet.
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  QFile moved(QFile::decodeName(QByteArray::fromStdString(ShownPath)));
  if (!moved.moveToTrash()) {
    ShowMessage("Cannot move \"" + ShownPath +
                "\" to the trash: " + moved.errorString().toStdString() + ".");
    return;
  }
  // The next picture of the folder, as PageDown reaches it from the file that has gone.
  Animation->Close();
  PicturePath = ShownPath;
  ShownPath.clear();
  PopMenuTrash->setEnabled(false);
  BrowseFolder(BrowseStep::Next);
  if (Opening()) {
    // Should the next picture not open, the file that has gone is not shown any more.
    clearIfOpenFails_ = true;
    return;
  }
  if (!ShownPath.empty())
    return;
  ShowNoPicture();
}

void TFormMapScan::ShowNoPicture() {
  // Nothing left to show, or the next picture could not be read: the file that has gone is
  // not shown any more.
  if (auto* painter = dynamic_cast<CImagePainter*>(Painter)) {
    StopRefining();
    painter->SetPicture(Bitmap(), AlphaPlane());
  }
  PictureOrientation = {};
  PictureName.clear();
  UpdateTitle();
  ResetView();
  RenderView(false);
}
