// TFormMapScan: the viewer's one window.
//
// The window owns a viewport, View (Scale, Offset, Anchor; see ViewState.h, which holds its
// arithmetic), and hands rectangles to its painter; it never touches the picture's pixels
// itself. Its handlers only pass events to the view and to the painter. Every command ends in one
// render pass: a quick preview for interactive changes (drag, zoom, resize), a full pass for new
// pictures, pastes and noise-mode changes.
//
// The super-resolution painter's tiles are computed by a TileRefiner on worker threads: while
// they are not ready the screen shows the preview, and when the refiner reports them the window
// composes the sharp picture, so its own thread never computes a tile. With the Best quality
// chosen in the "Quality" menu, each view is refined in Normal first and shown sharp; the
// refiner then makes Best's tiles of the same view while that picture stays on the screen, and
// the window switches the painter to Best and composes it once they are all there (a pan or
// zoom that needs new tiles starts over with Normal). Copy and save draw in the quality
// chosen. Other painters compute in their Draw, a tile budget at a time, repeated by a 1 ms
// timer while the screen shows a preview. The timer runs only while there is such work (or
// the cursor to restore): an idle window does not wake up.
//
// The form's objects keep the names they are known by: Image1 (the picture, filling the
// client area), Edit1 (the zoom box), Panel1 (the "x" after the factor), Timer1, PopupMenu1
// with its submenus, the hidden main menu MainMenu1 that carries the shortcuts, and the hidden
// MyStringList whose items Msg1 and Msg2 hold the user messages.
//
// The handlers are split by concern: FormMapScan.cpp builds the form, wires the controls'
// signals and opens files, Browse.cpp the open dialog, browsing the folder and the title,
// Viewport.cpp zoom, panning, fitting and full screen, RenderPass.cpp the render pass and the
// timer, Commands.cpp copy, paste and save, Compare.cpp the view without the dictionary,
// Information.cpp the status line and the sheet of keys (F1), Navigator.cpp the overview of a
// picture larger than the window, Preferences.cpp the preferences dialog, and Settings.cpp what
// the window remembers from one start to the next.
//
// Beside what the form always showed, the window has options, each remembered and each in the
// context menu's "Options", all off at the first start: the status line, the navigator,
// fitting new pictures that are larger than the window, and zooming at the pointer.
//
// Client coordinates are device pixels of Image1. On a screen with a device pixel ratio above
// 1 the client is that many times wider than the window's logical size, so that at scale 1
// one picture pixel is one pixel of the screen; mouse positions are converted to device
// pixels as they arrive.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Browsing.h"
#include "app/Orientation.h"
#include "app/PictureLoader.h"
#include "app/TileRefiner.h"
#include "app/ViewState.h"
#include "canvas/TilePool.h"
#include "painters/LayerCashedPainter.h"
#include "painters/PainterSettings.h"
#include "platform/Canvas.h"
#include "platform/Geometry.h"
#include "platform/PictureWriter.h"

class CMapPainter;
class C_SRImagePainter;
class QAction;
class QActionGroup;
class QEventLoop;
class QFileDialog;
class QLabel;
class QMenu;
class QMenuBar;
class QMimeData;
class QSettings;
class QTimer;
class TAnimation;
class TImage;
class TNavigator;
class TZoomBox;

// Colours of the zoom box: lime text on grey, red while a full draw runs.
inline constexpr Color kZoomBoxGray = 0x808080;
inline constexpr Color kZoomBoxBusy = 0xFF0000;
inline constexpr Color kZoomBoxText = 0x00FF00;
// The zoom box after a typed factor outside the scale's range, until the next key.
inline constexpr Color kZoomBoxRefused = 0xB00000;

// How long a release of Space waits for the press that follows it when the key repeats: a
// keyboard's repeat may arrive as a release and a press that are not marked as repeats, and
// the view must not flicker between them. Far below what a user notices letting go of a key.
inline constexpr int kSpaceReleaseGraceMs = 60;

