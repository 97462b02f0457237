#include "platform/AnimationFile.h"

#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <string>
#include <vector>

#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "tests/platform/AnimationEncoders.h"
#include "tests/platform/TemporaryFiles.h"

namespace {

constexpr QRgb kRedArgb = 0xFFFF0000;
constexpr QRgb kGreenArgb = 0xFF00FF00;
constexpr QRgb kBlueArgb = 0xFF0000FF;
constexpr std::array<QRgb, 4> kPalette = {kRedArgb, kGreenArgb, kBlueArgb, 0xFFFFFFFF};

class AnimationFileTest : public FilesInTemporaryFolder {};

// Three frames of 40 x 30, red, green and blue, 20 ms each.
std::vector<QImage> ThreeFrames() {
  return {SolidImage(40, 30, kRedArgb), SolidImage(40, 30, kGreenArgb),
          SolidImage(40, 30, kBlueArgb)};
}

QByteArray ThreeFrameApng(int plays) {
  std::vector<ApngTestFrame> frames;
  for (const QImage& image : ThreeFrames())
    frames.push_back({image, 0, 0, 1, 50, 0, 0});
  return EncodeApng(40, 30, frames, plays);
}

struct FormatCase {
  const char* name;
  QByteArray bytes;
  int plays;  // as the animation should report them
};

TEST_F(AnimationFileTest, EachFormatGivesItsFramesDelaysAndPlays) {
  const std::vector<FormatCase> cases = {
      {"forever.gif", EncodeAnimatedGif(ThreeFrames(), 2, 0, kPalette), 0},
      {"once.gif", EncodeAnimatedGif(ThreeFrames(), 2, -1, kPalette), 1},
      {"forever.webp", EncodeAnimatedWebp(ThreeFrames(), 20, 0), 0},
      {"twice.webp", EncodeAnimatedWebp(ThreeFrames(), 20, 2), 2},
      {"forever.png", ThreeFrameApng(0), 0},
      {"three.png", ThreeFrameApng(3), 3},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto animation = AnimationFile::Open(Write(c.name, c.bytes));
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->FrameCount(), 3);
    EXPECT_EQ(animation->Plays(), c.plays);
    const std::array<Color, 3> colours = {0xFF0000, 0x00FF00, 0x0000FF};
    // In order, then back to the first and out of order: the same frames.
    for (int index : {0, 1, 2, 0, 2, 1}) {
      const AnimationFrame frame = animation->Read(index);
      ASSERT_EQ(frame.picture.Width(), 40);
      ASSERT_EQ(frame.picture.Height(), 30);
      EXPECT_EQ(frame.picture.Pixel(5, 7), colours[index]) << "frame " << index;
      EXPECT_EQ(frame.picture.Pixel(39, 29), colours[index]) << "frame " << index;
      EXPECT_TRUE(frame.alpha.Empty());
      EXPECT_EQ(frame.delayMs, 20);
    }
  }
}

// Each frame carries its own delay, the one its file gives it (GIF: the graphic control block
// before it).
TEST_F(AnimationFileTest, EachFrameHasItsOwnDelay) {
  const auto animation = AnimationFile::Open(
      Write("delays.gif", EncodeAnimatedGif(ThreeFrames(), 0, 0, kPalette, {5, 30, 120})));
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Read(0).delayMs, 50);
  EXPECT_EQ(animation->Read(1).delayMs, 300);
  EXPECT_EQ(animation->Read(2).delayMs, 1200);
}

TEST_F(AnimationFileTest, StillPicturesAreNoAnimation) {
  EXPECT_EQ(AnimationFile::Open(Write("one.gif", EncodeGif(ThreeFrames()[0], kPalette))), nullptr);
  const std::string png = dir_.filePath("still.png").toStdString();
  SavePicture(LoadPicture(Write("one-frame.gif", EncodeGif(ThreeFrames()[1], kPalette))), png);
  EXPECT_EQ(AnimationFile::Open(png), nullptr);
  EXPECT_EQ(AnimationFile::Open(dir_.filePath("missing.gif").toStdString()), nullptr);
  const std::string jpeg = dir_.filePath("still.jpg").toStdString();
  SavePicture(LoadPicture(png), jpeg);
  EXPECT_EQ(AnimationFile::Open(jpeg), nullptr);
  EXPECT_EQ(AnimationFile::Open(Write("one.webp", EncodeAnimatedWebp({ThreeFrames()[0]}, 20, 0))),
            nullptr);
  // An animation control chunk over a single frame.
  EXPECT_EQ(AnimationFile::Open(Write("single.png", EncodeApng(40, 30, {{ThreeFrames()[0]}}, 0))),
            nullptr);
}

