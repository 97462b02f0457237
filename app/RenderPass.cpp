// The render pass, the visible-area computation, the background refinement and the timer.
#include "app/FormMapScan.h"

#include "app/Animation.h"
#include "app/Controls.h"
#include "app/Guard.h"
#include "app/TileRefiner.h"
#include "painters/MapPainter.h"
#include "painters/SRImagePainter.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QResizeEvent>
#include <QTimer>

#include <optional>

int32_t TFormMapScan::ClientWidth() const {
  return Image1->DeviceSize().width();
}

int32_t TFormMapScan::ClientHeight() const {
  return Image1->DeviceSize().height();
}

VisibleArea TFormMapScan::ComputeVisibleArea() {
  return View.ComputeVisibleArea(ClientWidth(), ClientHeight(), Painter->GetBounds());
}

void TFormMapScan::RenderView(bool preview) {
  // Every pass starts from the cleared background, which stays outside the picture.
  Bitmap& picture = Image1->Picture;
  const QSize client = Image1->DeviceSize();
  picture.SetSize(client.width(), client.height());
  Canvas& canvas = picture.GetCanvas();
  canvas.brush.color = FormColor;
  canvas.brush.style = BrushStyle::Solid;
  canvas.FillRect({0, 0, client.width(), client.height()});
  // A pass that ends on Normal's sharp picture with Best chosen sets it again.
  bestPending_ = false;
  if (Painter == nullptr)
    return;

  const VisibleArea area = ComputeVisibleArea();
  const RectD& s = area.source;
  auto* srPainter = dynamic_cast<C_SRImagePainter*>(Painter);
  if (preview) {
    Painter->DrawPreview(s.left, s.top, s.right, s.bottom, canvas, area.dest);
    RefinePending = true;
  } else if (srPainter != nullptr && !TilesReady(*srPainter, area)) {
    // The preview stays until the refiner's report.
  } else {
    // The zoom box shows red while the full draw runs, grey again whatever happens.
    SetZoomBoxColor(kZoomBoxBusy);
    Edit1->repaint();
    struct BackToGray {
      TFormMapScan* form;
      ~BackToGray() { form->SetZoomBoxColor(form->ZoomBoxRestColor()); }
    } backToGray{this};
    const Status result = Painter->Draw(s.left, s.top, s.right, s.bottom, canvas, area.dest);
    RefinePending = false;
    if (result != Status::Done) {
      Painter->DrawPreview(s.left, s.top, s.right, s.bottom, canvas, area.dest);
      RefinePending = true;
    } else if (srPainter != nullptr && quality_ == Quality::Best &&
               srPainter->GetQuality() != Quality::Best && !srPainter->PlainInterpolation()) {
      RefineToBest(*srPainter, area);
    }
  }
  // The status line first, so that the repaint shows it with the new view.
  UpdateInformation();
  Image1->repaint();
  WakeTimer();
}

bool TFormMapScan::TilesReady(C_SRImagePainter& painter, const VisibleArea& area) {
  const RectD& s = area.source;
  const CLayerCashedPainter::LevelRequest request =
      painter.PlanDraw(s.left, s.top, s.right, s.bottom, area.dest);
  const auto made = [&](const RefineWork& work) { return tilesReady_ && readyWork_ == work; };
  std::optional<Quality> shown;  // the chain to draw, when its tiles are there
  RefineWork work;               // what the refiner makes otherwise
  if (painter.PlainInterpolation()) {
    // One chain, whatever the quality.
    work = {request, std::nullopt};
    if (!request.needed || made(work))
      shown = painter.GetQuality();
  } else {
    // Both chains read the tiles of the same request; the cache holds the shown chain's.
    const CLayerCashedPainter::LevelRequest full =
        painter.PlanLevel(s.left, s.top, s.right, s.bottom, area.dest);
    const auto ready = [&](Quality chain) {
      return (!request.needed && painter.GetQuality() == chain) || made({full, chain});
    };
    // Best as soon as its tiles are there; Normal's first.
    if (!full.needed)
      shown = painter.GetQuality();  // nothing in view
    else if (quality_ == Quality::Best && ready(Quality::Best))
      shown = Quality::Best;
    else if (ready(Quality::Normal))
      shown = Quality::Normal;
    work = {full, Quality::Normal};
  }
  if (shown) {
    // The job for a view that is gone is dropped, and the one that made these tiles has ended
    // before the painter is used.
    tilesReady_ = false;
    refiner_->Stop();
    painter.SetQuality(*shown);
    return true;
  }
  Painter->DrawPreview(s.left, s.top, s.right, s.bottom, Image1->Picture.GetCanvas(), area.dest);
  RefinePending = true;
  SetFormCursor(Qt::WaitCursor);
  StartViewJob(painter, work);
  return false;
}

