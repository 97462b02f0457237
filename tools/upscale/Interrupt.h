// Interruption of the batch upscaler: SIGINT, SIGTERM and SIGHUP end the process at once, and
// never leave a partly written output behind.
//
// The signals are blocked in every thread and taken by one thread of their own, which can do
// what a signal handler may not: remove the temporary file of the output being written (and
// any temporary file that the picture writer keeps beside it), print a line and end the
// process by the same signal, with its default action. Until an output is complete it exists only under
// its temporary name; moving it into place runs under Defer, so an interruption never finds
// it half moved.
#pragma once

#include <mutex>
#include <string>

namespace interrupt {

// Blocks the signals in the calling thread, and so in every thread started after it, and
// starts the thread that waits for them. Call at the start of main, before other threads.
void Install();

// The temporary file that an interruption must remove now; "" when there is none. Files in
// its folder whose names start with its name are removed with it.
void SetPendingFile(const std::string& path);

// Tells whether a progress line is open on standard error, so that an interruption's message
// starts on a line of its own.
void SetLineOpen(bool open);

// While the returned lock is held, an interruption waits.
std::unique_lock<std::recursive_mutex> Defer();

}  // namespace interrupt
