/*
 * Saves a picture under a temporary name and then renames it. WriteOutput creates a PendingOutput,
 * which registers the temporary name with interrupt, has the bitmap saved there and calls Commit.
 * An exception before Commit leaves the removal to the destructor; a failed move is cleaned up by
 * Commit itself.
 */
#include "tools/upscale/OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/PictureFile.h"
#include "platform/PlatformError.h"
#include "tools/upscale/Interrupt.h"

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

[[noreturn]] void Failed(const std::string& path, const std::string& reason) {
  throw OutputError("Cannot write " + Quoted(path) + ": " + reason + ".");
}

// Moves from to to unless to exists. Returns 0, or the errno of the failure (EEXIST when to
// exists). Where the file system lacks an atomic way, a check just before the move is the
// best that can be done.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // These errors mean that the kernel or the file system lacks a rename that refuses to replace,
  // so the next way is tried; others, EEXIST among them, are final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return errno;
  // link fails with EEXIST when the target is there, so this way is atomic too; both names exist
  // until the unlink.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    return errno;
  // Only ENOENT shows that the name is free. Other failures of access count as existing, because
  // the plain rename below would replace a file.
  if (access(to.c_str(), F_OK) == 0 || errno != ENOENT)
    return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<int> counter{0};
  const fs::path target(path);
  // For "a/b.png" in process 42 the first call gives "a/.b.png.part-42-1.png".
  const std::string name = "." + target.filename().string() + ".part-" + std::to_string(getpid()) +
                           "-" + std::to_string(++counter) + target.extension().string();
  return (target.parent_path() / name).string();
}

PendingOutput::PendingOutput(std::string path, bool overwrite)
    : path_(std::move(path)), temporary_(TemporaryNameFor(path_)), overwrite_(overwrite) {
  interrupt::AddPendingFile(temporary_);
}

PendingOutput::~PendingOutput() {
  if (done_)
    return;
  unlink(temporary_.c_str());
  interrupt::RemovePendingFile(temporary_);
}

void PendingOutput::Commit() {
  const auto deferred = interrupt::Defer();
  // Set before the move, because Commit throws after a failed one and has by then removed the file
  // and its registration, which the destructor must not repeat.
  done_ = true;
  const int failure = overwrite_ ? (rename(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno)
                                 : MoveWithoutReplacing(temporary_, path_);
  if (failure != 0)
    unlink(temporary_.c_str());
  interrupt::RemovePendingFile(temporary_);
  if (failure == EEXIST)
    Failed(path_, "it already exists (use --force to overwrite it)");
  if (failure != 0)
    Failed(path_, std::strerror(failure));
}

void WriteOutput(const Bitmap& bitmap, const std::string& path, bool overwrite, int quality) {
  PendingOutput output(path, overwrite);
  const std::string& temporary = output.Temporary();
  try {
    SavePicture(bitmap, temporary, quality);
  } catch (const PlatformError& error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    // The platform's message names the temporary file; the user knows the output's name.
    std::string message = error.what();
    for (std::size_t at; (at = message.find(temporary)) != std::string::npos;)
      message.replace(at, temporary.size(), path);
    throw OutputError(message);
  }
  output.Commit();
}