// What the window offers beyond what the form always showed; remembered in the settings.
struct ViewerOptions {
  bool statusLine = false;      // the line of information at the bottom
  bool navigator = false;       // the overview when the picture does not fit
  bool fitNewPictures = false;  // a new picture larger than the window opens fitted
  bool zoomAtPointer = false;   // the wheel keeps the point under the pointer in place
  bool operator==(const ViewerOptions&) const = default;
};

// More worker threads than this is a typing error, not a machine.
inline constexpr int kMaxWorkerThreads = 256;
// The memory cap over computed tiles that the settings and the preferences accept, in MiB.
inline constexpr int kMinTileMemoryMiB = 64;
inline constexpr int kMaxTileMemoryMiB = 1 << 20;

// What the preferences dialog edits.
struct Preferences {
  int threads = 0;            // worker threads; 0: one per core
  int64_t tileMemoryCap = 0;  // bytes
  ViewerOptions options;
  bool operator==(const Preferences&) const = default;
};

// Text of a menu item that shows text as it is: every "&" doubled, so none becomes a mnemonic.
QString MenuCaption(const QString& text);

// What the save dialog answered: the file's path (narrow, in the locale's encoding; empty when
// cancelled) and the format of the filter chosen, which applies when the name's extension
// names no format that can be written.
struct SaveChoice {
  std::string path;
  PictureFormat filter = PictureFormat::Bmp;
};

// Where the view without the dictionary's detail is asked for; it shows while any asks.
enum class CompareSource { Key, Button, Menu };

class TFormMapScan : public QWidget {
  Q_OBJECT

 public:
  // exeFolder: where the "Edge" menu finds its dictionaries (ending in "/"): the executable's
  // folder, or the installed data folder when the dictionaries are there (DictionaryFolder).
  explicit TFormMapScan(std::string exeFolder = {}, QWidget* parent = nullptr);
  ~TFormMapScan() override;

  // --- Start-up and files -------------------------------------------------------------------
  // What the viewer's painter is built with: the dictionary ExeFolder + "SR.dic", whose
  // failure to load is shown as the window shows every dictionary failure.
  PainterSettings DefaultPainterSettings();
  // Msg2's text as it reads now: what the window shows when a dictionary cannot be loaded,
  // with "%1" for the file and "%2" for the reason (DictionaryFailureMessage).
  std::string DictionaryFailureText() const;
  // Stores the painter (not owned; it outlives the window) and runs a full pass.
  void SetPainter(CMapPainter* painter);
  // Opens a picture, or a dictionary when the extension is ".dic" in any letter case; a picture
  // resets the view. Ends in a full pass. A picture opens in the background: the picture shown
  // stays and answers meanwhile, the title says which one is opening (and how far it has come
  // once that can be told), and the new one takes its place when it is ready (openFinished).
  // A newer open or paste supersedes one in progress. A dictionary loads at once.
  void OpenPath(const std::string& path);
  // A picture is being opened or pasted in the background.
  bool Opening() const { return opening_; }
  // Runs on the loader's thread before each open's work: tests hold an open there.
  std::function<void()> BeforeOpenWork;
  // Fills the "Edge" submenu with the "*.dic" files in ExeFolder, "SR.dic" ticked.
  void BuildDictionaryMenu();
  void DictionaryItemClick(QAction* item);
  // Opens the first local file of a drop.
  void WMDropFiles(const QMimeData& data);
  // Ctrl+O: the open dialog, in the folder of the last picture; opens the file chosen.
  void PopMenuOpenClick();
  // Shows the open dialog; returns the chosen path (narrow) or "" when cancelled. Tests
  // replace it.
  std::function<std::string()> ExecuteOpenPictureDialog;
  // The open dialog with its settings: every readable picture format, dictionaries, all
  // files; starting in LastFolder.
  void SetupOpenPictureDialog(QFileDialog& dialog) const;
  // PageDown, PageUp, Home, End: opens the next, previous, first or last picture of the folder
  // of PicturePath, in natural order and wrapping around at the ends, as OpenPath opens it.
  // The folder is listed afresh each time.
  void BrowseFolder(BrowseStep step);
  // The window's title: the shown picture's file name before the caption.
  void UpdateTitle();
  void MenuNR_NoneClick();
  void MenuNR_LowClick();
  void MenuNR_HighClick();
  // Ticks the noise-reduction item of the painter's noise mode (the one last chosen with a
  // painter that has none); automatic mode ticks nothing.
  void SyncNoiseMenu();
  // The "Quality" menu: the quality that the view is refined to and that copy and save draw
  // in; remembered in the settings. Ends in a full pass.
  void MenuQuality_NormalClick();
  void MenuQuality_BestClick();

