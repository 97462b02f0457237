// PainterMagnifier: magnification through the viewer's own super-resolution painter.
//
// The quality benchmark measures what the viewer shows, so this magnifier draws a picture
// exactly as the viewer's save command does: the picture goes into a C_SRImagePainter,
// noise reduction is turned off, and Draw of the whole picture onto a bitmap factor times its
// size is repeated while it reports unfinished work. A plane is drawn as a grey picture
// (red = green = blue = Y), which the painter's colour transform turns back into exactly Y
// with Cr = Cb = 0, so any channel of the drawn pixels is the magnified Y.
//
// The painter and its computed tiles are kept from call to call; each new picture empties
// them. One magnifier serves one thread at a time; magnifiers in different threads share
// nothing but a worker pool, when given one.
//
// With a worker pool, the source is built and every tile the Draw reads is computed on the
// pool's threads before the Draw, which then only composes them: the pixels are the same for
// any number of threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/Array2D.h"
#include "platform/Bitmap.h"
#include "sr/Quality.h"
#include "tools/support/Pyramid.h"

class C_SRImagePainter;
class WorkerPool;

class PainterMagnifier : public PlaneMagnifier {
 public:
  // dictionary: the file loaded into the painter; empty for an empty dictionary, which leaves
  // the pyramid's interpolation alone. Throws std::runtime_error with the painter's message,
  // naming the file and the reason, when it cannot be loaded.
  // pool: threads that compute the tiles (not owned; it must outlive the magnifier), or null
  // for the calling thread alone.
  // quality: the chain the painter draws.
  explicit PainterMagnifier(const std::string& dictionary, WorkerPool* pool = nullptr,
                            Quality quality = Quality::Normal);
  ~PainterMagnifier() override;

  // dst becomes src (samples 0 .. 255) magnified factor times (factor >= 1; the pyramid's
  // levels alone for powers of two), read back from 8-bit pixels.
  void Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) override;

  // dst becomes the picture src magnified factor times, in colour. Throws std::runtime_error
  // when the painter fails.
  void MagnifyPicture(const Bitmap& src, int factor, Bitmap& dst);

  C_SRImagePainter& Painter() { return *painter_; }
  // The painter's SetPictureKind for the pictures from the next call on.
  void SetPictureKind(std::optional<bool> drawing);
  // What loading the dictionary warned of (its Best companion left out), or "".
  const std::string& DictionaryWarning() const { return dictionaryWarning_; }

 private:
  std::unique_ptr<C_SRImagePainter> painter_;
  Bitmap grey_;   // the plane as a grey picture
  Bitmap drawn_;  // what the painter drew
  std::string dictionaryWarning_;  // see DictionaryWarning
};

// The self-ensemble of a whole picture: the plane is magnified under each of the eight flips
// and rotations by the inner magnifier, each result is turned back, and the eight are
// averaged as the Best step averages (EnsembleAverage). Not what the viewer draws: the form
// the quality tool compares with the Best quality of each step.
class WholePictureEnsemble : public PlaneMagnifier {
 public:
  explicit WholePictureEnsemble(PlaneMagnifier& inner) : inner_(inner) {}
  void Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) override;

 private:
  PlaneMagnifier& inner_;
  Array2D<int> turned_;
  Array2D<int> magnified_;
  Array2D<int64_t> sum_;
};
