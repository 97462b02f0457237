/*
 * Locates the folder that dictionaries are loaded from and supplies helpers for file names, error
 * wording and complete reads and writes. The executable's path is cut to its folder, and the
 * dictionary search probes that folder and then the installed one by listing each. An empty folder
 * string stands for the current directory along this path. Nothing here keeps state between calls.
 * Failures surface differently: the path lookup throws, a listing just comes back shorter or
 * empty, and the transfers return -1 with errno.
 */
#include "platform/Files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/PlatformError.h"

// The data folder relative to the programs' folder, as the install lays them out.
#ifndef ZV_DATA_FROM_BIN
#define ZV_DATA_FROM_BIN "../share/zoomvane"
#endif

namespace fs = std::filesystem;

namespace {

// Not std::tolower: its result depends on the C locale, and file names do not.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ToLowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), Lower);
  return text;
}

bool EndsWithIgnoringCase(const std::string& name, const std::string& suffix) {
  if (name.size() < suffix.size())
    return false;
  // The length check above keeps this start inside name: for "A.DIC" and ".dic" it is 5 - 4 = 1.
  // An empty suffix matches every name.
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char a, char b) { return Lower(a) == Lower(b); });
}

std::string SystemReason(int errorNumber) {
  switch (errorNumber) {
    case ENOENT:
      return "there is no such file";
    case ENOTDIR:
      return "a folder of its path is not a folder";
    case ELOOP:
      return "the path has a loop of symbolic links";
    case EACCES:
    case EPERM:
      return "permission is denied";
    case ENAMETOOLONG:
      return "the name is too long";
    case EISDIR:
      return "it is a folder";
    case ENOSPC:
      return "the disk is full";
    case EDQUOT:
      return "the disk quota is used up";
    case EFBIG:
      return "the file would be larger than allowed";
    case EROFS:
      return "the file system is read-only";
    case EIO:
      return "the device reported an input/output error";
    case ENOMEM:
      return "there is not enough memory";
    default:
      break;
  }
  std::string text = std::strerror(errorNumber);
  // The system's sentence continues ours: "Cannot ...: no such device".
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = Lower(text[0]);
  return text;
}

std::string LowerExtension(const std::string& path) {
  std::string extension = fs::path(path).extension().string();
  // A name ending in a bare dot yields "." here, which becomes empty as well.
  if (!extension.empty())
    extension.erase(0, 1);
  return ToLowerAscii(std::move(extension));
}

std::string ExecutablePath() {
  std::error_code error;
  const fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error)
    throw PlatformError("Cannot find the executable's path: " + error.message() + ".");
  return path.string();
}

std::string ExeFolderOf(const std::string& exePath) {
  const std::size_t slash = exePath.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : exePath.substr(0, slash + 1);
  // Each search starts over because the slash left by one erase can begin the next match:
  // "/a/././b/" becomes "/a/./b/", then "/a/b/".
  for (std::size_t at = folder.find("/./"); at != std::string::npos; at = folder.find("/./"))
    folder.erase(at, 2);
  return folder;
}

std::vector<std::string> ListFilesWithExtension(const std::string& folder,
                                                const std::string& extension) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), error);
  // The error_code forms keep a failed open or step from throwing; the names gathered before a
  // failed step are still returned.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || !EndsWithIgnoringCase(name, extension))
      continue;
    // Kept apart from error, so an entry whose type cannot be read is skipped without ending the
    // whole listing. Symbolic links to regular files count as files.
    std::error_code statusError;
    if (it->is_regular_file(statusError))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string DictionaryFolder(const std::string& exeFolder) {
  if (!ListFilesWithExtension(exeFolder, ".dic").empty())
    return exeFolder;
  // Installed: bin/ and share/zoomvane/ side by side under one prefix.
  const std::string base = exeFolder.empty() ? std::string("./") : exeFolder;
  // Resolved on the text alone, without touching the disk: "/opt/bin/" gives
  // "/opt/share/zoomvane". The result has no closing slash, so one is added below.
  std::string installed = (fs::path(base) / ZV_DATA_FROM_BIN).lexically_normal().string();
  if (installed.empty() || installed.back() != '/')
    installed += '/';
  if (!ListFilesWithExtension(installed, ".dic").empty())
    return installed;
  return exeFolder;
}

ssize_t ReadFullyAt(int fd, void* out, std::size_t n, uint64_t offset) {
  auto* to = static_cast<uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    // pread takes its own offset and leaves the descriptor's file position alone, so each retry
    // must add what is already done.
    const ssize_t got = pread(fd, to + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return -1;
    if (got == 0)
      break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

ssize_t WriteFullyAt(int fd, const void* in, std::size_t n, uint64_t offset) {
  const auto* from = static_cast<const uint8_t*>(in);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t put = pwrite(fd, from + done, n - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR)
      continue;
    if (put < 0)
      return -1;
    // Without this exit, a write that accepts nothing would repeat forever.
    if (put == 0)
      break;
    done += static_cast<std::size_t>(put);
  }
  return static_cast<ssize_t>(done);
}