  // --- Viewport ------------------------------------------------------------------------------
  // Sets the view's scale keeping its anchor in place and shows it in the zoom box; a scale
  // outside [MinScale, MaxScale] changes nothing, not even the box. Does not render.
  void SetScale(double s);
  // Scale 1 at the picture's origin; ticks the noise mode the painter settled.
  void ResetView();
  void ZoomIn();
  void ZoomOut();
  // One wheel notch; true when it zoomed (the event is handled).
  bool FormMouseWheelUp();
  bool FormMouseWheelDown();
  // Up and Down in the zoom box; key becomes 0 when consumed.
  void Edit1KeyDown(int& key);
  // A character typed in the zoom box, before the box inserts it; '\r' is Enter.
  void Edit1KeyPress(QChar key);
  void Image1MouseDown(int32_t x, int32_t y);
  void Image1MouseMove(int32_t x, int32_t y);
  void Image1MouseUp();
  // Ctrl+0: the whole picture in the window, centred (ViewState::Fit).
  void PopMenuFitClick();
  // Ctrl+1: scale 1 around the anchor.
  void PopMenuActualSizeClick();
  // F11: full screen on or off; Esc leaves it.
  void PopMenuFullScreenClick();
  void LeaveFullScreen();
  // Esc in the zoom box outside full screen: the box shows the factor again, whatever was
  // typed, and the focus goes to the picture.
  void Edit1Escape();
  // Moves the view so that picture point p is at the client's centre; p becomes the anchor.
  // A preview pass.
  void CentreOn(PointD p);

  // --- Before and after ----------------------------------------------------------------------
  // Space or the middle button held, or the menu item ticked: the same view through the
  // pyramid's plain interpolation, without the dictionary's detail. Ends in a full pass when
  // what is shown changes.
  void SetCompare(CompareSource source, bool on);
  bool ShowsPlainInterpolation() const { return compareSources_ != 0; }
  // Space went down (or repeated) or came up. A release takes effect kSpaceReleaseGraceMs
  // later, unless Space goes down again meanwhile, as a repeat or not: a repeating key then
  // stays one steady press, whichever way its repeats are marked.
  void SpaceKey(bool down);
  // A release of Space waits to see whether a repeat follows.
  bool SpaceReleasePending() const;

  // --- Information and options ---------------------------------------------------------------
  // Ctrl+I, Ctrl+N, and the other items of "Options": each sets its option, remembers it and
  // shows the change.
  void SetOptions(const ViewerOptions& options);
  // The status line's text as it reads now (it is shown only with its option on).
  QString StatusText() const;
  // Brings the status line and the navigator up to date with the view.
  void UpdateInformation();
  // F1: the sheet of every key and mouse action, shown or closed again.
  void PopMenuKeysClick();
  // The keys and mouse actions the sheet lists, in its order: (what to press, what it does):
  // the mouse and the zoom box, then every command added with AddCommand, by its key.
  std::vector<std::pair<QString, QString>> KeysAndMouse() const;
  // After the picture changed (opened, pasted, or turned): the navigator's overview and the
  // status line start again from it. Commands that change the picture call it.
  void PictureChanged();
  // "Preferences ...": the dialog, window-modal; what it accepts is applied and remembered.
  void PopMenuPreferencesClick();
  Preferences CurrentPreferences() const;
  void ApplyPreferences(const Preferences& preferences);
  // The memory cap over the painter's computed tiles, in bytes; takes effect at once.
  void SetTileMemoryCap(int64_t bytes);
  // Adds a command: popupItem (may be null) in the context menu showing key, menuItem in the
  // hidden main menu's menu firing it, both running handler behind the event-loop boundary.
  // For commands added by other parts of the window after it is built.
  void AddCommand(QAction* popupItem, QAction* menuItem, const QKeySequence& key,
                  std::function<void()> handler);

