// One zlib stream compressed in independent parts, several at a time, as parallel compressors
// do: each part is raw deflate data that ends on a byte boundary without a final block, except
// the last, so the parts joined in order (after ZlibHeader, followed by the Adler-32 of all
// the data) are one valid stream. A part carries no history from the one before, so any part
// can be compressed on any thread and the bytes never depend on the thread count.
//
// Compression is libdeflate's. libdeflate ends every stream with a final block; in a part that
// others follow, FindFinalBlock reads the block structure (without producing the data) to find
// that block, whose final bit is then cleared, and an empty stored block brings the end to a
// byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The deflate level of a writer quality: 0 (no compression) to 12 (smallest), from quality 100
// down to 0, round((100 - quality) x 12 / 100); quality -1 (not given) is level 1.
int DeflateLevelOf(int quality);

// The two bytes that start a zlib stream of deflate data at `level` (32 KiB window).
std::vector<uint8_t> ZlibHeader(int level);

// Compresses data[0, size) as one part, appended to out; `last` ends the stream there. Throws
// std::runtime_error if the compressor fails (it cannot for a correct build).
void AppendDeflatePart(const uint8_t* data, std::size_t size, int level, bool last,
                       std::vector<uint8_t>& out);
// The same part on its own.
std::vector<uint8_t> DeflatePart(const uint8_t* data, std::size_t size, int level, bool last);

// Bit positions, counted from the lowest bit of the first byte, where the final block of a raw
// deflate stream starts and where the stream ends.
struct FinalBlock {
  uint64_t start = 0;
  uint64_t end = 0;
};
// Finds them by reading the block headers and codes of data[0, size) without producing the
// data. Throws std::runtime_error if the stream is cut short or not deflate data.
FinalBlock FindFinalBlock(const uint8_t* data, std::size_t size);

// Adler-32 of data, and of two pieces joined (the second `secondSize` bytes long).
uint32_t Adler32(uint32_t adler, const uint8_t* data, std::size_t size);
uint32_t CombineAdler32(uint32_t first, uint32_t second, std::size_t secondSize);

// One whole zlib stream of data at level: header, data, Adler-32.
std::vector<uint8_t> ZlibCompress(const uint8_t* data, std::size_t size, int level);
