// The render pass: the visible area handed to the painter, the background, the red zoom box
// during a full draw, the refinement timer and its cursors, and the Best quality after Normal.
#include "tests/app/ViewerFixture.h"

#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>

Q_DECLARE_METATYPE(TPoint)
Q_DECLARE_METATYPE(RectD)
Q_DECLARE_METATYPE(TRect)

namespace QTest {
template <>
inline char* toString(const RectD& r) {
  return qstrdup(QString::asprintf("(%.17g, %.17g, %.17g, %.17g)", r.left, r.top, r.right, r.bottom)
                     .toUtf8()
                     .constData());
}
template <>
inline char* toString(const TRect& r) {
  return qstrdup(
      QString::asprintf("(%d, %d, %d, %d)", r.Left, r.Top, r.Right, r.Bottom).toUtf8().constData());
}
}  // namespace QTest

// What the screen shows of Image1 after each of its paints, with the window's cursor at the
// time. A paint may cover part of Image1 only (under the zoom box, which repaints itself over
// it); what the zoom box and its "x" cover is left out, black.
class FrameRecorder : public QObject {
 public:
  struct Frame {
    QImage screen;
    Qt::CursorShape cursor;
  };
  explicit FrameRecorder(TFormMapScan& window) : window_(window) {
    screen_ = QtImage(window_.Image1->Picture).copy();
    window_.Image1->installEventFilter(this);
  }
  ~FrameRecorder() override { window_.Image1->removeEventFilter(this); }

  // Whether frame shows picture with its top-left corner at corner.
  bool Shows(const Frame& frame, const QImage& picture, QPoint corner) const {
    QImage expected = picture.convertToFormat(frame.screen.format());
    Cover(expected, -corner);
    return frame.screen.copy(QRect(corner, picture.size())) == expected;
  }

  std::vector<Frame> frames;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const QImage& picture = QtImage(window_.Image1->Picture);
      {
        QPainter painter(&screen_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
          painter.drawImage(r, picture, r);
      }
      QImage screen = screen_.copy();
      Cover(screen, QPoint(0, 0));
      frames.push_back({screen, window_.cursor().shape()});
    }
    return false;
  }

 private:
  void Cover(QImage& image, QPoint offset) const {
    QPainter painter(&image);
    for (const QRect& r : {window_.Edit1->geometry(), window_.Panel1->geometry()})
      painter.fillRect(r.translated(offset), Qt::black);
  }

  TFormMapScan& window_;
  QImage screen_;
};

class RenderTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  static std::string Dictionary() { return std::string(ZV_SOURCE_DIR) + "/data/SR.dic"; }

 private slots:
  void init() { QVERIFY(BeginSession()); }
  void cleanup() { EndSession(); }

  void visibleArea_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<TPoint>("offset");
    QTest::addColumn<RectD>("source");
    QTest::addColumn<TRect>("dest");
    QTest::newRow("smaller than the window")
        << QSize(100, 80) << "1" << TPoint{0, 0} << RectD{0, 0, 100, 80} << TRect{0, 0, 100, 80};
    QTest::newRow("moved right and down") << QSize(100, 80) << "1" << TPoint{-50, -30}
                                          << RectD{0, 0, 100, 80} << TRect{50, 30, 150, 110};
    QTest::newRow("scale 2.5 clipped to whole scaled pixels")
        << QSize(100, 100) << "2.5" << TPoint{1, 0} << RectD{0.4, 0, 100, 100}
        << TRect{0, 0, 249, 250};
    QTest::newRow("larger than the window") << QSize(1000, 800) << "1" << TPoint{100, 50}
                                            << RectD{100, 50, 732, 526} << TRect{0, 0, 632, 476};
    QTest::newRow("scaled edge widened by the ceiling")
        << QSize(333, 10) << "0.125" << TPoint{0, 0} << RectD{0, 0, 336, 16} << TRect{0, 0, 42, 2};
    QTest::newRow("dragged out of view, left") << QSize(100, 80) << "1" << TPoint{1000, 0}
                                               << RectD{1000, 0, 100, 80} << TRect{0, 0, -900, 80};
  }
  // Each case is reached by real events: the factor typed, the offset dragged; the drag's
  // preview and the timer's full pass ask for the same rectangles.
  void visibleArea() {
    QFETCH(QSize, picture);
    QFETCH(QString, scale);
    QFETCH(TPoint, offset);
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", picture.width(), picture.height())));
    Type(*window_, scale + "\r");
    DragBy(*window_, offset.x, offset.y);
    QCOMPARE(window_->View.Offset, offset);
    QVERIFY(!painter.calls.back().full);  // the preview of the last step
    QTEST(painter.calls.back().source, "source");
    QTEST(painter.calls.back().dest, "dest");
    painter.calls.clear();
    QVERIFY(RunUntil([&] { return painter.FullPasses() > 0; }));
    QTEST(painter.calls.front().source, "source");
    QTEST(painter.calls.front().dest, "dest");
  }

  void backgroundAroundThePicture() {
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    DragBy(*window_, -50, -30);
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    const QImage& shown = QtImage(window_->Image1->Picture);
    QCOMPARE(shown.size(), QSize(632, 476));
    QCOMPARE(PixelOf(shown, 50, 30), CoordinateColor(0, 0));
    QCOMPARE(PixelOf(shown, 149, 109), CoordinateColor(99, 79));
    for (QPoint p :
         {QPoint(49, 30), QPoint(50, 29), QPoint(150, 109), QPoint(149, 110), QPoint(631, 475)})
      QCOMPARE(PixelOf(shown, p.x(), p.y()), window_->FormColor);
  }

  // A hard-edged red disc on transparent black, dropped on the window and magnified 4x with
  // the dictionary, whose alpha overshoots 0..255 at the edge: on the screen it is red on
  // white, every pixel (255, v, v), with the edge's shades between; an alpha taken as it
  // comes, unclamped, gives colours of no such form there.
  void transparentPictureShowsOnWhite() {
    QImage disc(40, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 40; ++x) {
        const double dx = x + 0.5 - 20, dy = y + 0.5 - 20;
        disc.setPixel(x, y,
                      dx * dx + dy * dy < 14 * 14 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 0, 0));
      }
    const QString path = QString::fromStdString(Path("disc.png"));
    QVERIFY(disc.save(path));
    RecordingSRPainter painter;
    QVERIFY(painter.LoadDictionary(Dictionary()).Ok());
    window_->SetPainter(&painter);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    QVERIFY(WaitForOpen(*window_));
    QVERIFY(painter.HasAlpha());
    Type(*window_, "4\r");
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    const VisibleArea area = window_->ComputeVisibleArea();
    QCOMPARE(area.dest.Right - area.dest.Left, 160);
    const QImage& shown = QtImage(window_->Image1->Picture);
    int wrong = 0, shades = 0;
    for (int y = area.dest.Top; y < area.dest.Bottom; ++y)
      for (int x = area.dest.Left; x < area.dest.Right; ++x) {
        const Color c = PixelOf(shown, x, y);
        const uint32_t r = c >> 16 & 255, g = c >> 8 & 255, b = c & 255;
        wrong += r != 255 || g != b;
        shades += g > 0 && g < 255;
      }
    QCOMPARE(wrong, 0);
    QVERIFY(shades > 100);
    QCOMPARE(PixelOf(shown, area.dest.Left + 80, area.dest.Top + 80), Color{0xFF0000});
    QCOMPARE(PixelOf(shown, area.dest.Left, area.dest.Top), Color{0xFFFFFF});
  }

  // Without a picture the bounds are empty: only the background, and nothing to refine.
  void noPicture() {
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(!window_->RefinePending);
    Type(*window_, "3\r");
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    const QImage& shown = QtImage(window_->Image1->Picture);
    for (QPoint p : {QPoint(0, 0), QPoint(316, 238), QPoint(631, 475)})
      QCOMPARE(PixelOf(shown, p.x(), p.y()), window_->FormColor);
  }

  // Without a painter a pass clears the background and stops.
  void noPainter() {
    window_->RenderView(false);
    QVERIFY(!window_->RefinePending);
    QCOMPARE(PixelOf(QtImage(window_->Image1->Picture), 300, 200), window_->FormColor);
  }

  // The zoom box is red exactly while the full draw runs; an unfinished draw leaves the
  // preview on the screen and the refinement pending.
  void fullPass() {
    RecordingPainter painter;
    painter.window = window_.get();
    window_->SetPainter(&painter);
    painter.calls.clear();
    painter.unfinishedDraws = 1;
    // The refinement's next tick must not come before the check, however busy the machine.
    const int interval = window_->Timer1->interval();
    window_->Timer1->setInterval(24 * 3600 * 1000);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    window_->Timer1->setInterval(interval);
    QCOMPARE(painter.calls.size(), size_t{2});
    QVERIFY(painter.calls[0].full);
    QCOMPARE(painter.calls[0].zoomBox, QColor(Qt::red));
    QVERIFY(!painter.calls[1].full);  // the preview after the unfinished draw
    QCOMPARE(window_->Edit1->palette().color(QPalette::Base), QColor(0x80, 0x80, 0x80));
    QVERIFY(window_->RefinePending);
  }

  void resizeRunsAPreview() {
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 1000, 800)));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    painter.calls.clear();
    window_->resize(300, 200);
    QVERIFY(RunUntil([&] { return painter.calls.size() > 0; }));
    QVERIFY(!painter.calls[0].full);
    QCOMPARE(painter.calls[0].dest, (TRect{0, 0, 300, 200}));
    QCOMPARE(QtImage(window_->Image1->Picture).size(), QSize(300, 200));
    QCOMPARE(window_->Image1->geometry(), QRect(0, 0, 300, 200));
  }

  // A magnified picture is refined in the background: the preview stays until the worker
  // threads have made the tiles, then one pass composes them, so the window's own thread
  // computes none; the wait cursor shows meanwhile and the pointing hand once it is done, and
  // the finished screen is the full-quality picture that a copy also gives.
  void refinedOffTheWindowsThread() {
    RecordingSRPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteSmoothPicture(*dir_, "p.png", 96, 64)));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QVERIFY(RunUntil([&] { return window_->cursor().shape() == Qt::PointingHandCursor; }));
    const int64_t tiles = painter.TileCount();

    Type(*window_, "6\r");  // level 2 and a resampled display, computed from scratch
    QVERIFY(window_->RefinePending);
    painter.calls.clear();
    QVERIFY(RunUntil([&] { return window_->Refining() || !window_->RefinePending; }));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QVERIFY(painter.TileCount() > tiles);
    QCOMPARE(painter.tilesMadeByDraws, int64_t{0});
    QCOMPARE(painter.FullPasses(), 1);
    QVERIFY(painter.Previews() >= 1);
    QVERIFY(RunUntil([&] { return window_->cursor().shape() == Qt::PointingHandCursor; }));
    QTest::qWait(20);
    QCOMPARE(painter.FullPasses(), 1);  // idle ticks draw nothing
    QVERIFY(!window_->Timer1->isActive());

    const QImage shown = QtImage(window_->Image1->Picture).copy(0, 0, 576, 384);
    QTest::keyClick(window_->Edit1, Qt::Key_C, Qt::ControlModifier);
    const QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(copied.size(), QSize(576, 384));
    QCOMPARE(copied, shown);
  }

  // Dragging and zooming while the workers compute: each new view replaces the job of the old
  // one, the window's thread still computes nothing, and the picture that settles is the one a
  // copy of the final view gives. A copy started while a view is being refined waits for its
  // own tiles and is exact too.
  void viewsChangingUnderTheWorkers() {
    RecordingSRPainter painter;
    QVERIFY(painter.LoadDictionary(std::string(ZV_SOURCE_DIR) + "/data/SR.dic").Ok());
    window_->SetPainter(&painter);
    SavePicture(TexturedPicture(160, 120), dir_->filePath("t.png").toStdString());
    QVERIFY(OpenAndWait(*window_, dir_->filePath("t.png").toStdString()));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    Type(*window_, "12\r");
    for (int step = 0; step < 6; ++step) {
      DragBy(*window_, -37, -23);
      QTest::qWait(3);
      if (step == 2)
        Type(*window_, "20\r");
    }
    // A copy in the middle of a refinement.
    const QImage copied = [&] {
      QTest::keyClick(window_->Edit1, Qt::Key_C, Qt::ControlModifier);
      return QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    }();
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QCOMPARE(painter.tilesMadeByDraws, int64_t{0});
    const QImage& shown = QtImage(window_->Image1->Picture);
    const VisibleArea area = window_->ComputeVisibleArea();
    QCOMPARE(copied.size(), QSize(area.R - area.L, area.B - area.T));
    QCOMPARE(copied, shown.copy(area.dest.Left, area.dest.Top, copied.width(), copied.height()));
    QVERIFY(RunUntil([&] { return !window_->Timer1->isActive(); }));
    QVERIFY(!window_->Refining());
  }

  // With Best chosen, each view shows sharp in Normal first (a Normal painter's picture), then
  // in Best (a Best painter's) once the workers have made Best's tiles, with no other frame
  // between the two and the wait cursor on until Best is there; a zoom starts over from
  // Normal. Choosing Normal again goes back from Best to Normal without a frame of anything
  // else.
  void bestAfterNormal() {
    RecordingSRPainter painter;
    QVERIFY(painter.LoadDictionary(Dictionary()).Ok());
    window_->SetPainter(&painter);
    const std::string path = Path("t.png");
    SavePicture(TexturedPicture(64, 48), path);
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QVERIFY(ChooseFromContextMenu(*window_, window_->PopMenuQuality, window_->MenuQuality_Best));
    QVERIFY(window_->MenuQuality_Best->isChecked());
    QVERIFY(RunUntil([&] { return window_->cursor().shape() == Qt::PointingHandCursor; }));

    QImage best;
    for (const char* scale : {"4", "2"}) {
      FrameRecorder recorder(*window_);
      Type(*window_, QString::fromLatin1(scale) + "\r");
      const VisibleArea area = window_->ComputeVisibleArea();
      const QPoint corner(area.dest.Left, area.dest.Top);
      const QImage normal = PainterPicture(Dictionary(), path, Quality::Normal, area);
      best = PainterPicture(Dictionary(), path, Quality::Best, area);
      QVERIFY(!normal.isNull() && !best.isNull());
      QVERIFY(normal != best);
      using Frame = FrameRecorder::Frame;
      const auto showsNormal = [&](const Frame& f) { return recorder.Shows(f, normal, corner); };
      const auto showsBest = [&](const Frame& f) { return recorder.Shows(f, best, corner); };
      // While Normal's sharp picture shows, the cursor still says that the picture is refined.
      bool handOnNormal = false;
      QVERIFY(RunUntil([&] {
        const bool hand = window_->cursor().shape() == Qt::PointingHandCursor;
        if (recorder.frames.empty())
          return false;
        handOnNormal |= hand && showsNormal(recorder.frames.back());
        return hand && showsBest(recorder.frames.back());
      }));
      QVERIFY(!handOnNormal);
      const std::vector<Frame>& frames = recorder.frames;
      const auto firstNormal = std::find_if(frames.begin(), frames.end(), showsNormal);
      QVERIFY2(firstNormal != frames.end(), scale);
      QVERIFY(std::none_of(frames.begin(), firstNormal, showsBest));
      for (auto frame = firstNormal; frame != frames.end(); ++frame) {
        QVERIFY2(showsNormal(*frame) || showsBest(*frame), scale);
        QVERIFY(showsBest(*frame) || frame->cursor == Qt::WaitCursor);
      }
      QCOMPARE(painter.tilesMadeByDraws, int64_t{0});
    }

    FrameRecorder recorder(*window_);
    const VisibleArea area = window_->ComputeVisibleArea();
    const QPoint corner(area.dest.Left, area.dest.Top);
    const QImage normal = PainterPicture(Dictionary(), path, Quality::Normal, area);
    QVERIFY(ChooseFromContextMenu(*window_, window_->PopMenuQuality, window_->MenuQuality_Normal));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QVERIFY(!recorder.frames.empty());
    QVERIFY(recorder.Shows(recorder.frames.back(), normal, corner));
    for (const FrameRecorder::Frame& frame : recorder.frames)
      QVERIFY(recorder.Shows(frame, normal, corner) || recorder.Shows(frame, best, corner));
    QCOMPARE(painter.tilesMadeByDraws, int64_t{0});
  }

  // An exception from a pass is shown once; the timer does not repeat the failing pass.
  void failingPassStopsTheRefinement() {
    RecordingPainter painter;
    window_->SetPainter(&painter);
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "p.png", 100, 80)));
    painter.throwOnDraw = true;
    Type(*window_, "2\r");
    QVERIFY(window_->RefinePending);
    QVERIFY(RunUntil([&] { return !messages_->texts.empty(); }));
    const int passes = painter.FullPasses();
    QTest::qWait(50);  // about fifty ticks
    QCOMPARE(messages_->texts, std::vector<std::string>{"Not enough memory for this operation."});
    QCOMPARE(painter.FullPasses(), passes);
    QVERIFY(!window_->RefinePending);
    QCOMPARE(window_->Edit1->palette().color(QPalette::Base), QColor(0x80, 0x80, 0x80));
  }
};

QTEST_MAIN(RenderTest)
#include "RenderTest.moc"