  // --- Render pass ---------------------------------------------------------------------------
  void RenderView(bool preview);
  // The worker threads that compute the painter's tiles (below 1: one per core). Takes effect
  // at once; the view refines again.
  void SetWorkerThreads(int threads);
  int WorkerThreads() const;
  // Whether tiles are being computed for the view or a command.
  bool Refining() const;
  // What the client shows of the painter's picture (the painter must be set).
  VisibleArea ComputeVisibleArea();
  void Timer1Timer();
  void FormResize();
  // Width and height of the client in device pixels.
  int32_t ClientWidth() const;
  int32_t ClientHeight() const;

  // --- Commands ------------------------------------------------------------------------------
  void PopMenuCopyClick();
  void PopMenuPasteClick();
  void PasteImage();
  void PopMenuSaveBitmapClick();
  // Shows the save dialog proposing SaveFileName; returns the choice. Tests replace it.
  std::function<SaveChoice()> ExecuteSavePictureDialog;
  // The save dialog with its settings: one filter per format that can be written, BMP
  // first and the default, the default suffix following the filter, overwrite prompt,
  // SaveFileName proposed.
  void SetupSavePictureDialog(QFileDialog& dialog) const;

  // --- Animation, turning, the trash (Animation.cpp, PictureCommands.cpp) --------------------
  // Their context menu items and keys (built with the form).
  void BuildPictureCommands();
  // What they keep in the settings: whether animations play by themselves.
  void ApplyPictureCommandSettings(const QSettings& settings);
  // A new picture replaced the one shown: opened from path (absolute), or pasted (path empty).
  // Plays it when it is an animation; its orientation is the file's.
  void PictureReplaced(const std::string& path);
  // The painter's picture becomes picture (an animation's frame), turned as the picture shown
  // is; the view stays. ShowFrame then runs a full pass, so that the frame refines.
  void SetFramePicture(Bitmap&& picture, AlphaPlane&& alpha);
  void ShowFrame(Bitmap&& picture, AlphaPlane&& alpha);
  // Turns the picture shown (and the frames to come) by step. A picture wholly in view keeps
  // its centre in place (at the client's top-left corner, that corner); of a larger one, the
  // point at the client's centre stays there.
  void TurnPicture(Turn step);
  // Delete: asks ConfirmTrash, moves the file of the picture shown to the trash, then opens the
  // next picture of its folder (none left: the window is empty).
  void PopMenuTrashClick();
  // Asks the user question; true to go ahead. Tests replace it.
  std::function<bool(const std::string& question)> ConfirmTrash;
  // A copy or save is waiting for its tiles.
  bool CommandRunning() const { return commandRunning_; }
  TAnimation* Animation = nullptr;
  Orientation PictureOrientation;  // how the picture shown is turned from its file
  std::string ShownPath;  // the file of the picture shown, absolute; empty for none or a paste
  QMenu* PopMenuAnimation = nullptr;
  QAction* PopMenuPlayAnimations = nullptr;  // an option, ticked by default
  QAction* PopMenuPause = nullptr;
  QAction* PopMenuNextFrame = nullptr;
  QAction* PopMenuPreviousFrame = nullptr;
  QMenu* PopMenuTurn = nullptr;
  QAction* PopMenuRotateRight = nullptr;
  QAction* PopMenuRotateLeft = nullptr;
  QAction* PopMenuFlipHorizontally = nullptr;
  QAction* PopMenuFlipVertically = nullptr;
  QAction* PopMenuTrash = nullptr;
  QMenu* MenuPicture = nullptr;  // in MainMenu1: the same commands, whose keys fire

