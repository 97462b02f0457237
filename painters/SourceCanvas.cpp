#include "painters/SourceCanvas.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "imaging/BitmapPlanes.h"
#include "platform/PlatformError.h"

SourceCanvas::SourceCanvas(SharedPixels pixels, Channel channel, int32_t border)
    : pixels_(std::move(pixels)),
      channel_(channel),
      border_(border),
      width_(pixels_.Width()),
      height_(pixels_.Height()) {}

SourceCanvas::SourceCanvas(std::shared_ptr<PictureStore> store, Channel channel, int32_t border)
    : store_(std::move(store)), channel_(channel), border_(border) {
  if (store_ != nullptr) {
    width_ = store_->Width();
    height_ = store_->Height();
  }
}

SourceCanvas::SourceCanvas(std::shared_ptr<const AlphaPlane> alpha, int32_t border)
    : alpha_(std::move(alpha)), border_(border) {
  if (alpha_ != nullptr && !alpha_->Empty()) {
    width_ = alpha_->width;
    height_ = alpha_->height;
  }
}

Status SourceCanvas::ComputeTile(Array2D<int>& tile, int32_t x, int32_t y) {
  return ComputeTileFromPresent(tile, x, y, nullptr);
}

Status SourceCanvas::ComputeTileFromPresent(Array2D<int>& tile, int32_t x, int32_t y,
                                            Workspace* /*work*/) const {
  // Only a store's pixels can fail to come.
  try {
    Read(tile, x, y);
    return Status::Done;
  } catch (const PlatformError&) {
    return Status::Failed;
  } catch (const std::bad_alloc&) {
    return Status::Failed;
  }
}

void SourceCanvas::Convert(const uint8_t* pixels, int32_t row, int32_t column, int32_t count,
                           int* out) const {
  if (alpha_ != nullptr) {
    const uint8_t* values = alpha_->values.data() + int64_t{row} * width_ + column;
    std::copy_n(values, count, out);
    return;
  }
  // The conversion gives all three channels; this canvas keeps its own, 64 pixels at a time.
  constexpr int32_t kRun = 64;
  int planes[3][kRun];
  const auto keep = static_cast<int>(channel_);
  for (int32_t done = 0; done < count; done += kRun) {
    const int32_t n = std::min(kRun, count - done);
    PixelsToPlaneRows(pixels + 4 * int64_t{done}, n, planes[0], planes[1], planes[2]);
    std::copy_n(planes[keep], n, out + done);
  }
}

void SourceCanvas::Read(Array2D<int>& plane, int32_t x, int32_t y) const {
  // The bordered picture spans [-border, size + border) on each axis; in 64 bits, so that a
  // rectangle at the plane's edges cannot overflow.
  const int64_t left = -int64_t{border_};
  const int64_t right = int64_t{width_} + border_;
  const int64_t top = -int64_t{border_};
  const int64_t bottom = int64_t{height_} + border_;
  // The plane's columns [from, to) that the bordered picture covers, and the picture's own
  // columns [inFrom, inTo) among them, in plane coordinates.
  const int64_t from = std::clamp<int64_t>(left - x, 0, plane.width);
  const int64_t to = std::clamp<int64_t>(right - x, from, plane.width);
  const int64_t inFrom = std::clamp<int64_t>(-int64_t{x}, from, to);
  const int64_t inTo = std::clamp<int64_t>(int64_t{width_} - x, inFrom, to);
  // A rectangle wholly beside the picture repeats the one edge column it lies next to.
  const int32_t edgeColumn = int64_t{x} + to <= 0 ? 0 : width_ - 1;
  // The picture's columns [columnFrom, columnTo) that the rectangle reads.
  const int32_t columnFrom = inFrom < inTo ? static_cast<int32_t>(x + inFrom) : edgeColumn;
  const int32_t columnTo = inFrom < inTo ? static_cast<int32_t>(x + inTo) : edgeColumn + 1;
  // A store's pixels are copied out once for the whole rectangle: its rows [rowFrom, rowTo].
  const uint8_t* stored = nullptr;
  int32_t rowFrom = 0;
  std::ptrdiff_t storedStride = 0;
  if (store_ != nullptr && width_ > 0 && height_ > 0 && from < to) {
    rowFrom = static_cast<int32_t>(std::clamp<int64_t>(std::max<int64_t>(y, top), 0, height_ - 1));
    const auto rowTo = static_cast<int32_t>(std::clamp<int64_t>(
        std::min<int64_t>(int64_t{y} + plane.height, bottom) - 1, 0, height_ - 1));
    storedStride = std::ptrdiff_t{4} * (columnTo - columnFrom);
    thread_local std::vector<uint8_t> buffer;
    buffer.resize(static_cast<std::size_t>(storedStride) * (rowTo - rowFrom + 1));
    store_->Copy(columnFrom, rowFrom, columnTo - columnFrom, rowTo - rowFrom + 1, buffer.data(),
                 storedStride);
    stored = buffer.data();
  }
  const auto pixelsAt = [&](int32_t row) -> const uint8_t* {
    if (alpha_ != nullptr)
      return nullptr;
    if (stored != nullptr)
      return stored + (row - rowFrom) * storedStride;
    return pixels_.Row(row) + 4 * int64_t{columnFrom};
  };
  for (int32_t r = 0; r < plane.height; ++r) {
    int* out = plane.rows[r];
    const int64_t canvasRow = int64_t{y} + r;
    if (width_ <= 0 || height_ <= 0 || canvasRow < top || canvasRow >= bottom || from >= to) {
      std::fill_n(out, plane.width, 0);
      continue;
    }
    const auto row = static_cast<int32_t>(std::clamp<int64_t>(canvasRow, 0, height_ - 1));
    std::fill(out, out + from, 0);
    std::fill(out + to, out + plane.width, 0);
    if (inFrom < inTo) {
      Convert(pixelsAt(row), row, columnFrom, columnTo - columnFrom, out + inFrom);
      std::fill(out + from, out + inFrom, out[inFrom]);
      std::fill(out + inTo, out + to, out[inTo - 1]);
    } else {
      int edge = 0;
      Convert(pixelsAt(row), row, edgeColumn, 1, &edge);
      std::fill(out + from, out + to, edge);
    }
  }
}
