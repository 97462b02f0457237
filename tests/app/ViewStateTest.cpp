// The window's view state without a window: the zoom ladder, scaling around the anchor,
// pressing and dragging, the visible area and the save size, each as a table of cases.
#include "app/ViewState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace {

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

}  // namespace

// Readable failure output for the plain structs.
void PrintTo(const TPoint& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}
void PrintTo(const PointD& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}
void PrintTo(const RectD& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
void PrintTo(const TRect& r, std::ostream* os) {
  *os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
void PrintTo(const SaveSize& s, std::ostream* os) {
  *os << s.width << " x " << s.height;
}

TEST(ViewStateTest, StartsAtScale1AtTheOrigin) {
  const ViewState view;
  EXPECT_EQ(view.Scale, 1.0);
  EXPECT_EQ(view.MinScale, 0.01);
  EXPECT_EQ(view.MaxScale, 100.0);
  EXPECT_EQ(view.Offset, (TPoint{0, 0}));
  EXPECT_EQ(view.Anchor, (PointD{0, 0}));
  EXPECT_FALSE(view.Dragging);
}

TEST(ViewStateTest, LadderRunsFromTheLowestToTheHighestScale) {
  const ViewState view;
  EXPECT_EQ(ZoomSteps.front(), view.MinScale);
  EXPECT_EQ(ZoomSteps.back(), view.MaxScale);
  for (size_t i = 1; i < ZoomSteps.size(); ++i)
    EXPECT_LT(ZoomSteps[i - 1], ZoomSteps[i]) << "entry " << i;
}

// From every ladder entry one step up and one step down reach its neighbours.
TEST(ViewStateTest, LadderStepsFromEveryEntry) {
  ViewState view;
  for (size_t i = 0; i < ZoomSteps.size(); ++i) {
    SCOPED_TRACE(ZoomSteps[i]);
    view.Scale = ZoomSteps[i];
    EXPECT_EQ(view.ZoomInScale(), ZoomSteps[std::min(i + 1, ZoomSteps.size() - 1)]);
    EXPECT_EQ(view.ZoomOutScale(), ZoomSteps[i == 0 ? 0 : i - 1]);
  }
}

TEST(ViewStateTest, LadderStepsFromBetweenTheEntries) {
  struct Case {
    double scale;
    double in;   // ZoomInScale
    double out;  // ZoomOutScale
    bool canZoomIn;
    bool canZoomOut;
  };
  const std::vector<Case> cases = {
      {0.015, 0.02, 0.01, true, true},      // typed below the second entry
      {2.2, 2.25, 2.0, true, true},         // typed between two entries
      {0.13, 0.14, 0.125, true, true},      // just above an entry
      {95.0, 100.0, 90.0, true, true},      // typed above the last but one
      {99.999, 100.0, 90.0, true, true},    // typed just below the last
      {1.0000001, 1.125, 1.0, true, true},  // a hair above an entry
      {0.01, 0.02, 0.01, true, false},      // the lowest: no step down
      {100.0, 100.0, 90.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    ViewState view;
    view.Scale = c.scale;
    EXPECT_EQ(view.ZoomInScale(), c.in);
    EXPECT_EQ(view.ZoomOutScale(), c.out);
    EXPECT_EQ(view.CanZoomIn(), c.canZoomIn);
    EXPECT_EQ(view.CanZoomOut(), c.canZoomOut);
  }
}

// The offset takes the anchor's move in scaled pixels, rounded with halves to even.
TEST(ViewStateTest, SetScaleKeepsTheAnchorInPlace) {
  struct Case {
    const char* name;
    PointD anchor;
    TPoint offset;
    double from;
    double to;
    TPoint expected;
  };
  const std::vector<Case> cases = {
      {"no anchor, corner stays", {0, 0}, {0, 0}, 1.0, 1.125, {0, 0}},
      {"press at (100, 50): 12.5 and 6.25 go to 12 and 6", {100, 50}, {0, 0}, 1.0, 1.125, {12, 6}},
      {"half down to even", {1, 1}, {0, 0}, 1.0, 1.5, {0, 0}},
      {"half up to even", {3, 5}, {0, 0}, 1.0, 1.5, {2, 2}},
      {"negative halves to even", {3, 1}, {0, 0}, 1.5, 1.0, {-2, 0}},
      {"adds to the offset", {100, 50}, {-30, 7}, 1.0, 2.0, {70, 57}},
      {"to the lowest", {400, 300}, {0, 0}, 1.0, 0.01, {-396, -297}},
      {"to the highest", {400, 300}, {0, 0}, 1.0, 100.0, {39600, 29700}},
      {"wraps past the largest offset", {10, 0}, {kIntMax, 0}, 1.0, 2.0, {kIntMin + 9, 0}},
      {"a move past the int range saturates", {1e9, 0}, {0, 0}, 1.0, 100.0, {kIntMax, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewState view;
    view.Scale = c.from;
    view.Anchor = c.anchor;
    view.Offset = c.offset;
    EXPECT_TRUE(view.SetScale(c.to));
    EXPECT_EQ(view.Scale, c.to);
    EXPECT_EQ(view.Offset, c.expected);
    EXPECT_EQ(view.Anchor, c.anchor);
  }
}

TEST(ViewStateTest, SetScaleRefusesScalesOutsideTheLimits) {
  const double refused[] = {100.0000001,
                            0.0099999,
                            250.0,
                            0.0,
                            -1.0,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double s : refused) {
    SCOPED_TRACE(s);
    ViewState view;
    view.Scale = 2.0;
    view.Anchor = {100, 50};
    view.Offset = {3, 4};
    EXPECT_FALSE(view.SetScale(s));
    EXPECT_EQ(view.Scale, 2.0);
    EXPECT_EQ(view.Offset, (TPoint{3, 4}));
  }
}

TEST(ViewStateTest, ResetGoesBackToScale1AtTheOrigin) {
  ViewState view;
  view.Scale = 3.0;
  view.Offset = {40, -20};
  view.Anchor = {12.5, 7};
  view.Reset();
  EXPECT_EQ(view.Scale, 1.0);
  EXPECT_EQ(view.Offset, (TPoint{0, 0}));
  EXPECT_EQ(view.Anchor, (PointD{0, 0}));
  // From there the picture's top-left corner stays put while zooming.
  EXPECT_TRUE(view.SetScale(view.ZoomInScale()));
  EXPECT_EQ(view.Offset, (TPoint{0, 0}));
}

TEST(ViewStateTest, PressSetsTheAnchorClampedToThePicture) {
  const RectD picture = {0, 0, 400, 300};
  struct Case {
    const char* name;
    double scale;
    TPoint offset;
    TPoint press;
    PointD anchor;
  };
  const std::vector<Case> cases = {
      {"inside", 1.0, {0, 0}, {100, 50}, {100, 50}},
      {"right of the picture", 1.0, {0, 0}, {500, 100}, {400, 100}},
      {"below the picture", 1.0, {0, 0}, {100, 400}, {100, 300}},
      {"at scale 2", 2.0, {0, 0}, {100, 50}, {50, 25}},
      {"at scale 0.5, right and below", 0.5, {0, 0}, {300, 400}, {400, 300}},
      {"picture dragged right: left of it", 1.0, {-100, 0}, {50, 20}, {0, 20}},
      {"picture dragged down: above it", 1.0, {0, -100}, {50, 20}, {50, 0}},
      {"with an offset, at scale 4", 4.0, {100, 40}, {2, 6}, {25.5, 11.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewState view;
    view.Scale = c.scale;
    view.Offset = c.offset;
    view.PressAt(c.press.x, c.press.y);
    view.ClampAnchor(picture);
    EXPECT_EQ(view.Anchor, c.anchor);
    EXPECT_TRUE(view.Dragging);
    EXPECT_EQ(view.LastDragPos, c.press);
    EXPECT_EQ(view.Offset, c.offset);  // a press alone does not move the picture
  }
}

// Pressed, then moved 15 right and 5 down, then to the same point, then 15 and 5 more, then
// released: the picture follows the mouse, moving the view the other way.
TEST(ViewStateTest, DragMovesThePictureWithTheMouse) {
  struct Step {
    const char* name;
    TPoint mouse;
    bool release;  // a release before the move
    bool moved;    // DragTo's answer
    TPoint offset;
  };
  const std::vector<Step> steps = {
      {"first move", {25, 15}, false, true, {-15, -5}},
      {"same point", {25, 15}, false, false, {-15, -5}},
      {"second move", {40, 20}, false, true, {-30, -10}},
      {"back left and up", {35, 30}, false, true, {-25, -20}},
      {"after the release", {100, 100}, true, false, {-25, -20}},
  };
  ViewState view;
  view.PressAt(10, 10);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.release)
      view.Release();
    EXPECT_EQ(view.DragTo(step.mouse.x, step.mouse.y), step.moved);
    EXPECT_EQ(view.Offset, step.offset);
  }
  EXPECT_FALSE(view.Dragging);
}

TEST(ViewStateTest, MovesWithoutAPressDoNotDrag) {
  ViewState view;
  EXPECT_FALSE(view.DragTo(50, 50));
  EXPECT_EQ(view.Offset, (TPoint{0, 0}));
}

// Offsets are unbounded: a drag past either end of the 32-bit range wraps around.
TEST(ViewStateTest, DragWrapsAroundAtTheEndsOfTheRange) {
  struct Case {
    TPoint offset;
    TPoint from;
    TPoint to;
    TPoint expected;
  };
  const std::vector<Case> cases = {
      {{kIntMin + 5, 0}, {0, 0}, {10, 0}, {kIntMax - 4, 0}},
      {{0, kIntMax - 1}, {0, 10}, {0, 0}, {0, kIntMin + 8}},
      {{0, 0}, {kIntMin, 0}, {kIntMax, 0}, {1, 0}},  // the mouse delta itself wraps
  };
  for (const Case& c : cases) {
    ViewState view;
    view.Offset = c.offset;
    view.PressAt(c.from.x, c.from.y);
    EXPECT_TRUE(view.DragTo(c.to.x, c.to.y));
    EXPECT_EQ(view.Offset, c.expected);
  }
}

TEST(ViewStateTest, VisibleAreaClipsTheViewToThePicture) {
  struct Case {
    const char* name;
    RectD picture;
    double scale;
    TPoint offset;
    TPoint client;  // width and height
    TRect clipped;  // L, T, R, B in scaled pixels
    RectD source;
    TRect dest;
    bool empty;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // name
      //  picture, scale, offset, client
      //  clipped, source, dest, empty
      {"smaller than the window",
       {0, 0, 100, 80}, 1.0, {0, 0}, {632, 476},
       {0, 0, 100, 80}, {0, 0, 100, 80}, {0, 0, 100, 80}, false},
      {"moved right and down",
       {0, 0, 100, 80}, 1.0, {-50, -30}, {632, 476},
       {0, 0, 100, 80}, {0, 0, 100, 80}, {50, 30, 150, 110}, false},
      {"scale 2.5 clipped to whole scaled pixels",
       {0, 0, 100, 100}, 2.5, {1, 0}, {632, 476},
       {1, 0, 250, 250}, {0.4, 0, 100, 100}, {0, 0, 249, 250}, false},
      {"larger than the window",
       {0, 0, 1000, 800}, 1.0, {100, 50}, {632, 476},
       {100, 50, 732, 526}, {100, 50, 732, 526}, {0, 0, 632, 476}, false},
      {"at scale 2 with an offset",
       {0, 0, 400, 300}, 2.0, {100, 50}, {632, 476},
       {100, 50, 732, 526}, {50, 25, 366, 263}, {0, 0, 632, 476}, false},
      {"scaled edge widened by the ceiling",
       {0, 0, 333, 10}, 0.125, {0, 0}, {632, 476},
       {0, 0, 42, 2}, {0, 0, 336, 16}, {0, 0, 42, 2}, false},
      {"dragged out of view, left",
       {0, 0, 100, 80}, 1.0, {1000, 0}, {632, 476},
       {1000, 0, 100, 80}, {1000, 0, 100, 80}, {0, 0, -900, 80}, true},
      {"dragged out of view, below",
       {0, 0, 100, 80}, 1.0, {0, -600}, {632, 476},
       {0, 0, 100, -124}, {0, 0, 100, -124}, {0, 600, 100, 476}, true},
      {"dragged out of view, above",
       {0, 0, 100, 80}, 1.0, {0, 500}, {632, 476},
       {0, 500, 100, 80}, {0, 500, 100, 80}, {0, 0, 100, -420}, true},
      {"no picture",
       {0, 0, 0, 0}, 1.0, {0, 0}, {632, 476},
       {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, true},
      {"no client",
       {0, 0, 100, 80}, 1.0, {10, 10}, {0, 0},
       {10, 10, 10, 10}, {10, 10, 10, 10}, {0, 0, 0, 0}, true},
      {"one pixel of client at the far corner",
       {0, 0, 300, 200}, 64.0, {19199, 12799}, {1, 1},
       {19199, 12799, 19200, 12800}, {299.984375, 199.984375, 300, 200}, {0, 0, 1, 1}, false},
      {"client edge past the int range wraps: nothing in view",
       {0, 0, 100, 80}, 1.0, {kIntMax - 10, 0}, {632, 476},
       {kIntMax - 10, 0, kIntMin + 621, 80}, {kIntMax - 10.0, 0, kIntMin + 621.0, 80},
       {0, 0, 632, 80}, true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewState view;
    view.Scale = c.scale;
    view.Offset = c.offset;
    const VisibleArea area = view.ComputeVisibleArea(c.client.x, c.client.y, c.picture);
    EXPECT_EQ((TRect{area.L, area.T, area.R, area.B}), c.clipped);
    EXPECT_EQ(area.source, c.source);
    EXPECT_EQ(area.dest, c.dest);
    EXPECT_EQ(area.IsEmpty(), c.empty);
  }
}

// The whole picture at the current scale with halves rounded up, against 4096 x 2160.
TEST(ViewStateTest, SaveSizeAndItsLimit) {
  struct Case {
    const char* name;
    RectD picture;
    double scale;
    SaveSize size;
    bool empty;
    bool tooLarge;
  };
  const std::vector<Case> cases = {
      {"400 x 300 at 1", {0, 0, 400, 300}, 1.0, {400, 300}, false, false},
      {"400 x 300 at 2", {0, 0, 400, 300}, 2.0, {800, 600}, false, false},
      {"at the limit", {0, 0, 2048, 1080}, 2.0, {4096, 2160}, false, false},
      {"both sides over", {0, 0, 2048, 1080}, 2.25, {4608, 2430}, false, true},
      {"height over", {0, 0, 1000, 1000}, 2.5, {2500, 2500}, false, true},
      {"width over by one", {0, 0, 4097, 10}, 1.0, {4097, 10}, false, true},
      {"height over by one", {0, 0, 10, 2161}, 1.0, {10, 2161}, false, true},
      {"shrunk below half a pixel", {0, 0, 40, 40}, 0.01, {0, 0}, true, false},
      {"one side below half a pixel", {0, 0, 4000, 40}, 0.01, {40, 0}, true, false},
      {"halves rounded up: 41.625 and 1.5", {0, 0, 333, 12}, 0.125, {42, 2}, false, false},
      {"exactly half a pixel", {0, 0, 4, 4}, 0.125, {1, 1}, false, false},
      {"no picture", {0, 0, 0, 0}, 3.0, {0, 0}, true, false},
      {"beyond the int range saturates", {0, 0, 3e7, 3e7}, 100.0, {kIntMax, kIntMax}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewState view;
    view.Scale = c.scale;
    const SaveSize size = view.ComputeSaveSize(c.picture);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(size.IsEmpty(), c.empty);
    EXPECT_EQ(size.IsTooLarge(), c.tooLarge);
  }
}

// Fitting shows the whole picture, centred, at the largest scale that allows it; at extreme
// aspect ratios the scale stops at its limits and the picture's centre shows.
TEST(ViewStateTest, FitShowsTheWholePictureCentred) {
  struct Case {
    const char* name;
    double width, height;
    int32_t clientWidth, clientHeight;
    double scale;  // 0: whatever fits, checked by the properties below
    bool whole;    // the whole picture is in view
  };
  const std::vector<Case> cases = {
      {"photo 6000 x 4000", 6000, 4000, 632, 476, 0, true},
      {"portrait 3000 x 4000", 3000, 4000, 632, 476, 0, true},
      {"exactly the client", 632, 476, 632, 476, 1.0, true},
      {"small: enlarged", 3, 7, 632, 476, 68.0, true},
      {"tiny: enlarged to the highest scale", 1, 1, 632, 476, 100.0, true},
      {"one row 16384 wide", 16384, 1, 632, 476, 0, true},
      {"1 x 100000: lowest scale, centre shows", 1, 100000, 632, 476, 0.01, false},
      {"100000 x 1: lowest scale, centre shows", 100000, 1, 632, 476, 0.01, false},
      {"prime sizes", 7919, 6007, 997, 499, 0, true},
      {"client of nothing", 400, 300, 0, 0, 0.01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewState view;
    view.Scale = 3.0;
    view.Offset = {17, -5};
    const RectD bounds = {0, 0, c.width, c.height};
    ASSERT_TRUE(view.Fit(c.clientWidth, c.clientHeight, bounds));
    const double s = view.Scale;
    if (c.scale != 0) {
      EXPECT_EQ(s, c.scale);
    }
    EXPECT_GE(s, view.MinScale);
    EXPECT_LE(s, view.MaxScale);
    const auto fits = [&](double scale) {
      return std::ceil(c.width * scale) <= c.clientWidth &&
             std::ceil(c.height * scale) <= c.clientHeight;
    };
    EXPECT_EQ(fits(s), c.whole);
    // The largest such scale: a hair more no longer fits.
    if (c.whole && s < view.MaxScale) {
      EXPECT_FALSE(fits(s * (1 + 1e-9)));
    }
    EXPECT_EQ(view.Anchor, (PointD{c.width / 2, c.height / 2}));

    const VisibleArea area = view.ComputeVisibleArea(c.clientWidth, c.clientHeight, bounds);
    if (c.clientWidth == 0)
      continue;
    ASSERT_FALSE(area.IsEmpty());
    // The whole picture, widened to the whole scaled pixels that cover its edges (up to the
    // rounding of the products with 1 / Scale).
    if (c.whole) {
      EXPECT_EQ(area.source.left, 0.0);
      EXPECT_EQ(area.source.top, 0.0);
      EXPECT_GE(area.source.right, c.width * (1 - 1e-12));
      EXPECT_GE(area.source.bottom, c.height * (1 - 1e-12));
      EXPECT_LT(area.source.right, c.width + 1 / s);
      EXPECT_LT(area.source.bottom, c.height + 1 / s);
    }
    // Centred: the margins on either side differ by at most one pixel, and a picture larger
    // than the client shows its centre.
    const double centreX = (area.source.left + area.source.right) / 2;
    const double centreY = (area.source.top + area.source.bottom) / 2;
    EXPECT_LE(std::abs(area.dest.Left - (c.clientWidth - area.dest.Right)), 1);
    EXPECT_LE(std::abs(area.dest.Top - (c.clientHeight - area.dest.Bottom)), 1);
    EXPECT_NEAR(centreX, c.width / 2, 1 / s);
    EXPECT_NEAR(centreY, c.height / 2, 1 / s);
  }
}

// Centred to the pixel: the spare client pixels split evenly, an odd one to the right or the
// bottom.
TEST(ViewStateTest, FitCentresToThePixel) {
  struct Case {
    double width, height;
    int32_t clientWidth, clientHeight;
    TRect dest;  // where the picture lands
  };
  const Case cases[] = {
      {101, 51, 200, 100, {0, 0, 199, 100}},  // 1 spare column: the right one
      {99, 50, 200, 100, {1, 0, 199, 100}},   // 2 spare columns: one each side
      {50, 51, 200, 100, {50, 0, 149, 100}},  // 101 spare: 50 left, 51 right
      {51, 101, 100, 200, {0, 0, 100, 199}},  // upright: the bottom one
      {100, 50, 200, 100, {0, 0, 200, 100}},  // exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " in " << c.clientWidth
                                    << " x " << c.clientHeight);
    ViewState view;
    const RectD bounds = {0, 0, c.width, c.height};
    ASSERT_TRUE(view.Fit(c.clientWidth, c.clientHeight, bounds));
    EXPECT_EQ(view.ComputeVisibleArea(c.clientWidth, c.clientHeight, bounds).dest, c.dest);
  }
}

TEST(ViewStateTest, FitWithoutAPictureChangesNothing) {
  ViewState view;
  view.Scale = 2.0;
  view.Offset = {3, 4};
  EXPECT_FALSE(view.Fit(632, 476, {0, 0, 0, 0}));
  EXPECT_EQ(view.Scale, 2.0);
  EXPECT_EQ(view.Offset, (TPoint{3, 4}));
}
