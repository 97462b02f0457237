// Folders where writing fails: read-only, or too small for what is written (a full disk).
//
// As root, permissions do not stop writes, so the folder is a small tmpfs mounted for the test
// (read-only, or with a size limit), and unmounted at the end. Without root, a read-only folder
// is a folder without write permission, and a full disk cannot be made: Available() is false.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <string>

class RestrictedFolder {
 public:
  enum class Kind { ReadOnly, Full };

  explicit RestrictedFolder(Kind kind) {
    const std::string path = Path();
    if (geteuid() == 0) {
      const char* options = kind == Kind::ReadOnly ? "size=64k" : "size=16k";
      mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
      if (mounted_ && kind == Kind::ReadOnly)
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options) == 0;
      available_ = mounted_;
    } else if (kind == Kind::ReadOnly) {
      available_ = chmod(path.c_str(), 0555) == 0;
    }
  }
  ~RestrictedFolder() {
    if (mounted_)
      umount(Path().c_str());
    chmod(Path().c_str(), 0755);
  }
  RestrictedFolder(const RestrictedFolder&) = delete;
  RestrictedFolder& operator=(const RestrictedFolder&) = delete;

  bool Available() const { return available_; }
  std::string Path() const { return dir_.path().toStdString(); }
  std::string File(const char* name) const { return Path() + "/" + name; }
  // Names of everything in the folder, hidden files included.
  QStringList Entries() const {
    return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }

 private:
  QTemporaryDir dir_;
  bool mounted_ = false;
  bool available_ = false;
};