// A 4 x 4 APNG whose frames use every way of drawing and leaving: red all over; a
// half-transparent blue square over it, put back afterwards; a green pixel replacing one
// corner, cleared afterwards; a transparent pixel drawn over another corner.
TEST_F(AnimationFileTest, ApngFramesComposeAsTheirControlChunksSay) {
  const QImage translucentBlue = SolidImage(2, 2, qRgba(0, 0, 255, 128));
  const std::vector<ApngTestFrame> frames = {
      {SolidImage(4, 4, kRedArgb), 0, 0, 1, 10, 0, 0},  // 100 ms
      {translucentBlue, 1, 1, 3, 0, 2, 1},              // 30 ms (denominator 0: hundredths)
      {SolidImage(1, 1, kGreenArgb), 3, 3, 1, 50, 1, 0},
      {SolidImage(1, 1, qRgba(255, 255, 255, 0)), 0, 0, 1, 50, 0, 1},
  };
  const auto animation = AnimationFile::Open(Write("composed.png", EncodeApng(4, 4, frames, 0)));
  ASSERT_NE(animation, nullptr);
  ASSERT_EQ(animation->FrameCount(), 4);

  const AnimationFrame first = animation->Read(0);
  EXPECT_EQ(first.delayMs, 100);
  EXPECT_EQ(first.picture.Pixel(1, 1), 0xFF0000u);

  // Over opaque red, blue at alpha 128 premultiplied to 128: red 255 * 127 / 255 rounds to 127.
  const AnimationFrame second = animation->Read(1);
  EXPECT_EQ(second.delayMs, 30);
  EXPECT_EQ(second.picture.Pixel(1, 1), 0x7F0080u);
  EXPECT_EQ(second.picture.Pixel(2, 2), 0x7F0080u);
  EXPECT_EQ(second.picture.Pixel(3, 3), 0xFF0000u);
  EXPECT_TRUE(second.alpha.Empty());

  // The blue square put back to red; the green pixel replaces the corner.
  const AnimationFrame third = animation->Read(2);
  EXPECT_EQ(third.picture.Pixel(1, 1), 0xFF0000u);
  EXPECT_EQ(third.picture.Pixel(3, 3), 0x00FF00u);

  // The green corner cleared to transparent, shown on white; the transparent pixel drawn over
  // the other corner changes nothing.
  const AnimationFrame fourth = animation->Read(3);
  EXPECT_EQ(fourth.picture.Pixel(3, 3), 0xFFFFFFu);
  EXPECT_EQ(fourth.picture.Pixel(0, 0), 0xFF0000u);
  ASSERT_FALSE(fourth.alpha.Empty());
  EXPECT_EQ(fourth.alpha.At(3, 3), 0);
  EXPECT_EQ(fourth.alpha.At(0, 0), 255);
}

TEST_F(AnimationFileTest, ApngStillPictureOutsideTheAnimationIsNoFrame) {
  std::vector<ApngTestFrame> frames;
  for (const QImage& image : {ThreeFrames()[1], ThreeFrames()[2]})
    frames.push_back({image});
  const QByteArray bytes = EncodeApng(40, 30, frames, 0, SolidImage(40, 30, 0xFFFFFFFF));
  const std::string path = Write("still-first.png", bytes);
  // Opened as a picture, the file shows its still picture; played, only the frames.
  EXPECT_EQ(LoadPicture(path).Pixel(0, 0), 0xFFFFFFu);
  const auto animation = AnimationFile::Open(path);
  ASSERT_NE(animation, nullptr);
  ASSERT_EQ(animation->FrameCount(), 2);
  EXPECT_EQ(animation->Read(0).picture.Pixel(0, 0), 0x00FF00u);
  EXPECT_EQ(animation->Read(1).picture.Pixel(0, 0), 0x0000FFu);
}

TEST_F(AnimationFileTest, DamagedFramesShowWhatDecodesOrEndTheAnimation) {
  // A GIF cut inside its third frame: that frame shows what could be decoded, over the frame
  // before, as a browser shows it.
  QByteArray gif = EncodeAnimatedGif(ThreeFrames(), 2, 0, kPalette);
  gif.chop(60);
  const auto cutGif = AnimationFile::Open(Write("cut.gif", gif));
  ASSERT_NE(cutGif, nullptr);
  ASSERT_EQ(cutGif->FrameCount(), 3);
  const AnimationFrame partial = cutGif->Read(2);
  EXPECT_EQ(partial.picture.Pixel(0, 0), 0x0000FFu);
  EXPECT_EQ(partial.picture.Pixel(39, 29), 0x00FF00u);

  // An APNG cut inside its last frame's data: the frames before it.
  QByteArray png = ThreeFrameApng(0);
  png.chop(30);
  const auto cutPng = AnimationFile::Open(Write("cut.png", png));
  ASSERT_NE(cutPng, nullptr);
  EXPECT_EQ(cutPng->FrameCount(), 2);
  EXPECT_EQ(cutPng->Read(1).picture.Pixel(0, 0), 0x00FF00u);

  // An APNG whose last frame's compressed data is garbage: reading it fails, and the animation
  // ends before it, its other frames whole.
  QByteArray broken = ThreeFrameApng(0);
  const qsizetype lastData = broken.lastIndexOf("fdAT") + 8;
  for (qsizetype i = lastData; i < lastData + 12; ++i)
    broken[i] = '\xFF';
  const auto damaged = AnimationFile::Open(Write("damaged.png", broken));
  ASSERT_NE(damaged, nullptr);
  ASSERT_EQ(damaged->FrameCount(), 3);
  EXPECT_THROW(damaged->Read(2), PlatformError);
  EXPECT_EQ(damaged->FrameCount(), 2);
  EXPECT_EQ(damaged->Read(1).picture.Pixel(0, 0), 0x00FF00u);
  EXPECT_EQ(damaged->Read(0).picture.Pixel(0, 0), 0xFF0000u);
}

}  // namespace
