// The form's objects and their wiring, opening files (command line, drops, the dictionary
// menu) and the noise-reduction menu.
#include "app/FormMapScan.h"

#include "app/Controls.h"
#include "app/Guard.h"
#include "painters/MapPainter.h"
#include "painters/SRImagePainter.h"
#include "platform/Files.h"
#include "platform/Message.h"

#include <QAction>
#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>
#include <utility>

namespace {

QColor ToQColor(Color color) {
  return QColor::fromRgb(static_cast<QRgb>(color));
}

// Says, in a note under the zoom box and without a dialog, that the picture on screen decoded
// only in part; an empty text takes the note away.
void ShowPictureNote(QWidget* window, const std::string& text) {
  auto* note = window->findChild<QLabel*>(QStringLiteral("PictureNote"));
  if (note == nullptr && text.empty())
    return;
  if (note == nullptr) {
    note = new QLabel(window);
    note->setObjectName(QStringLiteral("PictureNote"));
    note->setStyleSheet(
        QStringLiteral("background: rgba(32, 32, 32, 192); color: #ffd040; padding: 3px;"));
    note->setWordWrap(true);
    note->setGeometry(16, 44, 480, 40);
  }
  note->setText(QString::fromStdString(text));
  note->setVisible(!text.empty());
  note->raise();
}

// A menu action with its handler behind the event-loop boundary.
template <class Handler>
void OnTriggered(QAction* action, QObject* context, Handler handler) {
  QObject::connect(action, &QAction::triggered, context, [handler] { Guarded(handler); });
}

}  // namespace

QString MenuCaption(const QString& text) {
  QString caption = text;
  caption.replace(QLatin1Char('&'), QLatin1String("&&"));
  return caption;
}

