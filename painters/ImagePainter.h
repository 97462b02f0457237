// CImagePainter: the painter of a plain picture.
//
// Owns the picture at its own resolution (sourceBitmap), loads it from a file or takes it from
// the clipboard, reports its size as the bounds, and renders pyramid level k by stretching the
// picture 2^k times without adding detail. Its quick preview is the picture stretched over the
// request with the last completed level drawn over it: what the user sees while
// super-resolved tiles are still missing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "painters/LayerCashedPainter.h"
#include "painters/PictureStore.h"
#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

// A picture decoded away from its painter, with whatever the painter derives from it built
// there too, waiting for the painter to adopt it (CImagePainter::Adopt).
class PreparedPicture {
 public:
  virtual ~PreparedPicture() = default;
  LoadResult result;  // a failed load carries only this
  Bitmap picture;
  AlphaPlane alpha;
  // A picture too large to hold whole, in place of picture (see LargePictures), and for the
  // viewer its smaller pictures.
  std::shared_ptr<PictureStore> store;
  std::shared_ptr<StoredPicture> views;
};

// Which pictures are kept in a PictureStore, decoded as they are read, rather than held whole
// in a Bitmap: those of more than storeAbove pixels whose file can be read in bands (PNG,
// JPEG, TIFF without transparency; see OpenPictureRows). 0 keeps every picture whole; below
// 0, those whose pixels at 4 bytes each would pass the store's cap.
struct LargePictures {
  int64_t storeAbove = 0;
  PictureStore::Keeping keeping = PictureStore::Keeping::Spill;
  int64_t capBytes = int64_t{256} << 20;  // the store's tiles in memory
  std::string spillFolder;                // empty: PictureStore::DefaultSpillFolder
};

// What the work of preparing a picture is given, from the thread that runs it.
struct PrepareControl {
  // When it turns true the work may give up between its steps and return null.
  const std::atomic<bool>* cancel = nullptr;
  // How far the work has come, in thousandths, where it can tell (after the decoding, while
  // the JPEG block detector reads the picture); -1 while it cannot (decoding).
  std::atomic<int>* permille = nullptr;

  bool Cancelled() const { return cancel != nullptr && cancel->load(); }
  void Report(int value) const {
    if (permille != nullptr)
      permille->store(value);
  }
};

// The slow half of a load, for any thread: it touches no painter.
using PictureWork = std::function<std::unique_ptr<PreparedPicture>(const PrepareControl&)>;

class CImagePainter : public CLayerCashedPainter {
 public:
  ~CImagePainter() override = default;

  // (0, 0, width, height) of the picture; all 0 before any picture.
  RectD GetBounds() override;
  // Loads the picture file. On failure (an unreadable file, a memory shortage included) the
  // result carries the message and the previous picture stays whole. A picture that decodes
  // only in part becomes the picture, and the result's warning says so. The level cache is
  // emptied in every case.
  LoadResult LoadFile(std::string path) override;
  // The clipboard's picture replaces the current one and the cache is emptied. Without a
  // picture on the clipboard the platform's error propagates and nothing changes.
  void PasteFromClipboard() override;

  // Loading in two halves, so that a window keeps its thread free while a picture opens.
  // PrepareFile and PreparePasted run on the painter's thread and return the slow half as work
  // for any other (decoding, building the source); Adopt then makes its result the painter's,
  // back on the painter's thread, in next to no time. LoadFile(path) of a picture is
  // PrepareFile(path) run and adopted; PasteFromClipboard is PreparePasted run and adopted
  // with pasted set.
  virtual PictureWork PrepareFile(std::string path);
  // Reads the clipboard now (throwing as PasteFromClipboard does, nothing changed); the work
  // decodes what was there (a copied file, encoded bytes), throwing when it cannot.
  virtual PictureWork PreparePasted();
  // The prepared picture becomes the painter's, as LoadFile (or, pasted, PasteFromClipboard)
  // leaves the painter, with LoadFile's result; a failed one leaves the previous picture.
  // prepared receives what the painter held before, to be freed wherever the caller likes.
  virtual LoadResult Adopt(PreparedPicture& prepared, bool pasted);

  // Replaces the picture by another of the same one (an animation's next frame, the picture
  // turned) and empties the cache; the noise mode stays as it was settled for the picture.
  // An empty bitmap leaves no picture. When memory runs out (std::bad_alloc propagates), the
  // previous picture stays whole.
  void SetPicture(Bitmap&& picture, AlphaPlane&& alpha);
  // The picture stretched over dest, then the cached level over it.
  void DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                   const TRect& dest) override;
  // The picture stretched 2^level times; outside the picture, black. Never unfinished.
  Status RenderLevel(int32_t level, double x0, double y0, double x1, double y1,
                     Bitmap& bitmap) override;

  Bitmap sourceBitmap;  // the picture; source pixel (i, j) is bitmap pixel (i, j)
  // A picture too large to hold whole, in place of sourceBitmap (which is then empty), and the
  // smaller pictures that show it at less than its own size (null in the batch tool).
  std::shared_ptr<PictureStore> sourceStore;
  std::shared_ptr<StoredPicture> sourceViews;
  // Which pictures go to a store from the next PrepareFile on.
  LargePictures largePictures;
  // The picture's alpha when it has transparency (sourceBitmap is then blended onto white);
  // empty otherwise.
  AlphaPlane sourceAlpha;

 protected:
  // Decodes path into prepared: its picture and alpha (or, for a large picture, its store,
  // which decodes as it is read), or a failed result with the message LoadFile gives. A picture
  // that a spilling store could not keep on the disk is refused here, before any pixel is
  // decoded, saying what it needs.
  static void DecodeFile(const std::string& path, PreparedPicture& prepared,
                         const LargePictures& large = {});
  // Makes picture (and its alpha, empty for an opaque picture) the new source. Painters that
  // derive more from the picture build all of it here before anything is replaced: when this
  // throws, the previous picture stays whole.
  virtual void TakePicture(Bitmap&& picture, AlphaPlane&& alpha);
};
