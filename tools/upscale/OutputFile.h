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

// Writes bitmap to path in the format of its extension (quality as SavePicture takes it).
// Throws OutputError with a complete sentence when the picture cannot be written or when
// path exists and overwrite is false; no temporary file is left in either case.
void WriteOutput(const Bitmap& bitmap, const std::string& path, bool overwrite, int quality);
