// Opening and browsing through real keys: PageDown, PageUp, Home and End through the folder
// in natural order with wrap-around, a folder that changes between keys, the title, and the
// open dialog behind Ctrl+O.
#include "tests/app/ViewerFixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>

class BrowseTest : public QObject, protected WindowSession {
  Q_OBJECT

 private:
  std::unique_ptr<RecordingPainter> painter_;
  int openDialogs_ = 0;
  std::string openAnswer_;  // what the open dialog returns: a path, or "" for cancel

  // Writes a picture whose width tells it apart: 10 + width.
  std::string Picture(const char* name, int width) {
    return WriteCoordinatePicture(*dir_, name, 10 + width, 8);
  }
  // The name of the file last loaded, or "" when none was.
  std::string LastLoaded() const {
    return painter_->loaded.empty() ? std::string()
                                    : QFileInfo(QString::fromStdString(painter_->loaded.back()))
                                          .fileName()
                                          .toStdString();
  }
  static QString Title(const char* name) {
    return QString::fromUtf8(name) + QStringLiteral(" - Zoomvane   Ver.2015.3.27");
  }

 private slots:
  void init() {
    QVERIFY(BeginSession());
    painter_ = std::make_unique<RecordingPainter>();
    window_->SetPainter(painter_.get());
    openDialogs_ = 0;
    openAnswer_.clear();
    window_->ExecuteOpenPictureDialog = [this] {
      ++openDialogs_;
      return openAnswer_;
    };
  }
  void cleanup() {
    EndSession();
    painter_.reset();
  }

