// CMapPainter: the painter interface through which the window reaches its picture.
//
// A painter turns a rectangle of the picture, given in source-pixel coordinates as doubles
// (pixel (i, j) covers [i, i + 1) x [j, j + 1)), into pixels inside an integer rectangle of a
// destination canvas. Every operation has a default here; the default Draw paints a labelled
// coordinate grid, so the bare interface is itself a usable (if plain) painter.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/Status.h"
#include "platform/Canvas.h"
#include "platform/Geometry.h"

// What loading a picture or a dictionary came to. The painter says nothing itself; the caller
// reports the message (a message box in the window, an error line in the tools).
struct LoadResult {
  Status status = Status::Done;
  std::string message;  // for the user when status is not Done
  // For the user when a picture loaded only in part (a truncated or corrupt file): one
  // sentence naming the file and saying what is wrong. The picture is what could be decoded.
  std::string warning;

  bool Ok() const { return status == Status::Done; }
  static LoadResult Failure(std::string text) { return {Status::Failed, std::move(text), {}}; }
};

class CMapPainter {
 public:
  virtual ~CMapPainter() = default;

  // The picture rectangle in source pixels. Default: (-1000, -1000, 1000, 1000).
  virtual RectD GetBounds();
  // Replaces the picture (or, for painters that have one, the dictionary) and says how it
  // went. Default: nothing, done.
  virtual LoadResult LoadFile(std::string path);
  // Takes the clipboard's picture as the new picture. Default: nothing.
  virtual void PasteFromClipboard();
  // Quick draw of (x0, y0)-(x1, y1) onto dest from whatever is at hand; never computes.
  // Default: Draw.
  virtual void DrawPreview(double x0, double y0, double x1, double y1, Canvas& canvas,
                           const TRect& dest);
  // Full draw: Done when dest shows the final picture, Unfinished when work is pending (call
  // again), any other value when the request cannot be rendered. Default: a white field with a
  // lime grid of labelled picture coordinates.
  virtual Status Draw(double x0, double y0, double x1, double y1, Canvas& canvas,
                      const TRect& dest);
};
