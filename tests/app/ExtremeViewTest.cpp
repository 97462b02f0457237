// Views at the edges of what the window allows, with the real super-resolution painter: scale
// 100 at the picture's far corner, the picture dragged far off screen, a window of 1 x 1 and
// one of 4000 x 3000. Every view must complete, each pass computing a bounded number of tiles.
#include "tests/app/ViewerFixture.h"

class ExtremeViewTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  std::unique_ptr<RecordingSRPainter> painter_;

  // Lets the timer refine the view to completion; false when it did not finish in time. No
  // full pass may compute more tiles than the budgets of the three channels' chains allow.
  bool Refine() {
    int64_t before = painter_->TileCount();
    int64_t worst = 0;
    const bool done = RunUntil(
        [&] {
          const int64_t now = painter_->TileCount();
          worst = std::max(worst, now - before);
          before = now;
          return !window_->RefinePending;
        },
        60000);
    // A level's layer computes at most 10 tiles per pass, each pulling at most 4 parents
    // down six levels; 3 channels. Far below that in practice.
    return done && worst < 3 * 10 * 4 * 4 * 4 * 4 * 4 * 4;
  }

 private slots:
  void init() {
    QVERIFY(BeginSession());
    painter_ = std::make_unique<RecordingSRPainter>();
    window_->SetPainter(painter_.get());
    QVERIFY(OpenAndWait(*window_, WriteSmoothPicture(*dir_, "smooth.png", 300, 200)));
    QVERIFY(Refine());
  }
  void cleanup() {
    EndSession();
    painter_.reset();
  }

  void scale100AtTheFarCorner() {
    Type(*window_, "100\r");
    DragBy(*window_, 300 * 100 - 300, 200 * 100 - 200,
           {3, 3});  // the bottom-right corner at the client's corner
    QVERIFY(Refine());
    QVERIFY(window_->View.Offset.x > 29000);
  }

  void pictureDraggedFarOffScreen() {
    Type(*window_, "100\r");
    for (int i = 0; i < 3; ++i)
      DragBy(*window_, -2000000000 / 3, 2000000000 / 3, {3, 3});
    QVERIFY(Refine());
    DragBy(*window_, 3000000, -3000000, {3, 3});
    QVERIFY(Refine());
  }

  void tinyAndHugeWindows() {
    for (QSize size : {QSize(1, 1), QSize(4000, 3000), QSize(1, 3000)}) {
      window_->resize(size);
      QTest::qWait(20);
      Type(*window_, "48\r");
      QVERIFY(Refine());
      Type(*window_, "0.01\r");
      QVERIFY(Refine());
    }
  }
};

QTEST_MAIN(ExtremeViewTest)
#include "ExtremeViewTest.moc"
