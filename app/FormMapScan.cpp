// The form's objects and their wiring, opening files (command line, drops, the dictionary
// menu), the noise-reduction menu and the quality menu.
#include "app/FormMapScan.h"

#include "app/Controls.h"
#include "app/Guard.h"
#include "app/Navigator.h"
#include "app/TileRefiner.h"
#include "painters/ImagePainter.h"
#include "painters/MapPainter.h"
#include "painters/SRImagePainter.h"
#include "platform/Files.h"
#include "platform/Message.h"
#include "platform/QtBridge.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

// How often the title says how far an open has come.
constexpr int kOpenProgressMs = 100;
// How soon a picture that opened while a command or a dialog held the window is tried again.
constexpr int kHeldOpenRetryMs = 50;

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
  connect(Image1, &TImage::middleButtonHeld, this,
          [this](bool down) { Guarded([&] { SetCompare(CompareSource::Button, down); }); });
  connect(Image1, &TImage::pointerLeft, this, [this] {
    pointerInside_ = false;
    Guarded([this] { UpdateInformation(); });
  });
  // Tab, or Esc in the zoom box, gives the picture the focus; the keys of the zoom box still
  // reach the box from there.
  Image1->setFocusPolicy(Qt::TabFocus);

  // Edit1, the zoom box: lime on grey at (16, 16).
  Edit1 = new TZoomBox(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  // Direct connection: the box reads whether the key was consumed when the signal returns.
  connect(
      Edit1, &TZoomBox::keyDown, this, [this](int& key) { Guarded([&] { Edit1KeyDown(key); }); },
      Qt::DirectConnection);
  connect(Edit1, &TZoomBox::keyTyped, this,
          [this](QChar key) { Guarded([&] { Edit1KeyPress(key); }); });
  connect(Edit1, &TZoomBox::spaceHeld, this,
          [this](bool down) { Guarded([&] { SpaceKey(down); }); });
  connect(Edit1, &TZoomBox::escapePressed, this, [this] { Guarded([this] { Edit1Escape(); }); });
  connect(Edit1, &TZoomBox::anyKey, this, [this] { ClearRefusal(); });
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
  PopMenuOpen = PopupMenu1->addAction(QStringLiteral("Open ..."));
  PopMenuCopy = PopupMenu1->addAction(QStringLiteral("Copy (visible area only)"));
  PopMenuPaste = PopupMenu1->addAction(QStringLiteral("Paste"));
  PopMenuSaveBitmap = PopupMenu1->addAction(QStringLiteral("Save image as ..."));
  N1 = PopupMenu1->addSeparator();
  PopMenuNext = PopupMenu1->addAction(QStringLiteral("Next picture"));
  PopMenuPrevious = PopupMenu1->addAction(QStringLiteral("Previous picture"));
  N2 = PopupMenu1->addSeparator();
  PopMenuFit = PopupMenu1->addAction(QStringLiteral("Fit to window"));
  PopMenuActualSize = PopupMenu1->addAction(QStringLiteral("Actual size"));
  PopMenuFullScreen = PopupMenu1->addAction(QStringLiteral("Full screen"));
  PopMenuFullScreen->setCheckable(true);
  // Held, not pressed: the hint takes the place of a shortcut.
  PopMenuCompare =
      PopupMenu1->addAction(QStringLiteral("Without the dictionary\tHold Space or middle button"));
  PopMenuCompare->setCheckable(true);
  N3 = PopupMenu1->addSeparator();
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
  PopMenuQuality = PopupMenu1->addMenu(QStringLiteral("Quality"));
  QualityGroup = new QActionGroup(this);
  MenuQuality_Normal = PopMenuQuality->addAction(QStringLiteral("Normal"));
  MenuQuality_Best = PopMenuQuality->addAction(QStringLiteral("Best (slower)"));
  for (QAction* item : {MenuQuality_Normal, MenuQuality_Best}) {
    item->setCheckable(true);
    QualityGroup->addAction(item);
  }
  MenuQuality_Normal->setChecked(true);
  PopMenuOptions = PopupMenu1->addMenu(QStringLiteral("Options"));
  PopMenuStatusLine = PopMenuOptions->addAction(QStringLiteral("Status line"));
  PopMenuNavigator = PopMenuOptions->addAction(QStringLiteral("Navigator"));
  PopMenuFitNewPictures =
      PopMenuOptions->addAction(QStringLiteral("Fit new pictures to the window"));
  PopMenuZoomAtPointer = PopMenuOptions->addAction(QStringLiteral("Zoom at the pointer"));
  for (QAction* item :
       {PopMenuStatusLine, PopMenuNavigator, PopMenuFitNewPictures, PopMenuZoomAtPointer})
    item->setCheckable(true);
  PopMenuOptions->addSeparator();
  PopMenuPreferences = PopMenuOptions->addAction(QStringLiteral("Preferences ..."));
  PopMenuKeys = PopupMenu1->addAction(QStringLiteral("Keys and mouse ..."));

  // MainMenu1: never shown; its items carry the shortcuts. Qt fires no shortcut of a hidden
  // menu, so the same actions are also added to the window itself.
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setNativeMenuBar(false);
  MainMenu1->setVisible(false);
  MenuFile = MainMenu1->addMenu(QStringLiteral("File"));
  MenuFile->menuAction()->setVisible(false);
  MenuOpen = MenuFile->addAction(QStringLiteral("Open ..."));
  MenuSaveBitmap = MenuFile->addAction(QStringLiteral("Save image as ..."));
  MenuNext = MenuFile->addAction(QStringLiteral("Next picture"));
  MenuPrevious = MenuFile->addAction(QStringLiteral("Previous picture"));
  MenuFirst = MenuFile->addAction(QStringLiteral("First picture"));
  MenuLast = MenuFile->addAction(QStringLiteral("Last picture"));
  MenuEdit = MainMenu1->addMenu(QStringLiteral("Edit"));
  MenuEdit->menuAction()->setVisible(false);
  MenuCopy = MenuEdit->addAction(QStringLiteral("Copy (visible area only)"));
  MenuPaste = MenuEdit->addAction(QStringLiteral("Paste"));
  MenuView = MainMenu1->addMenu(QStringLiteral("View"));
  MenuView->menuAction()->setVisible(false);
  MenuFit = MenuView->addAction(QStringLiteral("Fit to window"));
  MenuActualSize = MenuView->addAction(QStringLiteral("Actual size"));
  MenuFullScreen = MenuView->addAction(QStringLiteral("Full screen"));
  MenuLeaveFullScreen = MenuView->addAction(QStringLiteral("Leave full screen"));
  MenuLeaveFullScreen->setEnabled(false);  // Esc stays the zoom box's until then
  MenuStatusLine = MenuView->addAction(QStringLiteral("Status line"));
  MenuNavigator = MenuView->addAction(QStringLiteral("Navigator"));
  MenuKeys = MenuView->addAction(QStringLiteral("Keys and mouse ..."));

  // Each command: the context menu's item (or none) and the window's item, its key and its
  // handler.
  struct Command {
    QAction* popupItem;
    QAction* menuItem;
    QKeySequence key;
    std::function<void()> handler;
  };
  const auto toggle = [this](bool ViewerOptions::*option) {
    return [this, option] {
      ViewerOptions options = Options;
      options.*option = !(options.*option);
      SetOptions(options);
    };
  };
  const std::vector<Command> commands = {
      {PopMenuOpen, MenuOpen, QKeySequence(Qt::CTRL | Qt::Key_O), [this] { PopMenuOpenClick(); }},
      {PopMenuCopy, MenuCopy, QKeySequence(Qt::CTRL | Qt::Key_C), [this] { PopMenuCopyClick(); }},
      {PopMenuPaste, MenuPaste, QKeySequence(Qt::CTRL | Qt::Key_V),
       [this] { PopMenuPasteClick(); }},
      {PopMenuSaveBitmap, MenuSaveBitmap, QKeySequence(Qt::CTRL | Qt::Key_S),
       [this] { PopMenuSaveBitmapClick(); }},
      {PopMenuNext, MenuNext, QKeySequence(Qt::Key_PageDown),
       [this] { BrowseFolder(BrowseStep::Next); }},
      {PopMenuPrevious, MenuPrevious, QKeySequence(Qt::Key_PageUp),
       [this] { BrowseFolder(BrowseStep::Previous); }},
      {nullptr, MenuFirst, QKeySequence(Qt::Key_Home), [this] { BrowseFolder(BrowseStep::First); }},
      {nullptr, MenuLast, QKeySequence(Qt::Key_End), [this] { BrowseFolder(BrowseStep::Last); }},
      {PopMenuFit, MenuFit, QKeySequence(Qt::CTRL | Qt::Key_0), [this] { PopMenuFitClick(); }},
      {PopMenuActualSize, MenuActualSize, QKeySequence(Qt::CTRL | Qt::Key_1),
       [this] { PopMenuActualSizeClick(); }},
      {PopMenuFullScreen, MenuFullScreen, QKeySequence(Qt::Key_F11),
       [this] { PopMenuFullScreenClick(); }},
      {nullptr, MenuLeaveFullScreen, QKeySequence(Qt::Key_Escape), [this] { LeaveFullScreen(); }},
      {PopMenuStatusLine, MenuStatusLine, QKeySequence(Qt::CTRL | Qt::Key_I),
       toggle(&ViewerOptions::statusLine)},
      {PopMenuNavigator, MenuNavigator, QKeySequence(Qt::CTRL | Qt::Key_N),
       toggle(&ViewerOptions::navigator)},
      {PopMenuKeys, MenuKeys, QKeySequence(Qt::Key_F1), [this] { PopMenuKeysClick(); }},
  };
  for (const Command& command : commands)
    AddCommand(command.popupItem, command.menuItem, command.key, command.handler);
  // The options without a key: the item's tick is the option.
  for (const auto& [item, option] :
       {std::pair{PopMenuFitNewPictures, &ViewerOptions::fitNewPictures},
        std::pair{PopMenuZoomAtPointer, &ViewerOptions::zoomAtPointer}}) {
    OnTriggered(item, this, [this, item, option] {
      ViewerOptions options = Options;
      options.*option = item->isChecked();
      SetOptions(options);
    });
  }
  OnTriggered(PopMenuPreferences, this, [this] { PopMenuPreferencesClick(); });
  OnTriggered(PopMenuCompare, this,
              [this] { SetCompare(CompareSource::Menu, PopMenuCompare->isChecked()); });
  OnTriggered(MenuNR_None, this, [this] { MenuNR_NoneClick(); });
  OnTriggered(MenuNR_Low, this, [this] { MenuNR_LowClick(); });
  OnTriggered(MenuNR_High, this, [this] { MenuNR_HighClick(); });
  OnTriggered(MenuQuality_Normal, this, [this] { MenuQuality_NormalClick(); });
  OnTriggered(MenuQuality_Best, this, [this] { MenuQuality_BestClick(); });

  BuildPictureCommands();

  // MyStringList: never shown; its items hold the user messages, read when shown.
  MyStringList = new QMenu(this);
  Msg1 = MyStringList->addAction(QStringLiteral("Can't save large images over 4096 x 2160."));
  Msg2 = MyStringList->addAction(QString::fromUtf8(kDictionaryFailureText));

  // PlainNote: under the zoom box while the view is without the dictionary.
  PlainNote = new QLabel(QStringLiteral("without the dictionary"), this);
  PlainNote->setObjectName(QStringLiteral("PlainNote"));
  PlainNote->setAutoFillBackground(true);
  PlainNote->setPalette(panelPalette);
  PlainNote->setContentsMargins(3, 1, 3, 1);
  PlainNote->adjustSize();
  PlainNote->move(16, 42);
  PlainNote->hide();

  // StatusLine and Navigator: over the picture, at the bottom and in the bottom-right corner,
  // while their options are on.
  StatusLine = new QLabel(this);
  StatusLine->setObjectName(QStringLiteral("StatusLine"));
  StatusLine->setStyleSheet(
      QStringLiteral("background: rgba(24, 24, 24, 200); color: #e8e8e8; padding: 2px 6px;"));
  StatusLine->setTextFormat(Qt::PlainText);
  StatusLine->hide();
  Navigator = new TNavigator(this);
  connect(Navigator, &TNavigator::navigated, this, [this](QPointF fraction) {
    Guarded([&] {
      if (Painter == nullptr)
        return;
      const RectD b = Painter->GetBounds();
      CentreOn(
          {b.left + fraction.x() * (b.right - b.left), b.top + fraction.y() * (b.bottom - b.top)});
    });
  });
  spaceRelease_ = new QTimer(this);
  spaceRelease_->setSingleShot(true);
  spaceRelease_->setInterval(kSpaceReleaseGraceMs);
  connect(spaceRelease_, &QTimer::timeout, this,
          [this] { Guarded([this] { SetCompare(CompareSource::Key, false); }); });
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this,
          [this] { Guarded([this] { UpdateInformation(); }); });

  // The dialogs
  ExecuteSavePictureDialog = [this] { return RunSavePictureDialog(); };
  ExecuteOpenPictureDialog = [this] { return RunOpenPictureDialog(); };

  // Timer1: 1 ms, running while there is work for it (WakeTimer).
  Timer1 = new QTimer(this);
  Timer1->setInterval(1);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  // The worker threads: one per CPU the process may run on, unless the settings say otherwise.
  SetWorkerThreads(0);
  loader_ = std::make_unique<PictureLoader>();
  openProgress_ = new QTimer(this);
  openProgress_->setInterval(kOpenProgressMs);
  connect(openProgress_, &QTimer::timeout, this, [this] { Guarded([this] { UpdateTitle(); }); });

  SetScale(1.0);
  BuildDictionaryMenu();
  UpdateTitle();
  PlaceOverlays();
}

