// The renderer of pictures with sharp edges: a window is the same part of the whole drawing,
// a larger scale is the same drawing in finer pixels, and bad jobs are refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "tools/render/Art.h"

namespace {

// A disc, a thin slanted bar and a square outline on white, 40 x 30 user units.
const char kDrawing[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30' viewBox='0 0 40 30'>"
    "<circle cx='12' cy='14' r='7.3' fill='#203080'/>"
    "<path d='M22 4 L36 26 L34.5 27 L20.5 5 Z' fill='#c02020'/>"
    "<rect x='24.5' y='3.5' width='11' height='9' fill='none' stroke='black' stroke-width='1.2'/>"
    "</svg>";

class Art : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath("drawing.svg");
    QFile file(path_);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kDrawing);
  }

  ArtJob Job(int scale) const {
    ArtJob job;
    job.kind = "svg";
    job.width = 80;
    job.scale = scale;
    job.drawings << path_;
    return job;
  }

  QTemporaryDir dir_;
  QString path_;
};

TEST_F(Art, AWindowIsThatPartOfTheWholeDrawing) {
  QString error;
  const QImage whole = DrawArt(Job(8), error);
  ASSERT_FALSE(whole.isNull()) << error.toStdString();
  ASSERT_EQ(whole.width(), 640);
  ASSERT_EQ(whole.height(), 480);  // the drawing's aspect ratio
  ArtJob job = Job(8);
  job.window = QRect(37, 21, 20, 12);
  const QImage part = DrawArt(job, error);
  ASSERT_EQ(part.size(), QSize(160, 96));
  EXPECT_EQ(part, whole.copy(37 * 8, 21 * 8, 160, 96));
}

// Averaging each 4 x 4 block of the drawing at scale 4 gives about the drawing at scale 1:
// the edges' antialiasing differs a little, the geometry not at all.
TEST_F(Art, ALargerScaleIsTheSameDrawingInFinerPixels) {
  QString error;
  const QImage one = DrawArt(Job(1), error);
  const QImage four = DrawArt(Job(4), error);
  ASSERT_EQ(four.size(), one.size() * 4);
  double total = 0.0;
  int worst = 0;
  for (int y = 0; y < one.height(); ++y)
    for (int x = 0; x < one.width(); ++x) {
      int sum = 0;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx)
          sum += qGray(four.pixel(4 * x + dx, 4 * y + dy));
      const int difference = std::abs((sum + 8) / 16 - qGray(one.pixel(x, y)));
      total += difference;
      worst = std::max(worst, difference);
    }
  EXPECT_LT(total / (one.width() * one.height()), 0.6);
  EXPECT_LT(worst, 32);
}

TEST_F(Art, RefusesWhatIsNoPicture) {
  QString error;
  ArtJob outside = Job(2);
  outside.window = QRect(70, 50, 20, 12);
  EXPECT_TRUE(DrawArt(outside, error).isNull());
  EXPECT_FALSE(error.isEmpty());
  ArtJob missing = Job(1);
  missing.drawings = QStringList{dir_.filePath("none.svg")};
  EXPECT_TRUE(DrawArt(missing, error).isNull());
  EXPECT_TRUE(error.contains("none.svg")) << error.toStdString();
  ArtJob text = Job(1);
  text.kind = "text";
  text.height = 40;
  EXPECT_TRUE(DrawArt(text, error).isNull());  // no font
  text.fonts << dir_.filePath("drawing.svg");
  EXPECT_TRUE(DrawArt(text, error).isNull());  // not a font
  EXPECT_TRUE(error.contains("font")) << error.toStdString();
  ArtJob unknown = Job(1);
  unknown.kind = "poster";
  EXPECT_TRUE(DrawArt(unknown, error).isNull());
}

}  // namespace
