// The boundary between Qt's event loop and the window's handlers: no exception may cross it.
// A handler's failure is shown to the user as a message and the window goes on.
#pragma once

#include <cstdio>
#include <exception>
#include <new>

#include "platform/Message.h"

// Shows text; should showing it fail too, the text goes to stderr.
inline void ShowFailure(const char* text) noexcept {
  try {
    ShowMessage(text);
  } catch (...) {
    std::fprintf(stderr, "%s\n", text);
  }
}

// Runs handler; an exception it throws is shown as a message. Returns false when it threw.
template <class Handler>
bool Guarded(Handler&& handler) noexcept {
  try {
    handler();
    return true;
  } catch (const std::bad_alloc&) {
    ShowFailure("Not enough memory for this operation.");
  } catch (const std::exception& error) {
    ShowFailure(error.what());
  } catch (...) {
    ShowFailure("The operation failed.");
  }
  return false;
}