  // --- Settings ------------------------------------------------------------------------------
  // From now on the window remembers its geometry, full screen, the dictionary chosen in
  // "Edge", the quality and the last folder in settings; what settings hold already is
  // applied now (call before the window is shown and the painter built). Without settings
  // nothing is remembered.
  void UseSettings(std::unique_ptr<QSettings> settings);
  // Writes what is remembered; nothing without settings.
  void SaveSettings();

  // --- Form objects --------------------------------------------------------------------------
  TImage* Image1 = nullptr;
  TZoomBox* Edit1 = nullptr;
  QLabel* Panel1 = nullptr;
  QTimer* Timer1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* PopMenuCopy = nullptr;
  QAction* PopMenuPaste = nullptr;
  QAction* PopMenuSaveBitmap = nullptr;
  QAction* N1 = nullptr;
  QAction* PopMenuOpen = nullptr;
  QAction* PopMenuNext = nullptr;
  QAction* PopMenuPrevious = nullptr;
  QAction* N2 = nullptr;
  QAction* PopMenuFit = nullptr;
  QAction* PopMenuActualSize = nullptr;
  QAction* PopMenuFullScreen = nullptr;
  QAction* PopMenuCompare = nullptr;
  QAction* N3 = nullptr;
  QMenu* PopMenuDictionary = nullptr;
  QActionGroup* DictionaryGroup = nullptr;
  QMenu* PopMenuNR = nullptr;
  QActionGroup* NoiseGroup = nullptr;
  QAction* MenuNR_None = nullptr;
  QAction* MenuNR_Low = nullptr;
  QAction* MenuNR_High = nullptr;
  QMenu* PopMenuQuality = nullptr;
  QActionGroup* QualityGroup = nullptr;
  QAction* MenuQuality_Normal = nullptr;
  QAction* MenuQuality_Best = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* MenuFile = nullptr;
  QAction* MenuOpen = nullptr;
  QAction* MenuSaveBitmap = nullptr;
  QAction* MenuNext = nullptr;
  QAction* MenuPrevious = nullptr;
  QAction* MenuFirst = nullptr;
  QAction* MenuLast = nullptr;
  QMenu* MenuView = nullptr;
  QAction* MenuFit = nullptr;
  QAction* MenuActualSize = nullptr;
  QAction* MenuFullScreen = nullptr;
  QAction* MenuLeaveFullScreen = nullptr;  // Esc, enabled only in full screen
  QMenu* MenuEdit = nullptr;
  QAction* MenuCopy = nullptr;
  QAction* MenuPaste = nullptr;
  QMenu* MyStringList = nullptr;
  QAction* Msg1 = nullptr;
  QAction* Msg2 = nullptr;
  QLabel* PlainNote = nullptr;  // says that the view is without the dictionary
  QMenu* PopMenuOptions = nullptr;
  QAction* PopMenuStatusLine = nullptr;
  QAction* PopMenuNavigator = nullptr;
  QAction* PopMenuFitNewPictures = nullptr;
  QAction* PopMenuZoomAtPointer = nullptr;
  QAction* PopMenuPreferences = nullptr;
  QAction* PopMenuKeys = nullptr;
  QAction* MenuStatusLine = nullptr;
  QAction* MenuNavigator = nullptr;
  QAction* MenuKeys = nullptr;
  QLabel* StatusLine = nullptr;     // the line of information at the bottom
  TNavigator* Navigator = nullptr;  // the overview in the bottom-right corner
  QWidget* KeysSheet = nullptr;     // F1's sheet, while it exists

