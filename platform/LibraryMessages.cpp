#include "platform/LibraryMessages.h"

#include <tiffio.h>
#include <unistd.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// What is written to stderr: the collecting thread's text goes to its collection, libjxl's
// trace nowhere, everything else to file descriptor 2 at once (the stream is unbuffered, so
// each write happens in the thread that printed it, one message at a time).
ssize_t WriteStandardError(void*, const char* data, size_t size) {
  if (collecting != nullptr) {
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (!text.empty())
      LibraryMessagesAccess::Add(std::move(text));
    return static_cast<ssize_t>(size);
  }
  // libjxl's error trace also comes from its worker threads, which collect nothing; its lines
  // name its own source files, and are never for the user.
  static constexpr char kJxlTrace[] = "./lib/jxl/";
  if (size >= sizeof kJxlTrace - 1 && std::memcmp(data, kJxlTrace, sizeof kJxlTrace - 1) == 0)
    return static_cast<ssize_t>(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(STDERR_FILENO, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

// Some libraries print to stderr themselves: libjxl's error trace, the video codecs' logs,
// libraries' default error handlers where no one installed another. stderr becomes a
// stream that passes everything on to the terminal except what a collecting thread prints.
// The old stream stays open, so a thread that still holds it is not hurt.
void RouteStandardError() {
  cookie_io_functions_t io{};
  io.write = WriteStandardError;
  FILE* routed = fopencookie(nullptr, "w", io);
  if (routed == nullptr)
    return;
  std::setvbuf(routed, nullptr, _IONBF, 0);
  std::fflush(stderr);
  stderr = routed;
}

void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetWarningHandler(TiffHandler);
    TIFFSetErrorHandler(TiffHandler);
    RouteStandardError();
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
  return LinesMention(lines_, text);
}

bool LinesMention(const std::vector<std::string>& lines, const std::string& text) {
  const auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string wanted = lower(text);
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return lower(line).find(wanted) != std::string::npos;
  });
}
