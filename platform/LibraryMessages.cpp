#include "platform/LibraryMessages.h"

#include <tiffio.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

thread_local LibraryMessages* collecting = nullptr;
std::atomic<QtMessageHandler> forwardTo{nullptr};
std::mutex installing;

}  // namespace

struct LibraryMessagesAccess {
  static void Add(std::string text) {
    if (collecting == nullptr)
      return;
    try {
      collecting->lines_.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
      // Losing a library message is better than losing the picture.
    }
  }
};

namespace {

void QtHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (collecting != nullptr) {
    LibraryMessagesAccess::Add(message.toStdString());
    return;
  }
  if (const QtMessageHandler next = forwardTo.load())
    next(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// libtiff prints to the terminal by default; Qt's TIFF reader leaves its handlers alone.
void TiffHandler(const char* module, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  const std::string line = module != nullptr ? std::string(module) + ": " + text : text;
  if (collecting != nullptr)
    LibraryMessagesAccess::Add(line);
  else
    qWarning("%s", line.c_str());
}

void Install() {
  static std::once_flag tiff;
  std::call_once(tiff, [] {
    TIFFSetWarningHandler(TiffHandler);
    TIFFSetErrorHandler(TiffHandler);
  });
  // Installed again each time, so that a handler someone installed since is chained to
  // rather than lost or bypassed.
  const std::lock_guard<std::mutex> lock(installing);
  const QtMessageHandler previous = qInstallMessageHandler(QtHandler);
  if (previous != QtHandler)
    forwardTo = previous;
}

}  // namespace

LibraryMessages::LibraryMessages() : outer_(collecting) {
  Install();
  collecting = this;
}

LibraryMessages::~LibraryMessages() {
  collecting = outer_;
}

bool LibraryMessages::Mentions(const std::string& text) const {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string wanted = lower(text);
  return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return lower(line).find(wanted) != std::string::npos;
  });
}
