// TAnimation: plays an animated picture (GIF, WebP, APNG) in the window, frame after frame.
//
// Each frame becomes the painter's picture when it is due, as if it were a new picture of the
// same file: the view stays where it is and the refinement starts again, so a paused frame
// sharpens like any picture. Frames are decoded as they come (the next one just after the one
// before is shown, so that it is ready when due), never all at once. The file's delays and
// number of plays are kept; delays of 10 ms and less, which browsers show as 100 ms since many
// files carry them by mistake, show for 100 ms. After the last play the last frame stays.
//
// While a copy or save waits for its tiles, or a dialog is open (the save dialog, a question),
// the frame shown stays: copy and save take the frame that was on the screen.
#pragma once

#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

#include "platform/AnimationFile.h"

class TFormMapScan;

// How long a frame shows for the delay its file gives: delays of 10 ms and less show 100 ms.
int ShownDelayMs(int fileDelayMs);

class TAnimation : public QObject {
  Q_OBJECT

 public:
  explicit TAnimation(TFormMapScan& window);
  ~TAnimation() override;

  // The picture at path was opened and the painter shows its first frame as it loaded: plays
  // it when it is an animation, from its first frame. Whatever played before stops.
  void Open(const std::string& path);
  // The picture is no longer the animation's (a paste, the file moved to the trash).
  void Close();

  bool Animated() const { return file_ != nullptr; }
  bool Paused() const { return paused_; }
  // The last play is over and its last frame stays.
  bool Ended() const { return ended_; }
  // Frames follow each other by themselves now.
  bool Playing() const { return Animated() && !paused_ && !ended_; }
  // The frame shown, from 0, and the frames of one play.
  int Frame() const { return index_; }
  int FrameCount() const { return file_ ? file_->FrameCount() : 0; }

  // Whether animations play by themselves when they open (as by default), or open held on
  // their first frame. Holds or plays the one shown as well.
  void SetAutoPlay(bool play);
  bool AutoPlay() const { return autoPlay_; }
  // Holds the frame shown, or plays on from it (after the last play: from the first frame).
  void SetPaused(bool paused);
  // The pause key: plays a held or ended animation (an ended one from its first frame), holds
  // a playing one.
  void TogglePause() { SetPaused(!paused_ && !ended_); }
  // Holds the animation and shows the next (delta 1) or previous (-1) frame, wrapping around.
  void Step(int delta);

 signals:
  // Frame index became the picture shown.
  void frameShown(int index);
  // Animated, Paused or the frame count changed.
  void stateChanged();

 private:
  // The timer: the next frame, unless a command or a dialog holds the one shown.
  void Advance();
  // Shows frame index (decoded already in frame, or decoded now) and decodes the next one.
  void Show(int index, std::optional<AnimationFrame> frame);
  // Decodes the frame after the one shown into ahead_, when the animation still plays.
  void DecodeAhead();
  // Frame index, from ahead_ when it holds it. Nothing when it cannot be decoded: the
  // animation then ends before it (and stops when fewer than two frames are left).
  std::optional<AnimationFrame> Take(int index);

  TFormMapScan& window_;
  std::unique_ptr<AnimationFile> file_;
  QTimer timer_;       // when the frame shown is over
  int index_ = 0;      // the frame shown
  int delayMs_ = 0;    // its delay, as the file gives it
  int playsDone_ = 0;  // plays completed
  bool paused_ = false;
  bool autoPlay_ = true;                 // see SetAutoPlay
  bool ended_ = false;                   // the last play is over: the last frame stays
  std::optional<AnimationFrame> ahead_;  // frame aheadIndex_, decoded before it is due
  int aheadIndex_ = -1;
};