void TFormMapScan::AddCommand(QAction* popupItem, QAction* menuItem, const QKeySequence& key,
                              std::function<void()> handler) {
  // The context menu shows the shortcut; only the window's item fires it.
  if (popupItem != nullptr) {
    popupItem->setShortcut(key);
    popupItem->setShortcutVisibleInContextMenu(true);
    OnTriggered(popupItem, this, handler);
  }
  menuItem->setShortcut(key);
  menuItem->setShortcutContext(Qt::WindowShortcut);
  addAction(menuItem);
  OnTriggered(menuItem, this, handler);
  // While the box has the focus these keys still reach the window's items. A disabled item
  // (Esc outside full screen) leaves its key to the box.
  windowKeys_ << key;
  Edit1->LeaveShortcutsToWindow(windowKeys_);
  commandItems_.push_back(menuItem);
}

TFormMapScan::~TFormMapScan() {
  // The workers end before the window they report to.
  loader_.reset();
  refiner_.reset();
}

PainterSettings TFormMapScan::DefaultPainterSettings() {
  PainterSettings settings;
  settings.dictionaryPath = ExeFolder + DictionaryName;
  settings.quality = quality_;
  // Read now, just before the painter loads the dictionary and may report its failure.
  settings.dictionaryFailureText = DictionaryFailureText();
  settings.tileMemoryCap = TileMemoryCap;
  return settings;
}

