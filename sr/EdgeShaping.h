// Edge shaping: an integer step that steepens the edges a smooth 2x step leaves, where that
// step puts them.
//
// For each sample s, lo and hi are the least and greatest sample of the (2r + 1) x (2r + 1)
// square around it (cut to the plane at its edges). Where hi - lo is below the threshold the
// sample is kept; elsewhere it moves away from the midpoint (lo + hi) / 2 by gain / 8 of its
// distance from it, towards the nearer of lo and hi, and stops there:
//
//   out = clamp(s + clamp((gain x (2s - lo - hi) + 8) >> 4, -m, m), lo, hi)
//
// (rounded to the nearest, halves upward, in 64 bits), m being (limit x (hi - lo) + 8) >> 4 with
// a limit and hi - lo without: a limited shaping turns a ramp into a step at its middle with
// shorter ramps on either side rather than into a full step. A ramp a few samples wide becomes a
// steeper one crossing the midpoint at the same place, so the edge stays where the step put
// it; flat areas and faint texture are left alone. The quality benchmark measures it after the
// deep levels of a chain (zoomvane-quality --shape), where each 2x step widens an edge with the
// scale; the viewer's layers do not use it (docs/edges.md has what it measured).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Array2D.h"

struct EdgeShaping {
  int32_t radius = 0;     // r: the window is (2r + 1) samples square
  int32_t gain = 0;       // in eighths of the distance from the midpoint
  int32_t threshold = 0;  // hi - lo below this keeps the sample
  int32_t limit = 0;      // 0, or the most a sample moves in 16ths of hi - lo (rounded)

  // Whether the step changes anything: a window and a gain.
  bool Active() const { return radius > 0 && gain > 0; }
  bool operator==(const EdgeShaping&) const = default;
};

// The scratch of ShapeEdges, reused from call to call.
struct EdgeShapingWorkspace {
  Array2D<int> rowLow;   // the least sample of each row's 2r + 1 around it
  Array2D<int> rowHigh;  // the greatest
  std::vector<int32_t> low;   // the window's least sample, along the row being shaped
  std::vector<int32_t> high;  // its greatest
};

// dst becomes src shaped (as above), the same size; src and dst are different planes. An
// inactive shaping copies src.
void ShapeEdges(const Array2D<int>& src, Array2D<int>& dst, const EdgeShaping& shaping,
                EdgeShapingWorkspace& work);

// "R:G:T" or "R:G:T:L" (radius 1 to 8, gain 0 to 64 eighths, threshold 0 or more, limit 0 to
// 16) as a shaping; false for anything else.
bool ParseEdgeShaping(const std::string& text, EdgeShaping& shaping);
// The shaping as ParseEdgeShaping reads it.
std::string EdgeShapingText(const EdgeShaping& shaping);
