// Opening in the background: while a picture opens (held at a gate before its decoding, so
// that nothing depends on the machine's speed) the picture shown stays and the window answers
// its keys; a newer open supersedes an unfinished one; an error leaves the picture shown;
// PageDown while a picture opens goes on from it.
#include "tests/app/ViewerFixture.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <mutex>

// Whether two colours differ by at most tolerance in each channel.
bool Near(Color a, Color b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

// Where the opens wait until the test lets them go on.
class Gate {
 public:
  // On the loader's thread: waits while the gate is closed.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether an open has reached the gate (or passed it) `count` times.
  bool Reached(int count) {
    std::lock_guard lock(mutex_);
    return arrived_ >= count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

class OpeningTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  std::unique_ptr<RecordingSRPainter> painter_;
  std::unique_ptr<Gate> gate_;

  static QString Title(const QString& start) {
    return start + QStringLiteral(" - Zoomvane   Ver.2015.3.27");
  }
  // From now on every open waits at a new, closed gate.
  Gate& CloseGate() {
    gate_ = std::make_unique<Gate>();
    Gate* gate = gate_.get();
    window_->BeforeOpenWork = [gate] { gate->Pass(); };
    return *gate;
  }
  // Waits until the open has reached the gate: it is under way.
  bool WaitAtGate(int count = 1) {
    return RunUntil([&] { return gate_->Reached(count); });
  }

 private slots:
  void init() {
    QVERIFY(BeginSession());
    painter_ = std::make_unique<RecordingSRPainter>();
    window_->SetPainter(painter_.get());
  }
  void cleanup() {
    if (gate_)
      gate_->Open();  // nothing stays held when a check failed on the way
    EndSession();
    painter_.reset();
    gate_.reset();
  }

  // While the new picture opens, the one shown stays, zooms and goes full screen; the title
  // says what is opening. Then the new one shows as a synchronous open showed it.
  void windowAnswersWhileAPictureOpens() {
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "first.png", 100, 80)));
    const std::string big = WriteCoordinatePicture(*dir_, "big.png", 900, 700);
    Gate& gate = CloseGate();
    QSignalSpy finished(window_.get(), &TFormMapScan::openFinished);
    window_->OpenPath(big);
    QVERIFY(WaitAtGate());
    QVERIFY(window_->Opening());
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("Opening big.png ...")));

    QTest::keyClick(window_->Edit1, Qt::Key_Up);  // a zoom step
    QCOMPARE(window_->View.Scale, 1.125);
    QTest::keyClick(window_->Edit1, Qt::Key_F11);
    QVERIFY(QTest::qWaitFor([&] { return window_->isFullScreen(); }));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 100, 80}));
    // The picture shown refines as ever (the view's tiles are made meanwhile).
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QVERIFY(window_->Opening());
    QCOMPARE(finished.count(), 0);

    gate.Open();
    QVERIFY(WaitForOpen(*window_));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 900, 700}));
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("big.png")));
    QCOMPARE(window_->View.Scale, 1.0);
    QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
    QCOMPARE(window_->PicturePath, big);
    QCOMPARE(window_->FolderPosition, 1);  // "big.png" before "first.png"
    QCOMPARE(window_->FolderCount, 2);
    QVERIFY(messages_->texts.empty());
    // The same samples and noise mode as a load on the painter's own thread.
    RecordingSRPainter direct;
    QVERIFY(direct.LoadFile(big).Ok());
    QCOMPARE(painter_->GetNoiseMode(), direct.GetNoiseMode());
    QCOMPARE(QtImage(painter_->sourceBitmap), QtImage(direct.sourceBitmap));
    for (int c = 0; c < C_SRImagePainter::kChannels; ++c) {
      // The picture with its border, and beyond.
      Array2D<int> shown, loaded;
      shown.SetSize(920, 720);
      loaded.SetSize(920, 720);
      painter_->sourceCanvases[c]->Read(shown, -10, -10);
      direct.sourceCanvases[c]->Read(loaded, -10, -10);
      for (int32_t y = 0; y < shown.height; ++y)
        QVERIFY(std::equal(shown.rows[y], shown.rows[y] + shown.width, loaded.rows[y]));
    }
  }

  // A picture too large to hold whole opens from its file as its rows are read: it shows at
  // its own size as a picture held whole does, draws from its halved pictures when the view
  // shrinks it below half, gives the navigator its overview, and is not turned.
  void aLargePictureOpensFromItsFile() {
    painter_->largePictures.storeAbove = 1000;
    const Bitmap picture = TexturedPicture(4200, 1100);
    const std::string path = Path("large.png");
    SavePicture(picture, path);
    QVERIFY(OpenAndWait(*window_, path));
    QVERIFY(painter_->sourceStore != nullptr);
    QVERIFY(painter_->sourceBitmap.Empty());
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 4200, 1100}));
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("large.png")));
    if (!window_->Options.navigator)
      window_->PopMenuNavigator->trigger();
    QVERIFY(window_->Navigator->HasOverview());
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    const QImage& shown = QtImage(window_->Image1->Picture);
    // The picture opens at its own size in the client's corner.
    QCOMPARE(window_->View.Scale, 1.0);
    for (const QPoint at : {QPoint(0, 0), QPoint(37, 11), QPoint(200, 150)})
      QVERIFY(Near(PixelOf(shown, at.x(), at.y()), picture.Pixel(at.x(), at.y()), 1));

    // A tenth of its size: a quarter, stretched.
    Type(*window_, QStringLiteral("0.1\r"));
    QCOMPARE(window_->View.Scale, 0.1);
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QCOMPARE(painter_->cachedLevel, -2);
    // Each block of 10 x 10 pixels shows as one pixel of about their mean colour.
    const QImage& small = QtImage(window_->Image1->Picture);
    const TRect dest = window_->View.ComputeVisibleArea(window_->ClientWidth(),
                                                        window_->ClientHeight(),
                                                        painter_->GetBounds()).dest;
    for (const QPoint at : {QPoint(40, 20), QPoint(300, 90)}) {
      const QPoint p = QPoint(dest.Left, dest.Top) + at;
      int mean[3] = {};
      for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 10; ++i)
          for (int b = 0; b < 3; ++b)
            mean[b] += static_cast<int>(picture.Pixel(10 * at.x() + i, 10 * at.y() + j) >> (8 * b) & 0xFF);
      const Color want = static_cast<Color>(mean[2] / 100) << 16 | static_cast<Color>(mean[1] / 100) << 8 |
                         static_cast<Color>(mean[0] / 100);
      QVERIFY2(Near(PixelOf(small, p.x(), p.y()), want, 40),
               qPrintable(QString::number(PixelOf(small, p.x(), p.y()), 16) + " " +
                          QString::number(want, 16)));
    }

    Key(Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 4200, 1100}));
    QCOMPARE(messages_->texts.size(), size_t{1});
    QVERIFY(messages_->texts[0].find("is too large to turn") != std::string::npos);
  }

  // A newer open or a paste supersedes one that has not finished: only the last shows, once.
  void newerOpenSupersedes_data() {
    QTest::addColumn<bool>("paste");
    QTest::newRow("open") << false;
    QTest::newRow("paste") << true;
  }
  void newerOpenSupersedes() {
    QFETCH(bool, paste);
    const std::string older = WriteCoordinatePicture(*dir_, "older.png", 60, 40);
    const std::string newer = WriteCoordinatePicture(*dir_, "newer.png", 30, 20);
    Gate& gate = CloseGate();
    QSignalSpy finished(window_.get(), &TFormMapScan::openFinished);
    window_->OpenPath(older);
    QVERIFY(WaitAtGate());
    if (paste) {
      QApplication::clipboard()->setImage(QtImage(CoordinatePicture(30, 20)));
      QTest::keyClick(window_->Edit1, Qt::Key_V, Qt::ControlModifier);
      QCOMPARE(window_->windowTitle(), Title(QStringLiteral("Opening the pasted picture ...")));
    } else {
      window_->OpenPath(newer);
      QCOMPARE(window_->windowTitle(), Title(QStringLiteral("Opening newer.png ...")));
    }
    gate.Open();
    QVERIFY(WaitForOpen(*window_));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 30, 20}));
    // The older open's report came first from the one loader thread, and was dropped.
    QCOMPARE(window_->windowTitle(), paste ? QStringLiteral("Zoomvane   Ver.2015.3.27")
                                           : Title(QStringLiteral("newer.png")));
  }

  // A picture that cannot be opened: its message as ever, and the picture shown stays (the view
  // reset, as after any open).
  void errorKeepsThePictureShown() {
    QVERIFY(OpenAndWait(*window_, WriteCoordinatePicture(*dir_, "good.png", 50, 40)));
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    const QImage before = QtImage(window_->Image1->Picture).copy();
    const NoiseMode mode = painter_->GetNoiseMode();
    Type(*window_, "2\r");
    const std::string missing = Path("missing.png");
    Gate& gate = CloseGate();
    window_->OpenPath(missing);
    QVERIFY(WaitAtGate());
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("Opening missing.png ...")));
    gate.Open();
    QVERIFY(WaitForOpen(*window_));
    RecordingSRPainter direct;
    const LoadResult expected = direct.LoadFile(missing);
    QVERIFY(!expected.Ok());
    QCOMPARE(messages_->texts, std::vector<std::string>{expected.message});
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 50, 40}));
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("good.png")));
    QCOMPARE(window_->View.Scale, 1.0);
    QCOMPARE(window_->PicturePath, missing);  // browsing goes on from it
    QCOMPARE(painter_->GetNoiseMode(), mode);
    QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
    QCOMPARE(QtImage(window_->Image1->Picture), before);

    // A pasted file that cannot be read fails where it is decoded, off the window's thread:
    // its message, and nothing changed.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QString::fromStdString(Path("gone.png")))});
    QApplication::clipboard()->setMimeData(files);
    QTest::keyClick(window_->Edit1, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(WaitForOpen(*window_));
    QCOMPARE(messages_->texts.size(), size_t{2});
    QVERIFY2(messages_->texts.back().find("gone.png\": there is no such file") != std::string::npos,
             messages_->texts.back().c_str());
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 50, 40}));
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("good.png")));
  }

  // PageDown while the next picture opens goes on from that one: two steps, two pictures on.
  void pageDownWhileOpening() {
    for (const char* name : {"1.png", "2.png", "3.png"})
      WriteCoordinatePicture(*dir_, name, 10 + name[0] - '0', 8);
    QVERIFY(OpenAndWait(*window_, Path("1.png")));
    Gate& gate = CloseGate();
    QTest::keyClick(window_->Edit1, Qt::Key_PageDown);
    QVERIFY(WaitAtGate());
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("Opening 2.png ...")));
    QTest::keyClick(window_->Edit1, Qt::Key_PageDown);
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("Opening 3.png ...")));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 11, 8}));  // still the first
    gate.Open();
    QVERIFY(WaitForOpen(*window_));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 13, 8}));
    QCOMPARE(window_->windowTitle(), Title(QStringLiteral("3.png")));
    QCOMPARE(window_->FolderPosition, 3);
  }

  // A picture that finishes opening while a copy waits for its tiles waits for the copy, which
  // takes the picture that was on the screen.
  void openEndingDuringACopyWaitsForIt() {
    const std::string shown = WriteCoordinatePicture(*dir_, "shown.png", 40, 30);
    QVERIFY(OpenAndWait(*window_, shown));
    Gate& gate = CloseGate();
    window_->OpenPath(WriteCoordinatePicture(*dir_, "next.png", 20, 10));
    QVERIFY(WaitAtGate());
    Type(*window_, "8\r");  // tiles to make: the copy waits for them in its own event loop
    const QImage expected = PainterPicture({}, shown, Quality::Normal, window_->ComputeVisibleArea());
    // Let go once the copy waits for its tiles.
    QTimer::singleShot(0, window_.get(), [&gate] { gate.Open(); });
    QTest::keyClick(window_->Edit1, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32),
             expected.convertToFormat(QImage::Format_RGB32));
    QVERIFY(WaitForOpen(*window_));
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 20, 10}));
  }
};

QTEST_MAIN(OpeningTest)
#include "OpeningTest.moc"
