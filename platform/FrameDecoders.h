// The decoders behind AnimationFile, one per family of animated formats. Internal to platform/.
//
// A decoder gives the frames of one play in order, each composed: the whole picture as the
// frame shows it, tagged with the file's colour space (AnimationFile converts it as the picture
// readers' images are converted). Decoders never throw and never print.
#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>

class FrameDecoder {
 public:
  virtual ~FrameDecoder() = default;
  // Frames in one play, as the file declares them.
  virtual int FrameCount() const = 0;
  // How many times the frames play; 0 for ever.
  virtual int Plays() const = 0;
  // Back to before the first frame.
  virtual void Rewind() = 0;
  // The next frame and how long it shows (milliseconds), or a null image when it cannot be
  // decoded.
  virtual QImage Next(int& delayMs) = 0;
};

// An animated PNG of at least two frames, or null (a still PNG, or an animation control chunk
// that the file's chunks do not bear out).
std::unique_ptr<FrameDecoder> OpenApng(const QByteArray& bytes);
// A format that Qt's readers animate (GIF, WebP), with at least two frames, or null. format is
// the file's extension in lower case.
std::unique_ptr<FrameDecoder> OpenQtAnimation(const QByteArray& bytes, const QByteArray& format);
