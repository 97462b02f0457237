// The file a stream writer writes: created new, written in order or at given offsets, and
// closed only after its data reached the disk, so the rename that follows publishes a
// complete file. Errors throw OutputError naming the output as the user knows it.
#pragma once

#include <cstdint>
#include <string>

class StreamFile {
 public:
  // Creates path, which must not exist. shown: the name used in messages.
  StreamFile(const std::string& path, std::string shown);
  ~StreamFile();  // closes without syncing when Close was not called
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  void Write(const void* data, std::size_t size);
  void WriteAt(uint64_t offset, const void* data, std::size_t size);
  // Flushes to the disk and closes.
  void Close();
  int Descriptor() const { return fd_; }
  [[noreturn]] void Fail(const std::string& reason) const;

 private:
  // Writes all of data, at the file's position (offset null) or at *offset, which advances.
  void WriteAll(const void* data, std::size_t size, uint64_t* offset);

  // Written bytes after which the disk is asked to start writing them.
  static constexpr uint64_t kFlushBytes = uint64_t{1} << 20;

  int fd_ = -1;
  std::string shown_;
  uint64_t unflushed_ = 0;  // bytes written since the disk was last asked to start
};
