/*
 * Checks how messages are routed and how the program finds its own folder and its dictionaries.
 * Folder strings carry a trailing slash, so a file name can be appended directly; ExeFolderOf
 * produces that form and DictionaryFolder takes and returns it. The file tests build their trees
 * in temporary folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Message.h"

namespace {

TEST(ShowMessage, GoesToTheInstalledFunction) {
  std::vector<std::string> shown;
  // The lambda holds a reference to the local vector, so it must be uninstalled before this test
  // returns; the previous function is kept for that.
  const MessageFunction previous =
      SetMessageFunction([&](const std::string& text) { shown.push_back(text); });
  ShowMessage("Fail to load file \"SR.dic\".");
  ShowMessage("second");
  EXPECT_EQ(shown, (std::vector<std::string>{"Fail to load file \"SR.dic\".", "second"}));

  // An empty function brings back the default, a line on stderr.
  SetMessageFunction(MessageFunction());
  testing::internal::CaptureStderr();
  ShowMessage("to stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
  // Still two entries: the replaced function was not called again.
  EXPECT_EQ(shown.size(), 2u);
  SetMessageFunction(previous);
}

TEST(ExeFolderOf, FolderWithTrailingSlashAndDotSegmentsCollapsed) {
  struct Case {
    const char* path;
    const char* folder;
  };
  // The name after the last slash is cut off, then "/./" shrinks to "/", also when repeated. A
  // leading "./", ".." and names such as ".b" stay, and a bare name gives an empty folder.
  for (const Case c :
       {Case{"/a/./b/zoomvane", "/a/b/"}, Case{"/a/././b/zoomvane", "/a/b/"},
        Case{"/a/b/zoomvane", "/a/b/"}, Case{"/zoomvane", "/"}, Case{"./zoomvane", "./"},
        Case{"zoomvane", ""}, Case{"/a/.b/./c/x", "/a/.b/c/"}, Case{"/a/../b/x", "/a/../b/"}}) {
    EXPECT_EQ(ExeFolderOf(c.path), c.folder) << c.path;
  }
}

TEST(ExecutablePath, NamesThisTestProgram) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  // Must match the name of the test executable; renaming that target breaks this check.
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_test");
}

TEST(ListFilesWithExtension, DictionariesInAnyCaseSortedWithoutHiddenOrFolders) {
  QTemporaryDir dir;
  const QDir folder(dir.path());
  // "SR.dic" and "sr.dic" are two files only where file names are case-sensitive.
  for (const char* name : {"SR.dic", "sr.dic", "Fine.DIC", "b.Dic", ".hidden.dic", "notes.txt",
                           "SR.dic.bak", "dic", "x.dicx"}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(folder.mkdir("folder.dic"));
  // Unlike the folder above, a link to a regular file is listed.
  ASSERT_TRUE(QFile::link(folder.filePath("SR.dic"), folder.filePath("link.dic")));

  const std::string path = dir.path().toStdString() + "/";
  // Plain character order puts capitals first: F, S, b, l, s.
  EXPECT_EQ(ListFilesWithExtension(path, ".dic"),
            (std::vector<std::string>{"Fine.DIC", "SR.dic", "b.Dic", "link.dic", "sr.dic"}));
  EXPECT_TRUE(ListFilesWithExtension(path + "missing/", ".dic").empty());
}

// Beside the executable first, then the installed data folder beside its bin/.
TEST(DictionaryFolder, BesideTheExecutableThenInstalled) {
  QTemporaryDir dir;
  const QDir prefix(dir.path());
  ASSERT_TRUE(prefix.mkpath("bin"));
  ASSERT_TRUE(prefix.mkpath("share/zoomvane"));
  const std::string bin = dir.path().toStdString() + "/bin/";
  const std::string data = dir.path().toStdString() + "/share/zoomvane/";
  // Creates empty files, so the search goes by name and not by content.
  const auto touch = [&](const char* name) {
    QFile file(prefix.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };

  EXPECT_EQ(DictionaryFolder(bin), bin);  // none anywhere: where the failure is reported
  touch("share/zoomvane/readme.txt");
  EXPECT_EQ(DictionaryFolder(bin), bin);
  touch("share/zoomvane/SR.dic");
  EXPECT_EQ(DictionaryFolder(bin), data);
  // The "./" at the end must not keep the search from reaching share/ beside bin/.
  EXPECT_EQ(DictionaryFolder(dir.path().toStdString() + "/bin/./"), data);
  // Any dictionary beside the executable wins, though the installed folder still has one.
  touch("bin/Own.dic");
  EXPECT_EQ(DictionaryFolder(bin), bin);
}

}  // namespace
