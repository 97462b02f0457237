// A library that the batch tool's tests preload (LD_PRELOAD) to make writes misbehave the way
// real files and disks do, in writes to the tool's temporary output files only (names with
// ".part-" in them):
//   ZV_WRITE_FAULT=short  every write of more than one byte writes only half of it, as a
//                         write interrupted by a signal or cut by a pipe or socket may;
//   ZV_WRITE_FAULT=full   the disk fills up after ZV_WRITE_FAULT_AFTER bytes (default 0): the
//                         write that reaches them is cut there, and later ones fail with ENOSPC.
// Other descriptors, and everything when ZV_WRITE_FAULT is unset, pass through untouched.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

enum class Fault { Unset, None, Short, Full };

std::atomic<Fault> gFault{Fault::Unset};
std::atomic<long long> gAfter{0};
std::atomic<long long> gWritten{0};

Fault TheFault() {
  Fault fault = gFault.load();
  if (fault != Fault::Unset)
    return fault;
  const char* mode = getenv("ZV_WRITE_FAULT");
  fault = mode == nullptr              ? Fault::None
          : strcmp(mode, "short") == 0 ? Fault::Short
          : strcmp(mode, "full") == 0  ? Fault::Full
                                       : Fault::None;
  if (const char* after = getenv("ZV_WRITE_FAULT_AFTER"))
    gAfter = atoll(after);
  gFault = fault;
  return fault;
}

bool IsOutput(int fd) {
  char link[64];
  char target[PATH_MAX];
  const int n = snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof link)
    return false;
  const ssize_t size = readlink(link, target, sizeof target - 1);
  if (size <= 0)
    return false;
  target[size] = '\0';
  return strstr(target, ".part-") != nullptr;
}

// The size a faulty write gets, or -1 (errno set) for one that fails outright.
ssize_t Faulty(int fd, size_t size) {
  const Fault fault = TheFault();
  if (fault == Fault::None || size == 0 || !IsOutput(fd))
    return static_cast<ssize_t>(size);
  if (fault == Fault::Short)
    return static_cast<ssize_t>(size > 1 ? size / 2 : size);
  // As a disk that fills up: the write that reaches the limit is cut there, the next fails.
  const long long left = gAfter.load() - gWritten.load();
  if (left <= 0) {
    errno = ENOSPC;
    return -1;
  }
  const size_t allowed = size < static_cast<size_t>(left) ? size : static_cast<size_t>(left);
  gWritten += static_cast<long long>(allowed);
  return static_cast<ssize_t>(allowed);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  const ssize_t allowed = Faulty(fd, size);
  return allowed < 0 ? -1 : next(fd, data, static_cast<size_t>(allowed));
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  const ssize_t allowed = Faulty(fd, size);
  return allowed < 0 ? -1 : next(fd, data, static_cast<size_t>(allowed), offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  const ssize_t allowed = Faulty(fd, size);
  return allowed < 0 ? -1 : next(fd, data, static_cast<size_t>(allowed), offset);
}

}  // extern "C"
