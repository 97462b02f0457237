// Interruption of the batch upscaler: SIGINT, SIGTERM and SIGHUP end the process at once, and
// never leave a partly written output behind; SIGPIPE and SIGXFSZ are ignored, so that a
// closed pipe on standard error or a file-size limit fails a write (which the tool reports or
// survives) instead of killing the batch with its temporary files in place.
//
// The signals are taken by a handler, not by a thread of its own, so that the tool's threads
// are only those of its worker pool. The handler does only what a signal handler may: it
// removes the temporary files of the outputs being written (their names kept where it can
// read them without locks), writes a line and ends the process by the same signal, with its
// default action. Until an output is complete it exists only under its temporary name, and
// the rename that moves it into place is atomic: an interruption finds it either complete or
// not at all.
#pragma once

#include <string>

namespace interrupt {

// Installs the handlers. Call at the start of main.
void Install();

// Temporary files that an interruption must remove now: one per output being written (several
// when pictures are processed in parallel).
void AddPendingFile(const std::string& path);
void RemovePendingFile(const std::string& path);

// Tells whether a progress line is open on standard error, so that an interruption's message
// starts on a line of its own.
void SetLineOpen(bool open);

}  // namespace interrupt
