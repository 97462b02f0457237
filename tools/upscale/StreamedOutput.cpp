#include "tools/upscale/StreamedOutput.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tools/upscale/OutputFile.h"

namespace {

// For tests: a descriptor, named by the environment variable ZOOMVANE_TEST_STRIPE_FD, that
// gets one byte each time a stripe has gone to the writer, so that a test can act at a moment
// the tool itself reports (interrupt it while it writes, count its threads) instead of after
// a guessed delay. -1 when the variable is not set.
int StripeReportDescriptor() {
  static const int fd = [] {
    const char* value = std::getenv("ZOOMVANE_TEST_STRIPE_FD");
    if (value == nullptr || *value == '\0')
      return -1;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return *end == '\0' && number > STDERR_FILENO && number < 1024 ? static_cast<int>(number) : -1;
  }();
  return fd;
}

void ReportStripe() {
  if (const int fd = StripeReportDescriptor(); fd >= 0) {
    const char byte = 's';
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

}  // namespace

Status RenderToFile(StripeRenderer& renderer, int32_t width, int32_t height,
                    const std::string& path, bool overwrite, const StreamSettings& settings,
                    const std::function<void(int64_t done, int64_t needed)>& progress,
                    const std::function<void()>& rendered) {
  PendingOutput output(path, overwrite);
  // Declared after output: closed before the temporary file is removed or moved.
  std::unique_ptr<PictureStream> stream =
      OpenPictureStream(output.Temporary(), path, width, height, settings);
  const Status code = renderer.Render(
      [&](const Bitmap& rows, int32_t, int32_t count) {
        stream->WriteRows(rows, count);
        ReportStripe();
      },
      progress);
  if (code != Status::Done)
    return code;
  if (rendered)
    rendered();
  stream->Finish();
  stream.reset();
  output.Commit();
  return Status::Done;
}
