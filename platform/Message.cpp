#include "platform/Message.h"

#include <cstdio>
#include <utility>

namespace {

void ToStderr(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

MessageFunction& Installed() {
  thread_local MessageFunction function = ToStderr;
  return function;
}

}  // namespace

void ShowMessage(const std::string& text) {
  // A copy, so that a message function may install another one while it runs.
  const MessageFunction function = Installed();
  function(text);
}

MessageFunction SetMessageFunction(MessageFunction function) {
  if (!function)
    function = ToStderr;
  return std::exchange(Installed(), std::move(function));
}