  // --- Window state --------------------------------------------------------------------------
  std::string ExeFolder;           // the dictionaries' folder, ending in "/"
  CMapPainter* Painter = nullptr;  // not owned; lives until the process ends
  // Scale, Offset, Anchor and the drag in progress; the handlers feed it the events.
  ViewState View;
  bool RefinePending = false;           // the screen shows a preview that a full pass must replace
  bool ClearZoomBoxOnKey = true;        // the next typed key first empties the zoom box
  Color FormColor = 0;                  // background outside the picture: the window colour
  std::string SaveFileName = "NoName";  // name the save dialog proposes
  PictureFormat SaveFilter = PictureFormat::Bmp;  // the save dialog's filter last chosen
  // The picture file last opened, absolute, whether it could be read or not: browsing goes on
  // from it. A paste leaves it.
  std::string PicturePath;
  std::string PictureName;  // file name of the picture shown; empty for none or a paste
  std::string LastFolder;   // folder of the last picture read; the open dialog starts here
  std::string DictionaryName = "SR.dic";  // the dictionary ticked in "Edge", in ExeFolder
  ViewerOptions Options;                  // the options, as the menu ticks them
  int64_t TileMemoryCap = TilePool::kDefaultCap;  // what new painters get, and the painter has
  // The picture's place in its folder, counted when it was opened: 1-based, 0 when not known.
  int FolderPosition = 0;
  int FolderCount = 0;

 signals:
  // An open or paste started in the background has ended: its picture is shown, or its error
  // was (the previous picture staying). An open that a newer one superseded says nothing.
  void openFinished();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void SetZoomBoxColor(Color color);
  // Cancels the background work and waits for it to stop, before the painter changes.
  void StopRefining();
  // For a full pass of a super-resolution painter: true when its Draw has nothing to compute
  // (the request is cached, or the refiner has just made its tiles), the painter then showing
  // the chain whose tiles are there: Best's when chosen and ready, else Normal's. Otherwise
  // shows the preview and has the refiner make Normal's tiles (or those of the plain
  // interpolation); its report runs the pass again.
  bool TilesReady(C_SRImagePainter& painter, const VisibleArea& area);
  // After a pass that drew Normal's sharp picture with Best chosen: has the refiner make Best's
  // tiles of the view, the wait cursor on; its report runs the pass that shows Best. Nothing
  // at level 0, where both chains are the same.
  void RefineToBest(C_SRImagePainter& painter, const VisibleArea& area);
  // The work whose report the view waits for in the state it is in.
  RefineWork AwaitedWork(C_SRImagePainter& painter, const VisibleArea& area);
  // Starts a job of the view on the refiner, unless a copy or save has it or it already does
  // that very work.
  void StartViewJob(C_SRImagePainter& painter, const RefineWork& work);
  // What the refiner reports of a job, kept until the window's thread takes it.
  struct RefinerReport {
    uint64_t job = 0;
    RefineWork work;
    Status status = Status::Done;
    std::exception_ptr error;
  };
  // From the refiner's thread: keeps the report and wakes the window's thread.
  void PostRefinerReport(RefinerReport report);
  Q_INVOKABLE void TakeRefinerReports();
  // The refiner's report of view job `job`, on the window's thread.
  void Refined(uint64_t job, const RefineWork& work, Status status, std::exception_ptr error);
  // Makes, on every worker thread, the tiles that a Draw of source onto dest reads, before a
  // copy or a save draws it; the window repaints meanwhile (input waits until the end). The
  // painter draws in the quality chosen from then on.
  void PrefetchForCommand(const RectD& source, const TRect& dest);
  // Runs the timer while there is something for it to do.
  void WakeTimer();
  // Starts preparing a picture in the background: a file (name: its file name, for the title)
  // or, pasted, the clipboard's. Supersedes the open in progress.
  void StartOpen(PictureWork work, bool pasted, std::string name);
  // Drops the open in progress, if any: nothing of it will be shown.
  void CancelOpen();
  // What the loader reports of an open, kept until the window's thread takes it.
  struct OpenReport {
    uint64_t job = 0;
    std::unique_ptr<PreparedPicture> prepared;
    std::exception_ptr error;
  };
  Q_INVOKABLE void TakeOpenReports();
  // The open's picture becomes the painter's and is shown, as a synchronous open shows it.
  void FinishOpen(OpenReport& report);
  // What follows an opened picture (the file PicturePath), loaded or not, as the load says.
  void ShowOpenedPicture(const LoadResult& loaded);
  // What follows a pasted picture.
  void ShowPastedPicture();
  // The window shows no picture any more (the file shown went to the trash).
  void ShowNoPicture();
  // Sets the window's cursor; true when the shape changed.
  bool SetFormCursor(Qt::CursorShape shape);
  void SetNoiseMode(NoiseMode mode);
  void SetQuality(Quality quality);
  // Ticks the item of quality_.
  void SyncQualityMenu();
  SaveChoice RunSavePictureDialog();
  void SaveFullScreenSetting();
  std::string RunOpenPictureDialog();
  // After ResetView for a new picture: fits it when the option says so and it is larger than
  // the window.
  void FitNewPicture();
  // The zoom box's colour between full draws: grey, or red after a refused factor.
  Color ZoomBoxRestColor() const { return zoomBoxRefused_ ? kZoomBoxRefused : kZoomBoxGray; }
  // A typed factor outside the range: the box red with a tooltip giving the range.
  void RefuseFactor();
  // The next key: the box as before.
  void ClearRefusal();
  // Places the status line and the navigator for the window's size.
  void PlaceOverlays();
  // The navigator's overview of the picture, from the painter's picture (none without one).
  void BuildOverview();
  void SyncOptionsMenu();
  // FolderPosition and FolderCount of PicturePath.
  void CountFolderPosition();
  // Keys that the zoom box takes, pressed while the picture has the focus: they go to the box.
  bool ForwardToZoomBox(QKeyEvent* event);