void TFormMapScan::RefineToBest(C_SRImagePainter& painter, const VisibleArea& area) {
  const RectD& s = area.source;
  const RefineWork work = {painter.PlanLevel(s.left, s.top, s.right, s.bottom, area.dest),
                           Quality::Best};
  // Level 0, the noise-reduced picture, is the same in both chains: Normal's is Best's.
  if (!work.request.needed || work.request.level <= 0)
    return;
  // The picture is still being refined, though it is sharp.
  bestPending_ = true;
  SetFormCursor(Qt::WaitCursor);
  StartViewJob(painter, work);
}

RefineWork TFormMapScan::AwaitedWork(C_SRImagePainter& painter, const VisibleArea& area) {
  const RectD& s = area.source;
  if (painter.PlainInterpolation())
    return {painter.PlanDraw(s.left, s.top, s.right, s.bottom, area.dest), std::nullopt};
  return {painter.PlanLevel(s.left, s.top, s.right, s.bottom, area.dest),
          bestPending_ ? Quality::Best : Quality::Normal};
}

void TFormMapScan::StartViewJob(C_SRImagePainter& painter, const RefineWork& work) {
  // A copy or save has the refiner; the view's turn comes after it.
  if (commandRunning_ || (refiner_->Busy() && refiner_->Current() == work))
    return;
  const uint64_t job = ++refineJob_;
  tilesReady_ = false;
  refiner_->Start(painter, work, [this, job, work](Status status, std::exception_ptr error) {
    PostRefinerReport({job, work, status, error});
  });
}

void TFormMapScan::PostRefinerReport(RefinerReport report) {
  // On the refiner's thread. The report waits in the window's own mailbox, so that only the
  // wake-up crosses Qt's event queue.
  {
    std::lock_guard lock(reportsMutex_);
    reports_.push_back(std::move(report));
  }
  QMetaObject::invokeMethod(this, "TakeRefinerReports", Qt::QueuedConnection);
}

void TFormMapScan::TakeRefinerReports() {
  std::vector<RefinerReport> reports;
  {
    std::lock_guard lock(reportsMutex_);
    reports.swap(reports_);
  }
  for (RefinerReport& report : reports) {
    if (commandLoop_ != nullptr && report.job == commandJob_) {
      commandEnded_ = true;
      commandError_ = report.error;
      commandLoop_->quit();
      continue;
    }
    Guarded([&] { Refined(report.job, report.work, report.status, report.error); });
  }
}

void TFormMapScan::Refined(uint64_t job, const RefineWork& work, Status status,
                           std::exception_ptr error) {
  // A report of a job that a newer one or a change of the painter replaced says nothing.
  if (job != refineJob_ || status == Status::Unfinished)
    return;
  if (error) {
    // As a failing pass: shown once, and the refinement stops until the view changes.
    RefinePending = false;
    bestPending_ = false;
    WakeTimer();
    std::rethrow_exception(error);
  }
  // Tiles that failed fail the pass as well, when the Draw meets them.
  tilesReady_ = true;
  readyWork_ = work;
  if (RefinePending || bestPending_)
    RenderView(false);
  else
    UpdateInformation();
}

void TFormMapScan::StopRefining() {
  ++refineJob_;  // what is reported from now on is stale
  tilesReady_ = false;
  refiner_->Stop();
  // The timer waited for the job's report, which will not come: a tick starts the pass again.
  WakeTimer();
}

