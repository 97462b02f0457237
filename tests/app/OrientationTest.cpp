// The eight orientations: composing a step onto an orientation turns a picture as the step
// turns the picture already turned, and the size follows.
#include "app/Orientation.h"

#include "platform/QtBridge.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr std::array<Turn, 4> kSteps = {Turn::RotateRight, Turn::RotateLeft, Turn::FlipHorizontally,
                                        Turn::FlipVertically};

// A 5 x 3 picture whose every pixel tells its coordinates, and its alpha likewise.
Bitmap Picture() {
  Bitmap picture(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      picture.ScanLine(y)[4 * x] = static_cast<uint8_t>(10 * y + x);
  return picture;
}

AlphaPlane Alpha() {
  AlphaPlane alpha{5, 3, {}};
  for (int i = 0; i < 15; ++i)
    alpha.values.push_back(static_cast<uint8_t>(i));
  return alpha;
}

// Every orientation, reached from the identity by up to three steps.
std::vector<Orientation> AllOrientations() {
  std::vector<Orientation> all;
  for (bool mirrored : {false, true})
    for (int turns = 0; turns < 4; ++turns)
      all.push_back({mirrored, turns});
  return all;
}

TEST(OrientationTest, ComposedStepTurnsAsTheStepOnTheTurnedPicture) {
  const Bitmap picture = Picture();
  const AlphaPlane alpha = Alpha();
  for (const Orientation& o : AllOrientations()) {
    for (Turn step : kSteps) {
      SCOPED_TRACE(testing::Message() << "mirrored " << o.mirrored << ", turns " << o.quarterTurns
                                      << ", step " << static_cast<int>(step));
      const Orientation once = Orientation{}.Then(step);
      EXPECT_EQ(QtImage(Turned(picture, o.Then(step))), QtImage(Turned(Turned(picture, o), once)));
      EXPECT_EQ(Turned(alpha, o.Then(step)).values, Turned(Turned(alpha, o), once).values);
      int32_t w = 0, h = 0;
      TurnedSize(o.Then(step), 5, 3, w, h);
      EXPECT_EQ(Turned(picture, o.Then(step)).Width(), w);
      EXPECT_EQ(Turned(picture, o.Then(step)).Height(), h);
    }
  }
}

TEST(OrientationTest, StepsUndoEachOther) {
  for (const Orientation& o : AllOrientations()) {
    EXPECT_EQ(o.Then(Turn::RotateRight).Then(Turn::RotateLeft), o);
    EXPECT_EQ(o.Then(Turn::FlipHorizontally).Then(Turn::FlipHorizontally), o);
    EXPECT_EQ(o.Then(Turn::FlipVertically).Then(Turn::FlipVertically), o);
    EXPECT_EQ(o.Then(Turn::FlipHorizontally).Then(Turn::FlipVertically),
              o.Then(Turn::RotateRight).Then(Turn::RotateRight));
  }
}

// A quarter turn right: the bottom-left pixel becomes the top-left, and a point of the picture
// moves as its pixel does.
TEST(OrientationTest, PixelsAndPointsMoveTogether) {
  const Bitmap turned = Turned(Picture(), Orientation{}.Then(Turn::RotateRight));
  ASSERT_EQ(turned.Width(), 3);
  ASSERT_EQ(turned.Height(), 5);
  EXPECT_EQ(turned.ScanLine(0)[0], 20);     // from (0, 2)
  EXPECT_EQ(turned.ScanLine(4)[4 * 2], 4);  // from (4, 0)
  for (Turn step : kSteps) {
    const Bitmap moved = Turned(Picture(), Orientation{}.Then(step));
    // The centre of pixel (4, 0) lands on the centre of the pixel that holds its value.
    const PointD p = TurnedPoint(step, {4.5, 0.5}, 5, 3);
    EXPECT_EQ(moved.ScanLine(static_cast<int>(p.y))[4 * static_cast<int>(p.x)], 4)
        << static_cast<int>(step);
  }
  EXPECT_TRUE(Turned(AlphaPlane{}, Orientation{}.Then(Turn::RotateLeft)).Empty());
}

}  // namespace