std::string TFormMapScan::DictionaryFailureText() const {
  return Msg2->text().toStdString();
}

void TFormMapScan::SetPainter(CMapPainter* painter) {
  // An open in progress was for the painter that goes.
  CancelOpen();
  StopRefining();
  Painter = painter;
  if (auto* srPainter = dynamic_cast<C_SRImagePainter*>(Painter))
    srPainter->SetPlainInterpolation(ShowsPlainInterpolation());
  PictureChanged();  // the painter's picture, or none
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
  const std::string name = item->data().toByteArray().toStdString();
  OpenPath(ExeFolder + name);
  item->setChecked(true);
  DictionaryName = name;
  SaveSettings();
}

void TFormMapScan::OpenPath(const std::string& path) {
  if (Painter == nullptr)
    return;
  const bool dictionary = LowerExtension(path) == "dic";
  if (!dictionary) {
    // Browsing goes on from this file even when it cannot be read, and from the moment it is
    // asked for: PageDown again while it opens goes on to the next one.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    PicturePath = error ? path : absolute.lexically_normal().string();
    if (auto* painter = dynamic_cast<CImagePainter*>(Painter)) {
      StartOpen(painter->PrepareFile(path), false,
                std::filesystem::path(PicturePath).filename().string());
      return;
    }
  }
  StopRefining();
  auto* srPainter = dynamic_cast<C_SRImagePainter*>(Painter);
  if (dictionary && srPainter != nullptr)
    srPainter->SetDictionaryFailureText(DictionaryFailureText());
  const LoadResult loaded = Painter->LoadFile(path);
  if (!dictionary) {
    ShowOpenedPicture(loaded);
    return;
  }
  if (!loaded.Ok())
    ShowMessage(loaded.message);
  else if (!loaded.warning.empty())
    ShowMessage(loaded.warning);
  RenderView(false);
}

