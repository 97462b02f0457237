#include "tools/upscale/DeflateParts.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// One compressor per thread and level; libdeflate's compressors are not shared between threads
// and cost a few hundred KiB to set up, too much to redo for every part.
libdeflate_compressor* CompressorFor(int level) {
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  thread_local std::unique_ptr<libdeflate_compressor, Free> compressors[13];
  auto& compressor = compressors[level];
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(level));
    if (!compressor)
      throw std::bad_alloc();
  }
  return compressor.get();
}

// Stored blocks of at most 65535 bytes each: a header byte (final bit, type 00, padding), the
// length and its complement, the bytes. Parts start on a byte boundary, so every stored block
// here does too.
void AppendStored(std::vector<uint8_t>& out, const uint8_t* data, std::size_t size, bool last) {
  do {
    const std::size_t n = std::min<std::size_t>(size, 65535);
    const bool final = last && n == size;
    out.push_back(final ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), data, data + n);
    data += n;
    size -= n;
  } while (size > 0);
}

// Bit positions (from the first byte's lowest bit) where the final block of a raw deflate
// stream starts and where the stream ends.
struct FinalBlock {
  uint64_t start = 0;
  uint64_t end = 0;
};

FinalBlock FindFinalBlock(const uint8_t* data, std::size_t size) {
  struct Stream {
    Stream() {
      if (inflateInit2(&z, -15) != Z_OK)
        throw std::bad_alloc();
    }
    ~Stream() { inflateEnd(&z); }
    z_stream z{};
  };
  thread_local Stream stream;
  thread_local std::vector<uint8_t> window(1 << 16);
  z_stream& z = stream.z;
  inflateReset(&z);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  FinalBlock block;  // the first block starts at bit 0
  for (;;) {
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(window.size());
    const int result = inflate(&z, Z_BLOCK);
    if (result != Z_OK && result != Z_BUF_ERROR)
      throw std::runtime_error("the compressed data does not decode");
    // data_type: the unused bits of the last byte read; +128 when stopped at a block's end,
    // +64 when that block was the final one.
    const uint64_t position = 8 * uint64_t{z.total_in} - (z.data_type & 7);
    if (z.data_type & 128) {
      if (z.data_type & 64) {
        block.end = position;
        return block;
      }
      block.start = position;  // the next block starts here
    } else if (result == Z_BUF_ERROR) {
      throw std::runtime_error("the compressed data ends early");
    }
  }
}

}  // namespace

int DeflateLevelOf(int quality) {
  if (quality < 0)
    return 1;
  return ((100 - std::min(quality, 100)) * 12 + 50) / 100;
}

std::vector<uint8_t> ZlibHeader(int level) {
  // Compression method 8 with a 32 KiB window, and the level class for information.
  const uint8_t cmf = 0x78;
  const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  uint8_t flg = static_cast<uint8_t>(levelClass << 6);
  flg = static_cast<uint8_t>(flg + 31 - (cmf * 256 + flg) % 31);
  return {cmf, flg};
}

std::vector<uint8_t> DeflatePart(const uint8_t* data, std::size_t size, int level, bool last) {
  std::vector<uint8_t> out;
  if (level <= 0 || size == 0) {
    if (size > 0 || last)
      AppendStored(out, data, size, last);
    return out;
  }
  libdeflate_compressor* compressor = CompressorFor(std::min(level, 12));
  out.resize(libdeflate_deflate_compress_bound(compressor, size) + 5);
  const std::size_t written =
      libdeflate_deflate_compress(compressor, data, size, out.data(), out.size());
  if (written == 0)
    throw std::runtime_error("the compressor failed");
  out.resize(written);
  if (last)
    return out;

  // Not the final block after all, and an empty stored block (3 zero bits, padding to the byte
  // boundary, length 0 and its complement) right behind it.
  const FinalBlock block = FindFinalBlock(out.data(), out.size());
  out[block.start / 8] &= static_cast<uint8_t>(~(1u << (block.start % 8)));
  const std::size_t bytes = (block.end + 3 + 7) / 8;
  out.resize(bytes, 0);
  if (block.end % 8 != 0)  // padding after the end is zero already; make sure of it
    out[block.end / 8] &= static_cast<uint8_t>((1u << (block.end % 8)) - 1);
  for (std::size_t i = block.end / 8 + 1; i < bytes; ++i)
    out[i] = 0;
  out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
  return out;
}

uint32_t Adler32(uint32_t adler, const uint8_t* data, std::size_t size) {
  return libdeflate_adler32(adler, data, size);
}

uint32_t CombineAdler32(uint32_t first, uint32_t second, std::size_t secondSize) {
  return static_cast<uint32_t>(
      adler32_combine64(first, second, static_cast<z_off64_t>(secondSize)));
}

std::vector<uint8_t> ZlibCompress(const uint8_t* data, std::size_t size, int level) {
  std::vector<uint8_t> out = ZlibHeader(level);
  const std::vector<uint8_t> body = DeflatePart(data, size, level, true);
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t adler = Adler32(1, data, size);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(adler >> shift));
  return out;
}