TFormMapScan::TFormMapScan(std::string exeFolder, QWidget* parent)
    : QWidget(parent), ExeFolder(std::move(exeFolder)) {
  // FormMapScan
  setWindowTitle(QStringLiteral("Zoomvane   Ver.2015.3.27"));
  QFont formFont = font();
  formFont.setPixelSize(12);
  setFont(formFont);
  FormColor = palette().color(QPalette::Window).rgb() & 0xFFFFFF;
  setAcceptDrops(true);
  move(295, 178);
  resize(632, 476);

  // Image1 fills the client area.
  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(rect());
  connect(Image1, &TImage::mousePressed, this,
          [this](int32_t x, int32_t y) { Guarded([&] { Image1MouseDown(x, y); }); });
  connect(Image1, &TImage::mouseMoved, this,
          [this](int32_t x, int32_t y) { Guarded([&] { Image1MouseMove(x, y); }); });
  connect(Image1, &TImage::mouseReleased, this, [this] { Guarded([this] { Image1MouseUp(); }); });
  connect(Image1, &TImage::contextMenuRequested, this,
          [this](QPoint globalPos) { PopupMenu1->popup(globalPos); });

  // Edit1, the zoom box: lime on grey at (16, 16).
  Edit1 = new TZoomBox(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  // Direct connection: the box reads whether the key was consumed when the signal returns.
  connect(
      Edit1, &TZoomBox::keyDown, this, [this](int& key) { Guarded([&] { Edit1KeyDown(key); }); },
      Qt::DirectConnection);
  connect(Edit1, &TZoomBox::keyTyped, this,
          [this](QChar key) { Guarded([&] { Edit1KeyPress(key); }); });
  Edit1->setGeometry(16, 16, 70, 22);
  SetZoomBoxColor(kZoomBoxGray);
  Edit1->setText(QStringLiteral("100.000"));
  // A file dropped on the zoom box opens like one dropped anywhere else, rather than typing
  // its name into the box.
  Edit1->setAcceptDrops(false);

  // Panel1: the "x" over the right end of the zoom box, following the factor.
  Panel1 = new QLabel(QStringLiteral("x"), this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(66, 18, 17, 16);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFrameShape(QFrame::NoFrame);
  Panel1->setAutoFillBackground(true);
  QPalette panelPalette = Panel1->palette();
  panelPalette.setColor(QPalette::Window, ToQColor(kZoomBoxGray));
  panelPalette.setColor(QPalette::WindowText, ToQColor(kZoomBoxText));
  Panel1->setPalette(panelPalette);
  Panel1->raise();
  setTabOrder(Edit1, Panel1);
  Edit1->setFocus();

  // PopupMenu1, the picture's context menu.
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  PopMenuCopy = PopupMenu1->addAction(QStringLiteral("Copy (visible area only)"));
  PopMenuPaste = PopupMenu1->addAction(QStringLiteral("Paste"));
  PopMenuSaveBitmap = PopupMenu1->addAction(QStringLiteral("Save image as ..."));
  N1 = PopupMenu1->addSeparator();
  PopMenuDictionary = PopupMenu1->addMenu(QStringLiteral("Edge"));
  DictionaryGroup = new QActionGroup(this);
  PopMenuNR = PopupMenu1->addMenu(QStringLiteral("Noise reduction"));
  NoiseGroup = new QActionGroup(this);
  MenuNR_None = PopMenuNR->addAction(QStringLiteral("(none)"));
  MenuNR_Low = PopMenuNR->addAction(QStringLiteral("Weak"));
  MenuNR_High = PopMenuNR->addAction(QStringLiteral("Strong"));
  for (QAction* item : {MenuNR_None, MenuNR_Low, MenuNR_High}) {
    item->setCheckable(true);
    NoiseGroup->addAction(item);
  }

  // MainMenu1: never shown; its items carry the shortcuts. Qt fires no shortcut of a hidden
  // menu, so the same actions are also added to the window itself.
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setNativeMenuBar(false);
  MainMenu1->setVisible(false);
  MenuFile = MainMenu1->addMenu(QStringLiteral("File"));
  MenuFile->menuAction()->setVisible(false);
  MenuSaveBitmap = MenuFile->addAction(QStringLiteral("Save image as ..."));
  MenuEdit = MainMenu1->addMenu(QStringLiteral("Edit"));
  MenuEdit->menuAction()->setVisible(false);
  MenuCopy = MenuEdit->addAction(QStringLiteral("Copy (visible area only)"));
  MenuPaste = MenuEdit->addAction(QStringLiteral("Paste"));

  const QKeySequence copyKey(Qt::CTRL | Qt::Key_C);
  const QKeySequence pasteKey(Qt::CTRL | Qt::Key_V);
  const QKeySequence saveKey(Qt::CTRL | Qt::Key_S);
  for (auto [popupItem, menuItem, key] :
       {std::tuple{PopMenuCopy, MenuCopy, copyKey}, std::tuple{PopMenuPaste, MenuPaste, pasteKey},
        std::tuple{PopMenuSaveBitmap, MenuSaveBitmap, saveKey}}) {
    // The context menu shows the shortcut; only the window's copy of the item fires it.
    popupItem->setShortcut(key);
    popupItem->setShortcutVisibleInContextMenu(true);
    menuItem->setShortcut(key);
    menuItem->setShortcutContext(Qt::WindowShortcut);
    addAction(menuItem);
  }
  Edit1->LeaveShortcutsToWindow({copyKey, pasteKey, saveKey});
  OnTriggered(PopMenuCopy, this, [this] { PopMenuCopyClick(); });
  OnTriggered(MenuCopy, this, [this] { PopMenuCopyClick(); });
  OnTriggered(PopMenuPaste, this, [this] { PopMenuPasteClick(); });
  OnTriggered(MenuPaste, this, [this] { PopMenuPasteClick(); });
  OnTriggered(PopMenuSaveBitmap, this, [this] { PopMenuSaveBitmapClick(); });
  OnTriggered(MenuSaveBitmap, this, [this] { PopMenuSaveBitmapClick(); });
  OnTriggered(MenuNR_None, this, [this] { MenuNR_NoneClick(); });
  OnTriggered(MenuNR_Low, this, [this] { MenuNR_LowClick(); });
  OnTriggered(MenuNR_High, this, [this] { MenuNR_HighClick(); });

  // MyStringList: never shown; its items hold the user messages, read when shown.
  MyStringList = new QMenu(this);
  Msg1 = MyStringList->addAction(QStringLiteral("Can't save large images over 4096 x 2160."));
  Msg2 = MyStringList->addAction(QString::fromUtf8(kDictionaryFailureText));

  // SavePictureDialog1
  ExecuteSavePictureDialog = [this] { return RunSavePictureDialog(); };

  // Timer1: 1 ms, running for the window's lifetime.
  Timer1 = new QTimer(this);
  Timer1->setInterval(1);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  Timer1->start();

  SetScale(1.0);
  BuildDictionaryMenu();
}

TFormMapScan::~TFormMapScan() = default;

PainterSettings TFormMapScan::DefaultPainterSettings() {
  PainterSettings settings;
  settings.dictionaryPath = ExeFolder + "SR.dic";
  settings.messages = [this](const std::string&) { ShowDictionaryFailure(); };
  return settings;
}

void TFormMapScan::ShowDictionaryFailure() {
  ShowMessage(Msg2->text().toStdString());
}

void TFormMapScan::SetPainter(CMapPainter* painter) {
  Painter = painter;
  RenderView(false);
}

void TFormMapScan::BuildDictionaryMenu() {
  for (const std::string& name : ListFilesWithExtension(ExeFolder, ".dic")) {
    const QByteArray fileName = QByteArray::fromStdString(name);
    QAction* item = PopMenuDictionary->addAction(MenuCaption(QFile::decodeName(fileName)));
    item->setData(fileName);  // the name as the file system spells it
    item->setCheckable(true);
    DictionaryGroup->addAction(item);
    if (name == "SR.dic")
      item->setChecked(true);
    OnTriggered(item, this, [this, item] { DictionaryItemClick(item); });
  }
}

void TFormMapScan::DictionaryItemClick(QAction* item) {
  OpenPath(ExeFolder + item->data().toByteArray().toStdString());
  item->setChecked(true);
}

void TFormMapScan::OpenPath(const std::string& path) {
  if (Painter == nullptr)
    return;
  const bool dictionary = LowerExtension(path) == "dic";
  const LoadResult loaded = Painter->LoadFile(path);
  if (!loaded.Ok()) {
    if (dictionary)
      ShowDictionaryFailure();
    else
      ShowMessage(loaded.message);
  }
  if (!dictionary && loaded.Ok())
    ShowPictureNote(this, loaded.warning);
  if (!dictionary)
    ResetView();
  RenderView(false);
}

void TFormMapScan::WMDropFiles(const QMimeData& data) {
  const QList<QUrl> urls = data.urls();
  if (urls.isEmpty() || !urls.front().isLocalFile())
    return;
  OpenPath(QFile::encodeName(urls.front().toLocalFile()).toStdString());
}

void TFormMapScan::dragEnterEvent(QDragEnterEvent* event) {
  const QMimeData* data = event->mimeData();
  if (data->hasUrls() && !data->urls().isEmpty() && data->urls().front().isLocalFile())
    event->acceptProposedAction();
}

void TFormMapScan::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  Guarded([&] { WMDropFiles(*event->mimeData()); });
}

void TFormMapScan::SetNoiseMode(NoiseMode mode) {
  auto* painter = dynamic_cast<C_SRImagePainter*>(Painter);
  if (painter != nullptr)
    painter->SetNoiseMode(mode);
  noiseMode_ = mode;
  SyncNoiseMenu();
  if (painter != nullptr)
    painter->ApplyNoiseMode();
  RenderView(false);
}

void TFormMapScan::MenuNR_NoneClick() {
  SetNoiseMode(NoiseMode::None);
}

void TFormMapScan::MenuNR_LowClick() {
  SetNoiseMode(NoiseMode::Weak);
}

void TFormMapScan::MenuNR_HighClick() {
  SetNoiseMode(NoiseMode::Strong);
}

void TFormMapScan::SyncNoiseMenu() {
  // The painter settles the mode of each new picture; the window shows what it settled.
  if (const auto* painter = dynamic_cast<const C_SRImagePainter*>(Painter))
    noiseMode_ = painter->GetNoiseMode();
  if (noiseMode_ == NoiseMode::None)
    MenuNR_None->setChecked(true);
  else if (noiseMode_ == NoiseMode::Weak)
    MenuNR_Low->setChecked(true);
  else if (noiseMode_ == NoiseMode::Strong)
    MenuNR_High->setChecked(true);
}

void TFormMapScan::SetZoomBoxColor(Color color) {
  QPalette boxPalette = Edit1->palette();
  boxPalette.setColor(QPalette::Base, ToQColor(color));
  boxPalette.setColor(QPalette::Text, ToQColor(kZoomBoxText));
  Edit1->setPalette(boxPalette);
}