void TFormMapScan::ShowOpenedPicture(const LoadResult& loaded) {
  if (!loaded.Ok())
    ShowMessage(loaded.message);
  else
    ShowPictureNote(this, loaded.warning);
  if (loaded.Ok()) {
    const std::filesystem::path file(PicturePath);
    PictureName = file.filename().string();
    LastFolder = file.parent_path().string();
    CountFolderPosition();
    SaveSettings();
    PictureReplaced(PicturePath);
  }
  UpdateTitle();
  ResetView();
  if (loaded.Ok()) {
    PictureChanged();
    FitNewPicture();
  }
  RenderView(false);
}

void TFormMapScan::StartOpen(PictureWork work, bool pasted, std::string name) {
  const uint64_t job = ++openJob_;
  opening_ = true;
  openPasted_ = pasted;
  clearIfOpenFails_ = false;
  openingName_ = std::move(name);
  PictureLoader::Job loaderJob;
  loaderJob.work = std::move(work);
  loaderJob.beforeWork = BeforeOpenWork;
  openingProgress_ = std::make_shared<std::atomic<int>>(-1);
  loaderJob.progress = openingProgress_;
  loaderJob.report = [this, job](std::unique_ptr<PreparedPicture> prepared,
                                 std::exception_ptr error) {
    // On the loader's thread: the report waits in the window's own mailbox.
    {
      std::lock_guard lock(openMutex_);
      openReports_.push_back({job, std::move(prepared), error});
    }
    QMetaObject::invokeMethod(this, "TakeOpenReports", Qt::QueuedConnection);
  };
  loader_->Start(std::move(loaderJob));
  openProgress_->start();
  UpdateTitle();
}

