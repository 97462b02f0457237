// Orientation: how the viewer has turned the picture it shows, and the turning itself.
//
// The user rotates the picture by quarter turns and flips it; what the window shows, copies and
// saves is the turned picture, and each frame of an animation is turned the same way as it
// arrives. Every combination of turns and flips is one of eight orientations, kept as a
// mirror (left and right swapped) followed by a number of quarter turns clockwise.
//
// Pixel coordinates follow the system's convention: pixel (i, j) covers [i, i + 1) x [j, j + 1),
// so a point maps with the continuous formulas below and a pixel with the same formulas applied
// to its centre.
#pragma once

#include <cstdint>

#include "app/ViewState.h"
#include "platform/AlphaPlane.h"
#include "platform/Bitmap.h"

// One step the user takes.
enum class Turn { RotateRight, RotateLeft, FlipHorizontally, FlipVertically };

struct Orientation {
  bool mirrored = false;  // left and right swapped first
  int quarterTurns = 0;   // then turned clockwise this many times, 0 to 3

  constexpr bool IsIdentity() const { return !mirrored && quarterTurns == 0; }
  constexpr bool operator==(const Orientation&) const = default;

  // The orientation of the picture after step is taken on what this one shows.
  Orientation Then(Turn step) const;
};

// The size of a width x height picture after turning it by orientation.
void TurnedSize(const Orientation& orientation, int32_t width, int32_t height, int32_t& turnedWidth,
                int32_t& turnedHeight);

// Where point p of a width x height picture lies once the picture is turned by step.
PointD TurnedPoint(Turn step, PointD p, double width, double height);

// picture turned by orientation, exactly (every pixel moved, none resampled).
Bitmap Turned(const Bitmap& picture, const Orientation& orientation);
// The same for an alpha plane; an empty plane stays empty.
AlphaPlane Turned(const AlphaPlane& alpha, const Orientation& orientation);
