// Writing an output picture so that nothing is lost: the picture goes to a temporary file in
// the output's folder and is moved into place only when complete, and an existing file is
// replaced only when the caller allows it, checked at the moment of the move (a file that
// appeared while the picture was rendered or encoded is not overwritten either).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The temporary name for path: a hidden file beside it, ".NAME.part-PID-N.EXT", unique to
// this process and call, with the same extension (the extension chooses the format). NAME is
// the output's name, cut short where the whole would pass the 255 bytes a file name may have.
std::string TemporaryNameFor(const std::string& path);

// The process that a file name of TemporaryNameFor's pattern belongs to (its PID), or 0 when
// name is not of that pattern exactly (EXT one of the writable extensions, in any case).
long TemporaryNameOwner(const std::string& name);

// Removes from folder the temporary files that earlier runs left when they were killed: files
// of TemporaryNameFor's pattern, owned by this user, whose process no longer exists. Calls
// removed with each file's path and its process; returns how many were removed.
int RemoveLeftoverTemporaries(const std::string& folder,
                              const std::function<void(const std::string&, long)>& removed);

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