void TFormMapScan::PrefetchForCommand(const RectD& source, const TRect& dest) {
  auto* painter = dynamic_cast<C_SRImagePainter*>(Painter);
  if (painter == nullptr)
    return;
  StopRefining();
  // The command draws in the quality chosen, and the painter stays there: the cache then holds
  // the command's pixels of that quality, which also serve the view.
  painter->SetQuality(quality_);
  const CLayerCashedPainter::LevelRequest request =
      painter->PlanDraw(source.left, source.top, source.right, source.bottom, dest);
  if (!request.needed)
    return;
  struct Running {
    TFormMapScan& form;
    QEventLoop loop;
    explicit Running(TFormMapScan& f) : form(f) {
      form.commandRunning_ = true;
      form.commandEnded_ = false;
      form.commandError_ = nullptr;
      form.commandLoop_ = &loop;
    }
    ~Running() {
      form.commandLoop_ = nullptr;
      form.commandRunning_ = false;
    }
  } running(*this);
  commandJob_ = ++refineJob_;
  const uint64_t job = commandJob_;
  const RefineWork work = {request, std::nullopt};
  refiner_->Start(*painter, work, [this, job, work](Status status, std::exception_ptr error) {
    PostRefinerReport({job, work, status, error});
  });
  // Paints and timers go on; keys and clicks wait for the command's end.
  while (!commandEnded_)
    running.loop.exec(QEventLoop::ExcludeUserInputEvents);
  refiner_->Stop();
  if (commandError_)
    std::rethrow_exception(commandError_);
}

void TFormMapScan::SetWorkerThreads(int threads) {
  if (refiner_ && threads == WorkerThreads())
    return;
  if (refiner_)
    StopRefining();
  refiner_ = std::make_unique<TileRefiner>(threads);
  if (RefinePending)
    WakeTimer();
}

int TFormMapScan::WorkerThreads() const {
  return refiner_->Threads();
}

bool TFormMapScan::Refining() const {
  return refiner_->Busy();
}

void TFormMapScan::WakeTimer() {
  if (!Timer1->isActive() &&
      (RefinePending || bestPending_ || cursorShape_ != Qt::PointingHandCursor))
    Timer1->start();
}

bool TFormMapScan::SetFormCursor(Qt::CursorShape shape) {
  // A playing animation refines each frame anew: it plays without the wait cursor flickering.
  if (shape == Qt::WaitCursor && Animation != nullptr && Animation->Playing())
    shape = Qt::PointingHandCursor;
  if (shape == cursorShape_)
    return false;
  cursorShape_ = shape;
  setCursor(shape);
  return true;
}

void TFormMapScan::Timer1Timer() {
  // While a copy or save waits for its tiles, the view waits too.
  if (commandRunning_)
    return;
  if (RefinePending || bestPending_) {
    // While the refiner makes this very view's tiles, its report runs the next pass and there
    // is nothing to tick for; a job for a view that is gone, or one that a copy or save
    // stopped, is replaced by the pass below.
    if (auto* painter = dynamic_cast<C_SRImagePainter*>(Painter);
        painter != nullptr && refiner_->Busy() &&
        AwaitedWork(*painter, ComputeVisibleArea()) == refiner_->Current()) {
      Timer1->stop();
      return;
    }
    SetFormCursor(Qt::WaitCursor);
    // A pass that throws stops the refinement: retrying on every tick would only repeat the
    // message. The next change of the view starts it again.
    RefinePending = false;
    RenderView(false);
    return;
  }
  // Idle ticks must cost next to nothing: the pointer is written back only when the shape
  // changed, so that the new shape shows at once without the mouse moving. Wayland does not
  // let programs place the pointer.
  if (SetFormCursor(Qt::PointingHandCursor) &&
      QGuiApplication::platformName() != QLatin1String("wayland"))
    QCursor::setPos(QCursor::pos());
  Timer1->stop();
}

void TFormMapScan::FormResize() {
  RenderView(true);
}

void TFormMapScan::resizeEvent(QResizeEvent*) {
  Image1->setGeometry(rect());
  PlaceOverlays();
  Guarded([this] { FormResize(); });
}