void TFormMapScan::CancelOpen() {
  if (!opening_)
    return;
  ++openJob_;
  opening_ = false;
  clearIfOpenFails_ = false;
  loader_->Cancel();
  openProgress_->stop();
  UpdateTitle();
}

void TFormMapScan::TakeOpenReports() {
  std::vector<OpenReport> reports;
  {
    std::lock_guard lock(openMutex_);
    reports.swap(openReports_);
  }
  for (OpenReport& report : reports) {
    Guarded([&] {
      if (report.job != openJob_ || !opening_) {
        loader_->Dispose(std::move(report.prepared));
        return;
      }
      // A copy or save draws the picture shown and a dialog may be about to: the new picture
      // waits until they are over.
      if (commandRunning_ || QApplication::activeModalWidget() != nullptr) {
        {
          std::lock_guard lock(openMutex_);
          openReports_.push_back(std::move(report));
        }
        QTimer::singleShot(kHeldOpenRetryMs, this, [this] { TakeOpenReports(); });
        return;
      }
      const bool shown = Guarded([&] { FinishOpen(report); });
      if (!shown)
        UpdateTitle();  // no longer "Opening", whatever failed on the way
      loader_->Dispose(std::move(report.prepared));
      emit openFinished();
    });
  }
}

void TFormMapScan::FinishOpen(OpenReport& report) {
  opening_ = false;
  openProgress_->stop();
  const bool clearIfFails = std::exchange(clearIfOpenFails_, false);
  auto* painter = dynamic_cast<CImagePainter*>(Painter);
  if (report.error || !report.prepared || painter == nullptr) {
    UpdateTitle();
    if (report.error)
      std::rethrow_exception(report.error);
    return;
  }
  StopRefining();
  if (openPasted_) {
    painter->Adopt(*report.prepared, true);
    ShowPastedPicture();
    return;
  }
  const LoadResult loaded = painter->Adopt(*report.prepared, false);
  ShowOpenedPicture(loaded);
  if (!loaded.Ok() && clearIfFails)
    ShowNoPicture();
}

