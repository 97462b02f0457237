// What the window remembers between starts, through a settings file of the test's own (the
// real user's settings are never read or written): the first start as it always was, the
// round trip of geometry, full screen, dictionary, quality and last folder, and settings that
// name things that are not there.
#include "core/WorkerPool.h"
#include "tests/app/ViewerFixture.h"

#include <QAction>
#include <QActionGroup>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QSettings>

class SettingsTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  QString settingsFile_;

  std::unique_ptr<QSettings> Settings() const {
    return std::make_unique<QSettings>(settingsFile_, QSettings::IniFormat);
  }
  // A window started as the viewer starts it: settings applied before it is shown.
  std::unique_ptr<TFormMapScan> Start() { return ShowWindow(Folder(), Settings()); }
  // The same once the settings hold value under key (nothing, for an invalid value).
  std::unique_ptr<TFormMapScan> StartWith(const QString& key, const QVariant& value) {
    {
      auto settings = Settings();
      if (value.isValid())
        settings->setValue(key, value);
      else
        settings->remove(key);
    }
    return Start();
  }
  void Touch(const char* name) {
    QFile file(dir_->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  static QStringList Ticked(const TFormMapScan& window) {
    QStringList ticked;
    for (const QAction* item : window.PopMenuDictionary->actions())
      if (item->isChecked())
        ticked << item->iconText();
    return ticked;
  }

 private slots:
  void init() {
    QVERIFY(BeginSession(false));
    settingsFile_ = dir_->filePath(QStringLiteral("settings/zoomvane.conf"));
    Touch("SR.dic");
    Touch("Fine.dic");
  }
  void cleanup() { EndSession(); }

  void firstStartAsAlways() {
    window_ = Start();
    QVERIFY(window_);
    QCOMPARE(window_->ClientWidth(), 632);
    QCOMPARE(window_->ClientHeight(), 476);
    QVERIFY(!window_->isFullScreen());
    QCOMPARE(Ticked(*window_), QStringList{"SR.dic"});
    QCOMPARE(window_->DefaultPainterSettings().dictionaryPath, Folder() + "SR.dic");
    QVERIFY(window_->LastFolder.empty());
  }

  // The worker threads: what the settings file says when it is a sensible count, one per core
  // otherwise.
  void workerThreads() {
    const int cores = WorkerPool::HardwareThreads();
    const std::pair<QVariant, int> cases[] = {
        {QVariant(), cores}, {3, 3}, {0, cores}, {-2, cores}, {100000, cores}, {"many", cores}};
    for (const auto& [value, threads] : cases) {
      window_ = StartWith(QStringLiteral("threads"), value);
      QVERIFY(window_);
      QCOMPARE(window_->WorkerThreads(), threads);
      window_.reset();
    }
  }

  void roundTrip() {
    const QString pictures = dir_->filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkdir(pictures));
    const std::string picture = (pictures + QStringLiteral("/p.png")).toStdString();
    SavePicture(CoordinatePicture(20, 10), picture);
    {
      window_ = Start();
      QVERIFY(window_);
      RecordingPainter painter;
      window_->SetPainter(&painter);
      window_->resize(700, 500);
      QAction* fine = window_->PopMenuDictionary->actions().front();
      QCOMPARE(fine->iconText(), QStringLiteral("Fine.dic"));
      fine->trigger();
      QVERIFY(OpenAndWait(*window_, picture));
      QTest::keyClick(window_->Edit1, Qt::Key_F11);
      QVERIFY(window_->isFullScreen());
      window_->close();
      window_.reset();
    }
    window_ = Start();
    QVERIFY(window_);
    QVERIFY(window_->isFullScreen());
    QVERIFY(window_->PopMenuFullScreen->isChecked());
    QCOMPARE(Ticked(*window_), QStringList{"Fine.dic"});
    QCOMPARE(window_->DefaultPainterSettings().dictionaryPath, Folder() + "Fine.dic");
    QCOMPARE(QString::fromStdString(window_->LastFolder), pictures);
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    window_->SetupOpenPictureDialog(dialog);
    QCOMPARE(QDir(dialog.directory()).canonicalPath(), QDir(pictures).canonicalPath());
    // Out of full screen, the size it had before.
    QTest::keyClick(window_->Edit1, Qt::Key_Escape);
    QVERIFY(!window_->isFullScreen());
    QVERIFY(QTest::qWaitFor([&] { return window_->size() == QSize(700, 500); }));

    // And back to windowed on the next start.
    window_->close();
    window_ = Start();
    QVERIFY(window_);
    QVERIFY(!window_->isFullScreen());
    QCOMPARE(window_->size(), QSize(700, 500));
  }

  // The quality chosen in the menu is written at once, as "best" or "normal", and a window
  // started on the same settings ticks it and builds its painter with it.
  void qualityRemembered() {
    window_ = Start();
    QVERIFY(window_);
    QVERIFY(ChooseFromContextMenu(*window_, window_->PopMenuQuality, window_->MenuQuality_Best));
    QCOMPARE(Settings()->value(QStringLiteral("quality")).toString(), QStringLiteral("best"));
    const auto second = Start();
    QVERIFY(second);
    QVERIFY(second->MenuQuality_Best->isChecked());
    QVERIFY(!second->MenuQuality_Normal->isChecked());
    QCOMPARE(second->DefaultPainterSettings().quality, Quality::Best);
    QVERIFY(ChooseFromContextMenu(*second, second->PopMenuQuality, second->MenuQuality_Normal));
    QCOMPARE(Settings()->value(QStringLiteral("quality")).toString(), QStringLiteral("normal"));
  }

  // Only "best" reads as Best.
  void qualityValues() {
    const std::pair<QVariant, bool> cases[] = {{QVariant(), false}, {"best", true},
                                               {"normal", false},   {"Best", false},
                                               {"fast", false},     {1, false}};
    for (const auto& [value, best] : cases) {
      window_ = StartWith(QStringLiteral("quality"), value);
      QVERIFY(window_);
      QCOMPARE(window_->MenuQuality_Best->isChecked(), best);
      QCOMPARE(window_->MenuQuality_Normal->isChecked(), !best);
      QCOMPARE(window_->DefaultPainterSettings().quality, best ? Quality::Best : Quality::Normal);
      window_.reset();
    }
  }

  // A dictionary that the menu does not list (gone since, or a path of any kind) is not
  // loaded: SR.dic stays. Values of the wrong kind are ignored.
  void settingsNamingWhatIsNotThere() {
    const QStringList names = {"Gone.dic", "../SR.dic", "/etc/passwd", dir_->filePath("Fine.dic")};
    for (const QString& name : names) {
      {
        QSettings settings(settingsFile_, QSettings::IniFormat);
        settings.setValue("dictionary", name);
        settings.setValue("window/geometry", QByteArray("not a geometry"));
        settings.setValue("window/fullScreen", QStringLiteral("maybe"));
      }
      window_ = Start();
      QVERIFY(window_);
      QCOMPARE(Ticked(*window_), QStringList{"SR.dic"});
      QCOMPARE(window_->DefaultPainterSettings().dictionaryPath, Folder() + "SR.dic");
      QVERIFY(!window_->isFullScreen());
      QCOMPARE(window_->ClientWidth(), 632);
      window_.reset();
    }
  }

  // The options, set with their keys and the context menu, are written at once and come back
  // on the next start, shown.
  void optionsRemembered() {
    window_ = Start();
    QVERIFY(window_);
    QTest::keyClick(window_->Edit1, Qt::Key_I, Qt::ControlModifier);
    QTest::keyClick(window_->Edit1, Qt::Key_N, Qt::ControlModifier);
    QVERIFY(
        ChooseFromContextMenu(*window_, window_->PopMenuOptions, window_->PopMenuFitNewPictures));
    QCOMPARE(Settings()->value(QStringLiteral("statusLine")).toString(), QStringLiteral("true"));
    QCOMPARE(Settings()->value(QStringLiteral("zoomAtPointer")).toString(),
             QStringLiteral("false"));
    window_.reset();
    window_ = Start();
    QVERIFY(window_);
    QCOMPARE(window_->Options, (ViewerOptions{true, true, true, false}));
    QVERIFY(window_->StatusLine->isVisible());
    QVERIFY(window_->PopMenuStatusLine->isChecked() && window_->PopMenuNavigator->isChecked());
    QVERIFY(window_->PopMenuFitNewPictures->isChecked());
    QVERIFY(!window_->PopMenuZoomAtPointer->isChecked());
  }

  // The tile memory cap in MiB: what the settings say when it is in range, 1 GiB otherwise;
  // the painter is built with it.
  void tileMemoryValues() {
    const std::pair<QVariant, int64_t> cases[] = {
        {QVariant(), 1024},        {512, 512}, {64, 64}, {63, 1024}, {-5, 1024}, {"lots", 1024},
        {qlonglong{1} << 40, 1024}};
    for (const auto& [value, mib] : cases) {
      window_ = StartWith(QStringLiteral("tileMemoryMiB"), value);
      QVERIFY(window_);
      QCOMPARE(window_->TileMemoryCap, mib << 20);
      QCOMPARE(window_->DefaultPainterSettings().tileMemoryCap, mib << 20);
      window_.reset();
    }
  }

  // Without settings, nothing is written anywhere.
  void withoutSettingsNothingIsKept() {
    window_ = ShowWindow(Folder());
    QVERIFY(window_);
    window_->PopMenuDictionary->actions().front()->trigger();
    window_->close();
    QVERIFY(!QFile::exists(settingsFile_));
  }
};

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