  Qt::CursorShape cursorShape_ = Qt::ArrowCursor;
  int wheelAccumulator_ = 0;  // wheel angle not yet turned into notches, in eighths of a degree
  NoiseMode noiseMode_ = NoiseMode::None;  // the mode the noise menu ticks
  unsigned compareSources_ = 0;            // one bit per CompareSource asking for the plain view
  std::unique_ptr<QSettings> settings_;    // where the window remembers; null: nowhere
  bool fullScreenOnShow_ = false;          // the settings ask for full screen once shown
  std::unique_ptr<TileRefiner> refiner_;   // computes the super-resolution painter's tiles
  uint64_t refineJob_ = 0;                 // the last view job started; older reports are stale
  bool tilesReady_ = false;                // the refiner has made the tiles of readyWork_
  RefineWork readyWork_;                   // what the refiner has made, while tilesReady_
  Quality quality_ = Quality::Normal;      // the quality the "Quality" menu ticks
  bool bestPending_ = false;               // Normal's sharp picture shows while Best's tiles come
  bool commandRunning_ = false;            // a copy or save waits for its tiles
  uint64_t commandJob_ = 0;                // the job of the copy or save
  bool commandEnded_ = false;              // its report came
  std::exception_ptr commandError_;        // what it threw
  QEventLoop* commandLoop_ = nullptr;      // where the copy or save waits; null otherwise
  std::mutex reportsMutex_;
  std::vector<RefinerReport> reports_;  // reports not yet taken; under reportsMutex_
  int threadsSetting_ = 0;              // the settings' worker threads; 0: one per core
  QList<QKeySequence> windowKeys_;      // the keys of the window's commands
  std::vector<QAction*> commandItems_;  // the window's items of its commands, in their order
  bool zoomBoxRefused_ = false;         // the box is red after a factor out of range
  QTimer* spaceRelease_ = nullptr;      // the release of Space waiting for a repeat's press
  QTimer* progressTimer_ = nullptr;     // refreshes the status line while tiles are computed
  bool pointerInside_ = false;          // pointer_ is over the picture area
  TPoint pointer_;                      // the pointer's last client position
  std::unique_ptr<PictureLoader> loader_;  // prepares new pictures off the window's thread
  uint64_t openJob_ = 0;                   // the last open started; older reports are stale
  bool opening_ = false;                   // openJob_ is being prepared
  bool openPasted_ = false;                // it is a paste
  bool clearIfOpenFails_ = false;          // the picture shown went to the trash meanwhile
  std::string openingName_;                // the file name of the picture opening
  std::shared_ptr<std::atomic<int>> openingProgress_;  // how far it has come (PictureLoader)
  QTimer* openProgress_ = nullptr;         // refreshes the title while a picture opens
  std::mutex openMutex_;
  std::vector<OpenReport> openReports_;  // reports not yet taken; under openMutex_
};
