/*
 * Feeds rendered stripes to a format writer on a temporary file, which is committed only after
 * rendering and writing both succeed.
 */
#include "tools/upscale/StreamedOutput.h"

#include <memory>

#include "tools/upscale/OutputFile.h"

Status RenderToFile(StripeRenderer& renderer, int32_t width, int32_t height,
                    const std::string& path, bool overwrite, const StreamSettings& settings,
                    const std::function<void(int64_t done, int64_t needed)>& progress,
                    const std::function<void()>& rendered) {
  PendingOutput output(path, overwrite);
  // Declared after output: closed before the temporary file is removed or moved.
  std::unique_ptr<PictureStream> stream =
      OpenPictureStream(output.Temporary(), path, width, height, settings);
  // The sink ignores the first row's index because stripes arrive in order, one at a time.
  const Status code = renderer.Render(
      [&](const Bitmap& rows, int32_t, int32_t count) { stream->WriteRows(rows, count); },
      progress);
  if (code != Status::Done)
    return code;
  if (rendered)
    rendered();
  // Render waits for its last sink call before returning, so no WriteRows still runs here.
  stream->Finish();
  stream.reset();
  output.Commit();
  return Status::Done;
}
