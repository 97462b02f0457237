// ViewState: how the window maps the picture onto its client area, without any Qt.
//
// A client pixel (x, y) shows scaled pixel (x + Offset.x, y + Offset.y), which is picture point
// ((x + Offset.x) / Scale, (y + Offset.y) / Scale). The scale moves along a ladder of zoom
// factors or is typed; whatever changes it keeps Anchor, the picture point of the last press,
// at the same client position. The picture may be dragged anywhere: offsets are unbounded and
// wrap around at the ends of the 32-bit range instead of overflowing.
//
// The window feeds it mouse positions (client pixels), the client size and the picture bounds
// from its painter, and turns what it answers into render passes and zoom box texts. Nothing
// here draws or renders.
#pragma once

#include <array>
#include <cstdint>

#include "platform/Geometry.h"

// An integer point of the client or of the scaled picture.
struct TPoint {
  int32_t x = 0;
  int32_t y = 0;
  constexpr bool operator==(const TPoint&) const = default;
};

// A point of the picture in picture pixels.
struct PointD {
  double x = 0.0;
  double y = 0.0;
  constexpr bool operator==(const PointD&) const = default;
};

// The part of the scaled picture that the client shows, as worked out by ComputeVisibleArea.
struct VisibleArea {
  int32_t L = 0, T = 0, R = 0, B = 0;  // clipped view in scaled pixels; empty when R <= L or B <= T
  RectD source;                        // the same area in picture pixels
  TRect dest;                          // the same area in client pixels

  // Nothing of the picture is in view. When not empty, R - L and B - T are at most the
  // client's size.
  constexpr bool IsEmpty() const { return R <= L || B <= T; }
};

// Largest picture a save writes, both limits inclusive.
inline constexpr int32_t kMaxSaveWidth = 4096;
inline constexpr int32_t kMaxSaveHeight = 2160;

// Size of the bitmap that saving the whole picture at the current scale writes.
struct SaveSize {
  int32_t width = 0;
  int32_t height = 0;

  // The picture shrinks below half a pixel (or there is none): nothing to save.
  constexpr bool IsEmpty() const { return width <= 0 || height <= 0; }
  // Wider than kMaxSaveWidth or higher than kMaxSaveHeight.
  constexpr bool IsTooLarge() const { return width > kMaxSaveWidth || height > kMaxSaveHeight; }
  constexpr bool operator==(const SaveSize&) const = default;
};

// The 60 zoom factors that the wheel and the arrow keys step through, ascending; the first is
// the lowest scale, the last the highest.
extern const std::array<double, 60> ZoomSteps;

// The largest scale in [minScale, maxScale] at which a picture of width x height pixels fits
// into a client of clientWidth x clientHeight: the whole scaled pixels that cover it, as the
// visible area counts them, are no more than the client's. minScale when even that is too
// large, maxScale when the picture is tiny. width and height must be positive.
double FitScale(double width, double height, int32_t clientWidth, int32_t clientHeight,
                double minScale, double maxScale);

class ViewState {
 public:
  // Sets the scale to s, moving Offset so that Anchor stays at the same client position up to
  // whole pixels (halves to the even neighbour). A scale outside [MinScale, MaxScale], or not
  // a number, changes nothing and gives false.
  bool SetScale(double s);

  // Scale 1 at the picture's origin, for a new picture.
  void Reset();

  // Shows the whole picture of bounds in a client of the given size: the largest scale in
  // [MinScale, MaxScale] at which it fits (FitScale), the picture centred, its centre the
  // anchor. False, and nothing changes, when there is no picture.
  bool Fit(int32_t clientWidth, int32_t clientHeight, const RectD& bounds);

  // The ladder factor one step up from Scale: the next larger one, 100 from 90 or more.
  double ZoomInScale() const;
  // The ladder factor one step down from Scale: the next smaller one, the lower neighbour of a
  // typed scale between two factors, 0.01 at the lowest.
  double ZoomOutScale() const;
  bool CanZoomIn() const { return Scale < MaxScale; }
  bool CanZoomOut() const { return Scale > MinScale; }

  // A mouse button went down at client (x, y): dragging starts there, and the picture point
  // under the mouse becomes the anchor.
  void PressAt(int32_t x, int32_t y);
  // Moves the anchor onto the nearest point of the picture's bounds when it lies outside.
  void ClampAnchor(const RectD& bounds);
  // The picture point under client (x, y), on the picture or off it.
  PointD PictureAt(int32_t x, int32_t y) const;
  // Moves Offset so that picture point p lies at the centre of a client of the given size (to
  // the nearest whole pixel), and makes p the anchor.
  void CentreOn(PointD p, int32_t clientWidth, int32_t clientHeight);
  // Whether the whole picture of bounds is in view in a client of the given size.
  bool ShowsWhole(int32_t clientWidth, int32_t clientHeight, const RectD& bounds) const;
  // The mouse is at client (x, y): while dragging, the picture follows it pixel for pixel.
  // True when the offset changed, so that the view needs drawing.
  bool DragTo(int32_t x, int32_t y);
  // The mouse button came up: dragging ends.
  void Release();

  // The client view (Offset, Offset + client size) clipped to the picture's bounds scaled,
  // widened by floor and ceiling to the whole scaled pixels that cover the picture's edges,
  // and the same area in picture and in client pixels. Empty when nothing is in view.
  VisibleArea ComputeVisibleArea(int32_t clientWidth, int32_t clientHeight,
                                 const RectD& bounds) const;

  // The size of the whole picture at the current scale, halves rounded up. The picture's left
  // and top bounds are 0, so its right and bottom are its width and height.
  SaveSize ComputeSaveSize(const RectD& bounds) const;

  double Scale = 1.0;  // client pixels per picture pixel, within [MinScale, MaxScale]
  double MinScale = 0.01;
  double MaxScale = 100.0;
  TPoint Offset;          // scaled pixel shown at the client's top-left corner
  PointD Anchor;          // picture point kept in place when the scale changes
  bool Dragging = false;  // a mouse button is held on the picture
  TPoint LastDragPos;     // client position of the last press or drag step
};
