// Array2D<T>: the one two-dimensional container of the system.
//
// Array2D<int> is the integer plane: colour planes of a picture, the 64x64 tiles of the
// tile canvas, the work planes of the layers and the inputs and outputs of the upscalers and
// the noise reduction. Instantiated on pointer types it gives the grid levels of the tile tree.
//
// Storage is one contiguous block of width x height elements, row after row, plus a table of
// row pointers; element (x, y) is rows[y][x], x along a row, y down the rows, (0, 0) top-left.
// Samples are plain signed 32-bit values with no fixed range. Arrays are never copied
// implicitly; CopyFrom is the copy operation. Blocks of 2 MiB and more are large blocks
// (LargeBlocks.h), filled a huge page at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/LargeBlocks.h"

template <typename T>
class Array2D {
 public:
  T* data = nullptr;   // width x height elements, row after row; owned
  T** rows = nullptr;  // height row pointers into data; owned
  int32_t width = 0;   // number of columns
  int32_t height = 0;  // number of rows

  Array2D() = default;
  ~Array2D() { Free(); }

  Array2D(const Array2D&) = delete;
  Array2D& operator=(const Array2D&) = delete;

  Array2D(Array2D&& other) noexcept
      : data(other.data),
        rows(other.rows),
        width(other.width),
        height(other.height),
        owned_(other.owned_),
        large_(other.large_) {
    other.data = nullptr;
    other.rows = nullptr;
    other.width = other.height = 0;
    other.owned_ = true;
    other.large_ = false;
  }
  Array2D& operator=(Array2D&& other) noexcept {
    if (this != &other) {
      Free();
      data = other.data;
      rows = other.rows;
      width = other.width;
      height = other.height;
      owned_ = other.owned_;
      large_ = other.large_;
      other.data = nullptr;
      other.rows = nullptr;
      other.width = other.height = 0;
      other.owned_ = true;
      other.large_ = false;
    }
    return *this;
  }

  // Resizes to newWidth x newHeight. Asking for the current size changes nothing, contents
  // included, so work planes sized again for every tile keep their blocks. Otherwise the
  // new elements are unspecified until written. Negative sizes count as 0.
  void SetSize(int32_t newWidth, int32_t newHeight) {
    if (newWidth == width && newHeight == height)
      return;
    Free();
    const int32_t w = std::max<int32_t>(newWidth, 0);
    const int32_t h = std::max<int32_t>(newHeight, 0);
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (count * sizeof(T) >= kLargeBlockBytes) {
      data = static_cast<T*>(AllocateLarge(count * sizeof(T)));
      large_ = true;
    } else if (count > 0) {
      data = new T[count];
    }
    if (h > 0) {
      rows = new T*[static_cast<std::size_t>(h)];
      for (int32_t i = 0; i < h; ++i)
        rows[i] = data + static_cast<std::size_t>(i) * w;
    }
    width = w;
    height = h;
  }

  // Lays the array out as newWidth x newHeight elements at `elements`, row after row, with its
  // row pointers in `rowTable` (newHeight entries). Both belong to the caller, who keeps them
  // alive while the array uses them; the array never frees them. Its own blocks go first. For
  // storage managed elsewhere (the tile canvas takes tiles from large slabs); SetSize to another
  // size, or CopyFrom of another size, gives the array blocks of its own again.
  void UseStorage(T* elements, T** rowTable, int32_t newWidth, int32_t newHeight) {
    Free();
    data = elements;
    rows = rowTable;
    width = newWidth;
    height = newHeight;
    owned_ = false;
    for (int32_t i = 0; i < newHeight; ++i)
      rows[i] = data + static_cast<std::size_t>(i) * newWidth;
  }

  // Stores value in every element (the null pointer for the grids of the tile tree).
  Array2D& Fill(T value) {
    std::fill_n(data, ElementCount(), value);
    return *this;
  }

  // Makes this array an element-by-element copy of other, resizing it first when the sizes
  // differ.
  Array2D& CopyFrom(const Array2D& other) {
    SetSize(other.width, other.height);
    if (ElementCount() > 0)
      std::memcpy(data, other.data, ElementCount() * sizeof(T));
    return *this;
  }

  // Places source so that its element (0, 0) falls on element (dx, dy) of this array and
  // copies the overlap, one block copy per row. Negative offsets cut off the source's left
  // columns and top rows; this array's size never changes and elements outside the overlap
  // keep their values.
  Array2D& Blit(const Array2D& source, int32_t dx, int32_t dy) {
    // 64-bit bounds: a source far off the plane must not overflow the offsets.
    const int64_t x0 = std::max<int64_t>(0, dx);
    const int64_t x1 = std::min<int64_t>(width, int64_t{source.width} + dx);
    const int64_t y0 = std::max<int64_t>(0, dy);
    const int64_t y1 = std::min<int64_t>(height, int64_t{source.height} + dy);
    if (x1 <= x0)
      return *this;
    const std::size_t run = static_cast<std::size_t>(x1 - x0) * sizeof(T);
    for (int64_t y = y0; y < y1; ++y) {
      std::memcpy(rows[y] + x0, source.rows[y - dy] + (x0 - dx), run);
    }
    return *this;
  }

  std::size_t ElementCount() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }

 private:
  void Free() {
    if (owned_) {
      if (large_)
        FreeLarge(data);
      else
        delete[] data;
      delete[] rows;
    }
    data = nullptr;
    rows = nullptr;
    width = height = 0;
    owned_ = true;
    large_ = false;
  }

  bool owned_ = true;   // whether data and rows are this array's own blocks (see UseStorage)
  bool large_ = false;  // data is a large block (AllocateLarge)

  static_assert(std::is_trivially_copyable_v<T>, "Array2D holds plain samples or pointers");
};

// Makes destination a copy of source surrounded by left, top, right and bottom samples of
// border that repeat the source's edge elements (clamped, not mirrored); corners take the
// nearest corner element. A source without rows leaves the destination's samples unspecified.
inline Array2D<int>& PadEdges(Array2D<int>& destination, const Array2D<int>& source, int32_t left,
                              int32_t top, int32_t right, int32_t bottom) {
  const int32_t w = source.width;
  const int32_t h = source.height;
  destination.SetSize(w + left + right, h + top + bottom);
  if (h == 0 || w == 0)
    return destination;
  for (int32_t i = 0; i < h; ++i) {
    const int* in = source.rows[i];
    int* out = destination.rows[top + i];
    std::fill_n(out, left, in[0]);
    std::memcpy(out + left, in, static_cast<std::size_t>(w) * sizeof(int));
    std::fill_n(out + left + w, right, in[w - 1]);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(destination.width) * sizeof(int);
  for (int32_t i = 0; i < top; ++i)
    std::memcpy(destination.rows[i], destination.rows[top], rowBytes);
  for (int32_t i = top + h; i < top + h + bottom; ++i) {
    std::memcpy(destination.rows[i], destination.rows[top + h - 1], rowBytes);
  }
  return destination;
}
