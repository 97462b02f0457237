// Writing an output picture so that nothing is lost: the picture goes to a temporary file in
// the output's folder and is moved into place only when complete, and an existing file is
// replaced only when the caller allows it, checked at the moment of the move (a file that
// appeared while the picture was rendered or encoded is not overwritten either).
#pragma once

#include <stdexcept>
#include <string>

#include "platform/Bitmap.h"

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The temporary name for path: a hidden file beside it whose name is unique to this process
// and call, with the same extension (the extension chooses the format).
std::string TemporaryNameFor(const std::string& path);

// An output being written under its temporary name. Commit moves it into place; until then an
// interruption removes it, and so does the destructor when Commit was not reached (a failure
// on the way).
class PendingOutput {
 public:
  PendingOutput(std::string path, bool overwrite);
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const std::string& Path() const { return path_; }
  const std::string& Temporary() const { return temporary_; }
  // Moves the complete file into place. Throws OutputError (the file already exists and
  // overwriting is not allowed, or the move fails); the temporary file is gone either way.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  bool overwrite_;
  bool done_ = false;
};

// Writes bitmap to path in the format of its extension (quality as SavePicture takes it).
// Throws OutputError with a complete sentence when the picture cannot be written or when
// path exists and overwrite is false; no temporary file is left in either case.
void WriteOutput(const Bitmap& bitmap, const std::string& path, bool overwrite, int quality);