  // Natural order (2 before 10), letters in any case, other files left out; PageDown on the
  // last goes to the first and PageUp on the first to the last; each new picture opens as
  // OpenPath opens it: scale 1, its name in the title.
  void browsingOrderAndWrapAround() {
    Picture("10.png", 10);
    Picture("2.png", 2);
    Picture("1.png", 1);
    Picture("B.png", 11);
    Picture("a.png", 12);
    QFile(QString::fromStdString(Path("notes.txt"))).open(QIODevice::WriteOnly);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder.png")));
    QVERIFY(OpenAndWait(*window_, Path("1.png")));
    QCOMPARE(window_->windowTitle(), Title("1.png"));

    struct Step {
      Qt::Key key;
      const char* name;
      int width;
    };
    const Step steps[] = {
        {Qt::Key_PageDown, "2.png", 2},  {Qt::Key_PageDown, "10.png", 10},
        {Qt::Key_PageDown, "a.png", 12}, {Qt::Key_PageDown, "B.png", 11},
        {Qt::Key_PageDown, "1.png", 1},  // past the last: the first
        {Qt::Key_PageUp, "B.png", 11},   // before the first: the last
        {Qt::Key_PageUp, "a.png", 12},   {Qt::Key_Home, "1.png", 1},
        {Qt::Key_End, "B.png", 11},
    };
    for (const Step& step : steps) {
      Type(*window_, "2\r");
      // The zoomed picture refines first: it stays usable while the next one opens.
      QVERIFY(RunUntil([&] { return !window_->RefinePending; }));
      const int passes = painter_->FullPasses();
      Key(step.key);
      QCOMPARE(LastLoaded(), std::string(step.name));
      QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 10.0 + step.width, 8}));
      QCOMPARE(window_->View.Scale, 1.0);
      QCOMPARE(window_->Edit1->text(), QStringLiteral("  1.000"));
      QCOMPARE(window_->windowTitle(), Title(step.name));
      QCOMPARE(painter_->FullPasses(), passes + 1);
    }
    // End on the last picture stays there: nothing is loaded again.
    const size_t loads = painter_->loaded.size();
    Key(Qt::Key_End);
    QCOMPARE(painter_->loaded.size(), loads);
    // The box keeps its own keys: Up and Down still zoom.
    Key(Qt::Key_Up);
    QCOMPARE(window_->View.Scale, 1.125);
  }

  // Pictures deleted and added between keys count at once; a deleted current picture still
  // has neighbours; an empty folder leaves the picture shown.
  void folderChangesWhileBrowsing() {
    for (const char* name : {"1.png", "2.png", "3.png", "4.png"})
      Picture(name, name[0] - '0');
    QVERIFY(OpenAndWait(*window_, Path("2.png")));
    QVERIFY(QFile::remove(dir_->filePath("3.png")));
    Key(Qt::Key_PageDown);
    QCOMPARE(LastLoaded(), std::string("4.png"));
    Picture("3.png", 3);
    Picture("3a.png", 5);
    Key(Qt::Key_PageUp);
    QCOMPARE(LastLoaded(), std::string("3a.png"));
    // The picture shown is deleted: its neighbours in the order.
    QVERIFY(QFile::remove(dir_->filePath("3a.png")));
    Key(Qt::Key_PageDown);
    QCOMPARE(LastLoaded(), std::string("4.png"));
    QVERIFY(QFile::remove(dir_->filePath("4.png")));
    Key(Qt::Key_PageUp);
    QCOMPARE(LastLoaded(), std::string("3.png"));
    // Everything gone: nothing opens, nothing is said, the picture stays.
    for (const char* name : {"1.png", "2.png", "3.png"})
      QVERIFY(QFile::remove(dir_->filePath(name)));
    const size_t loads = painter_->loaded.size();
    for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End})
      Key(key);
    QCOMPARE(painter_->loaded.size(), loads);
    QVERIFY(messages_->texts.empty());
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 13, 8}));
  }

  // A picture that cannot be read is reported once and stepped over by the next key; the
  // title keeps naming the picture shown.
  void unreadablePictureInTheFolder() {
    Picture("1.png", 1);
    Picture("3.png", 3);
    {
      QFile broken(dir_->filePath("2.png"));
      QVERIFY(broken.open(QIODevice::WriteOnly));
      broken.write("not a picture");
    }
    QVERIFY(OpenAndWait(*window_, Path("1.png")));
    Key(Qt::Key_PageDown);
    QCOMPARE(LastLoaded(), std::string("2.png"));
    QCOMPARE(messages_->texts.size(), size_t{1});
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 11, 8}));
    QCOMPARE(window_->windowTitle(), Title("1.png"));
    Key(Qt::Key_PageDown);
    QCOMPARE(LastLoaded(), std::string("3.png"));
    QCOMPARE(window_->windowTitle(), Title("3.png"));
  }

  // Before any file, and after a paste, browsing knows no folder or stays with the last file.
  void browsingWithoutAFileAndAfterAPaste() {
    Key(Qt::Key_PageDown);
    QVERIFY(painter_->loaded.empty());
    QCOMPARE(window_->windowTitle(), QStringLiteral("Zoomvane   Ver.2015.3.27"));

    Picture("1.png", 1);
    Picture("2.png", 2);
    QVERIFY(OpenAndWait(*window_, Path("1.png")));
    QApplication::clipboard()->setImage(QtImage(CoordinatePicture(7, 5)));
    Key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(window_->windowTitle(), QStringLiteral("Zoomvane   Ver.2015.3.27"));
    Key(Qt::Key_PageDown);
    QCOMPARE(LastLoaded(), std::string("2.png"));
  }

  // Ctrl+O opens what the dialog chose; a dictionary chosen there loads as a dictionary.
  // File names are bytes: pictures whose names are not UTF-8 open as the command line names
  // them and are reached with PageDown, without a message.
  void namesThatAreNotUtf8() {
    const std::string folder = dir_->path().toStdString() + "/";
    const std::string names[] = {"b.png", "caf\xe9.png", "caf\xe9s.png"};
    for (int i = 0; i < 3; ++i)
      SavePicture(CoordinatePicture(11 + i, 8), folder + names[i]);
    QVERIFY(OpenAndWait(*window_, folder + names[1]));
    QCOMPARE(painter_->loaded.back(), folder + names[1]);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 12, 8}));
    Key(Qt::Key_PageDown);
    QCOMPARE(painter_->loaded.back(), folder + names[2]);
    QCOMPARE(painter_->GetBounds(), (RectD{0, 0, 13, 8}));
    Key(Qt::Key_PageDown);
    QCOMPARE(painter_->loaded.back(), folder + names[0]);
    Key(Qt::Key_PageUp);
    QCOMPARE(painter_->loaded.back(), folder + names[2]);
    QVERIFY(messages_->texts.empty());
    for (const std::string& name : names)  // QTemporaryDir removes only names it can spell
      std::remove((folder + name).c_str());
  }

  void openDialog() {
    const std::string picture = Picture("p.png", 5);
    openAnswer_ = picture;
    Key(Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(openDialogs_, 1);
    QCOMPARE(painter_->loaded, std::vector<std::string>{picture});
    QCOMPARE(window_->windowTitle(), Title("p.png"));

    openAnswer_.clear();  // cancelled
    Key(Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(openDialogs_, 2);
    QCOMPARE(painter_->loaded.size(), size_t{1});

    window_->PopMenuOpen->trigger();
    QCOMPARE(openDialogs_, 3);
  }

  // Every readable format in one filter, dictionaries in another; the dialog starts in the
  // folder of the last picture read.
  void openDialogSettings() {
    const QString sub = dir_->filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkdir(sub));
    const std::string picture = (sub + QStringLiteral("/p.png")).toStdString();
    SavePicture(CoordinatePicture(4, 4), picture);
    QVERIFY(OpenAndWait(*window_, picture));

    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    window_->SetupOpenPictureDialog(dialog);
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
    const QStringList filters = dialog.nameFilters();
    QCOMPARE(filters.size(), 3);
    for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.bmp", "*.gif", "*.webp", "*.tif"})
      QVERIFY2(filters[0].split(QRegularExpression(QStringLiteral("[ ()]"))).contains(pattern),
               pattern);
    QVERIFY(filters[0].startsWith(QStringLiteral("Pictures (")));
    QCOMPARE(filters[1], QStringLiteral("Dictionaries (*.dic)"));
    QCOMPARE(filters[2], QStringLiteral("All files (*)"));
    QCOMPARE(QDir(dialog.directory()).canonicalPath(), QDir(sub).canonicalPath());
  }
};

QTEST_MAIN(BrowseTest)
#include "BrowseTest.moc"
