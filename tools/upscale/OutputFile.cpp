#include "tools/upscale/OutputFile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "tools/upscale/CommandLine.h"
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
  const std::string suffix = ".part-" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
                             target.extension().string();
  std::string name = target.filename().string();
  // The leading dot and the suffix must fit beside the name in a file name's 255 bytes. Names
  // are bytes: a cut inside a multi-byte character only makes the hidden name less readable.
  constexpr std::size_t kNameBytes = 255;
  if (1 + name.size() + suffix.size() > kNameBytes)
    name.resize(kNameBytes - 1 - suffix.size());
  return (target.parent_path() / ("." + name + suffix)).string();
}

long TemporaryNameOwner(const std::string& name) {
  if (name.size() < 2 || name[0] != '.')
    return 0;
  const std::size_t dot = name.rfind('.');
  if (dot == 0 || !IsWritableExtension(ToLowerAscii(name.substr(dot + 1))))
    return 0;
  const std::size_t part = name.rfind(".part-", dot);
  if (part == std::string::npos || part < 2)
    return 0;
  // PID "-" N, both decimal, without signs or leading zeros.
  const std::string numbers = name.substr(part + 6, dot - part - 6);
  const std::size_t dash = numbers.find('-');
  const auto decimal = [](const std::string& digits) {
    return !digits.empty() && digits.size() <= 9 && digits[0] != '0' &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (dash == std::string::npos || !decimal(numbers.substr(0, dash)) ||
      !decimal(numbers.substr(dash + 1)))
    return 0;
  return std::stol(numbers.substr(0, dash));
}

int RemoveLeftoverTemporaries(const std::string& folder,
                              const std::function<void(const std::string&, long)>& removed) {
  int count = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error), end;
       !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const long owner = TemporaryNameOwner(name);
    if (owner <= 0 || owner == static_cast<long>(getpid()))
      continue;
    // A process that exists (EPERM: someone else's) may still be writing the file.
    if (kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH)
      continue;
    struct stat status {};
    if (lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid())
      continue;
    if (unlink(it->path().c_str()) == 0) {
      ++count;
      if (removed)
        removed(it->path().string(), owner);
    }
  }
  return count;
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
  // The move is atomic (a rename, or a link and an unlink), so an interruption that removes
  // the temporary name meanwhile finds the output either complete in place or not there.
  done_ = true;
  const int failure = overwrite_ ? (rename(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno)
                                 : MoveWithoutReplacing(temporary_, path_);
  if (failure != 0)
    unlink(temporary_.c_str());
  interrupt::RemovePendingFile(temporary_);
  if (failure == EEXIST)
    Failed(path_, "it already exists (use --force to overwrite it)");
  if (failure != 0)
    Failed(path_, SystemReason(failure));
}
