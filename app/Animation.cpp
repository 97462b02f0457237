#include "app/Animation.h"

#include "app/FormMapScan.h"
#include "app/Guard.h"
#include "painters/ImagePainter.h"
#include "platform/PlatformError.h"
#include "platform/QtBridge.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

#include <utility>

namespace {

// Delays that browsers show as 100 ms: many files say 0 or 10 ms and mean "as fast as usual".
constexpr int kShortestDelayMs = 10;
constexpr int kDelayForShortMs = 100;
// How soon a frame held by a command or a dialog is tried again.
constexpr int kHeldRetryMs = 50;

}  // namespace

int ShownDelayMs(int fileDelayMs) {
  return fileDelayMs <= kShortestDelayMs ? kDelayForShortMs : fileDelayMs;
}

TAnimation::TAnimation(TFormMapScan& window) : QObject(&window), window_(window) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Guarded([this] { Advance(); }); });
}

TAnimation::~TAnimation() = default;

void TAnimation::Open(const std::string& path) {
  Close();
  file_ = AnimationFile::Open(path);
  if (!file_)
    return;
  std::optional<AnimationFrame> first = Take(0);
  if (!first)
    return;
  // The picture as it loaded is usually the first frame already; an animated PNG's still
  // picture need not be one.
  auto* painter = dynamic_cast<CImagePainter*>(window_.Painter);
  if (painter != nullptr && QtImage(painter->sourceBitmap) != QtImage(first->picture))
    window_.SetFramePicture(std::move(first->picture), std::move(first->alpha));
  index_ = 0;
  delayMs_ = first->delayMs;
  // Without playing by itself, the animation opens held on its first frame.
  paused_ = !autoPlay_;
  if (!paused_)
    timer_.start(ShownDelayMs(delayMs_));
  emit stateChanged();
  emit frameShown(0);
  QTimer::singleShot(0, this, [this] { Guarded([this] { DecodeAhead(); }); });
}

void TAnimation::Close() {
  const bool was = Animated();
  timer_.stop();
  file_.reset();
  ahead_.reset();
  aheadIndex_ = -1;
  index_ = 0;
  playsDone_ = 0;
  paused_ = false;
  ended_ = false;
  if (was)
    emit stateChanged();
}

void TAnimation::SetAutoPlay(bool play) {
  autoPlay_ = play;
  SetPaused(!play);
}

void TAnimation::SetPaused(bool paused) {
  if (!Animated() || (paused == paused_ && !(ended_ && !paused)))
    return;
  paused_ = paused;
  if (paused_) {
    timer_.stop();
  } else if (ended_) {
    // Played to its end: from the start again.
    ended_ = false;
    playsDone_ = 0;
    Show(0, Take(0));
  } else {
    timer_.start(ShownDelayMs(delayMs_));
  }
  emit stateChanged();
}

void TAnimation::Step(int delta) {
  if (!Animated())
    return;
  const bool wasPaused = paused_;
  paused_ = true;
  timer_.stop();
  const int count = FrameCount();
  const int target = ((index_ + delta) % count + count) % count;
  Show(target, Take(target));
  if (!wasPaused)
    emit stateChanged();
}

void TAnimation::Advance() {
  if (!Animated() || paused_ || ended_)
    return;
  // A copy or save draws the frame on the screen, and the save dialog names it: it stays while
  // the dialog is open, and while the command holds the wait cursor over the application,
  // from before it lets the event loop run until its picture is drawn.
  const QCursor* cursor = QGuiApplication::overrideCursor();
  if (window_.CommandRunning() || QApplication::activeModalWidget() != nullptr ||
      (cursor != nullptr && cursor->shape() == Qt::WaitCursor)) {
    timer_.start(kHeldRetryMs);
    return;
  }
  int next = index_ + 1;
  if (next >= FrameCount()) {
    ++playsDone_;
    if (file_->Plays() != 0 && playsDone_ >= file_->Plays()) {
      ended_ = true;
      emit stateChanged();
      return;
    }
    next = 0;
  }
  Show(next, Take(next));
}

void TAnimation::Show(int index, std::optional<AnimationFrame> frame) {
  if (!Animated())
    return;
  if (!frame) {
    // Take ended the animation before index: play on from the first frame, if any is left.
    if (Animated() && index != 0 && !paused_)
      Show(0, Take(0));
    return;
  }
  index_ = index;
  delayMs_ = frame->delayMs;
  if (!paused_)
    timer_.start(ShownDelayMs(delayMs_));
  window_.ShowFrame(std::move(frame->picture), std::move(frame->alpha));
  emit frameShown(index_);
  // After the pass has put the frame on the screen.
  QTimer::singleShot(0, this, [this] { Guarded([this] { DecodeAhead(); }); });
}

void TAnimation::DecodeAhead() {
  if (!Animated())
    return;
  const int next = (index_ + 1) % FrameCount();
  if (aheadIndex_ == next)
    return;
  ahead_ = Take(next);
  aheadIndex_ = ahead_ ? next : -1;
}

std::optional<AnimationFrame> TAnimation::Take(int index) {
  if (aheadIndex_ == index && ahead_) {
    std::optional<AnimationFrame> frame = std::move(ahead_);
    ahead_.reset();
    aheadIndex_ = -1;
    return frame;
  }
  try {
    return file_->Read(index);
  } catch (const PlatformError&) {
    // The frames before the damage play on; the user sees them, not a message on every loop.
  }
  if (aheadIndex_ >= file_->FrameCount()) {
    ahead_.reset();
    aheadIndex_ = -1;
  }
  if (file_->FrameCount() < 2) {
    timer_.stop();
    file_.reset();
  }
  emit stateChanged();
  return std::nullopt;
}
