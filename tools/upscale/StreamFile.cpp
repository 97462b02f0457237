#include "tools/upscale/StreamFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Files.h"
#include "tools/upscale/OutputFile.h"

StreamFile::StreamFile(const std::string& path, std::string shown) : shown_(std::move(shown)) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0)
    Fail(SystemReason(errno));
}

StreamFile::~StreamFile() {
  if (fd_ >= 0)
    close(fd_);
}

void StreamFile::Fail(const std::string& reason) const {
  throw OutputError("Cannot write \"" + shown_ + "\": " + reason + ".");
}

void StreamFile::Write(const void* data, std::size_t size) {
  WriteAll(data, size, nullptr);
}

void StreamFile::WriteAt(uint64_t offset, const void* data, std::size_t size) {
  WriteAll(data, size, &offset);
}

void StreamFile::WriteAll(const void* data, std::size_t size, uint64_t* offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = offset == nullptr ? write(fd_, bytes, size)
                                        : pwrite(fd_, bytes, size, static_cast<off_t>(*offset));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      Fail(n < 0 ? SystemReason(errno) : "nothing could be written");
    bytes += n;
    size -= static_cast<std::size_t>(n);
    if (offset != nullptr)
      *offset += static_cast<uint64_t>(n);
    unflushed_ += static_cast<uint64_t>(n);
  }
  // The disk starts on what is written while the rest renders, so that the flush of Close
  // finds little left to wait for: on this machine a 75 MB BMP took 70 ms to flush at the end,
  // about a sixth of the whole run on two threads. Only a request to start writing; failures
  // show in Close.
  if (unflushed_ >= kFlushBytes) {
    sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    unflushed_ = 0;
  }
}

void StreamFile::Close() {
  // The data must be on the disk before the rename that publishes it.
  if (fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    Fail(SystemReason(errno));
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0 && errno != EINTR)
    Fail(SystemReason(errno));
}