void TFormMapScan::WMDropFiles(const QMimeData& data) {
  const QList<QUrl> urls = data.urls();
  if (urls.isEmpty() || !urls.front().isLocalFile())
    return;
  OpenPath(LocalFileOfUrl(urls.front()));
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

void TFormMapScan::keyPressEvent(QKeyEvent* event) {
  // Space reaches the window itself only when the zoom box does not have the focus.
  if (event->key() == Qt::Key_Space) {
    Guarded([this] { SpaceKey(true); });
    return;
  }
  if (ForwardToZoomBox(event))
    return;
  QWidget::keyPressEvent(event);
}

bool TFormMapScan::ForwardToZoomBox(QKeyEvent* event) {
  // Shift may be what types the character on the user's keyboard.
  if (Edit1->hasFocus() || (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) != 0)
    return false;
  const int key = event->key();
  const QString text = event->text();
  const bool boxKey = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Return ||
                      key == Qt::Key_Enter || key == Qt::Key_Backspace ||
                      (text.size() == 1 && (text[0].isDigit() || text[0] == QLatin1Char('.') ||
                                            text[0] == QLatin1Char(',')));
  if (!boxKey)
    return false;
  Edit1->setFocus();
  QKeyEvent copy(event->type(), key, event->modifiers(), text, event->isAutoRepeat(),
                 static_cast<ushort>(event->count()));
  QApplication::sendEvent(Edit1, &copy);
  return true;
}

void TFormMapScan::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space) {
    if (!event->isAutoRepeat())
      Guarded([this] { SpaceKey(false); });
    return;
  }
  QWidget::keyReleaseEvent(event);
}

void TFormMapScan::SetNoiseMode(NoiseMode mode) {
  StopRefining();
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

void TFormMapScan::SetQuality(Quality quality) {
  quality_ = quality;
  SyncQualityMenu();
  SaveSettings();
  // The pass keeps the sharp picture on the screen: it switches to Normal once Normal's tiles
  // are there, or goes on from Normal to Best.
  RenderView(false);
}

void TFormMapScan::MenuQuality_NormalClick() {
  SetQuality(Quality::Normal);
}

void TFormMapScan::MenuQuality_BestClick() {
  SetQuality(Quality::Best);
}

void TFormMapScan::SyncQualityMenu() {
  (quality_ == Quality::Best ? MenuQuality_Best : MenuQuality_Normal)->setChecked(true);
}

void TFormMapScan::SetZoomBoxColor(Color color) {
  QPalette boxPalette = Edit1->palette();
  boxPalette.setColor(QPalette::Base, ToQColor(color));
  boxPalette.setColor(QPalette::Text, ToQColor(kZoomBoxText));
  Edit1->setPalette(boxPalette);
}
