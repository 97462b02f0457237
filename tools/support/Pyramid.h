// Whole-plane magnifiers for the tools. EnginePyramid enlarges a plane the way the viewer's SR
// layers do, one 2x step per level: it pads the plane by SRMargin samples that repeat its
// edges, runs CSuperResolution::Upscale2x and keeps the centre, dropping the 2 x SRMargin
// samples on each side that the step cannot compute well. It needs no painter and no tiles,
// which suits the trainer's tests; inside the picture it gives the painter's samples exactly
// (PainterMagnifier, which the quality benchmark measures, differs only within a few samples
// of the edges). PlainBicubic is the bicubic enlargement a user would otherwise pick.
#pragma once

#include <string>
#include <vector>

#include "core/Array2D.h"
#include "sr/EdgeShaping.h"
#include "sr/SuperResolution.h"

class PlaneMagnifier {
 public:
  virtual ~PlaneMagnifier() = default;
  // dst becomes src enlarged by factor in both directions (factor a power of two for pyramids).
  virtual void Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) = 0;
};

class EnginePyramid : public PlaneMagnifier {
 public:
  // Margin, in samples of the level below, that each 2x step reads around the plane.
  static constexpr int kMargin = 4;

  // One engine for every level.
  explicit EnginePyramid(const CSuperResolution& engine) : levels_{&engine} {}
  // An engine per level: level k (1 for the first 2x step) uses levels[k - 1], and the levels
  // past the list's end its last engine. The engines are not owned; levels is not empty.
  explicit EnginePyramid(std::vector<const CSuperResolution*> levels)
      : levels_(std::move(levels)) {}
  void Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) override;

  // One 2x step of the whole plane at level (1 for the first): pad, Upscale2x with the
  // level's engine (its maps at level 1 only, as the painter's luminance), keep the centre
  // 2W x 2H.
  void Step(const Array2D<int>& src, Array2D<int>& dst, int level = 1);

  // Follows the step of level (1 to 6) with ShapeEdges over the whole plane, as the drawings'
  // chain does at its deep levels; an inactive shaping takes it away.
  void SetShaping(int level, const EdgeShaping& shaping);

 private:
  static constexpr int kLevels = 6;
  std::vector<const CSuperResolution*> levels_;
  EdgeShaping shaping_[kLevels];
  EdgeShapingWorkspace shapingWork_;
  CSuperResolution::Workspace work_;
  Array2D<int> padded_;
  Array2D<int> upscaled_;
};

class PlainBicubic : public PlaneMagnifier {
 public:
  void Magnify(const Array2D<int>& src, int factor, Array2D<int>& dst) override;
};
