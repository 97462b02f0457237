#include "tools/upscale/DeflateParts.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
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

// Reads a deflate stream's bits, lowest bit of each byte first, at least 56 at a time. Bits past
// the end read as zeros; Position() then passes the end, which the caller checks.
class BitReader {
 public:
  BitReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void Refill() {
    if (next_ + 8 <= size_) {
      buffer_ |= LoadLittle64(data_ + next_) << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    // A stream that goes on past its end (or data that is not deflate at all) stops here
    // rather than decoding zeros for ever.
    if (next_ > size_ + 16)
      throw std::runtime_error("the compressed data ends early");
    for (; count_ < 56; count_ += 8, ++next_)
      buffer_ |= uint64_t{next_ < size_ ? data_[next_] : uint8_t{0}} << count_;
  }
  uint32_t Peek(unsigned bits) const {
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << bits) - 1));
  }
  void Skip(unsigned bits) {
    buffer_ >>= bits;
    count_ -= bits;
  }
  uint32_t Read(unsigned bits) {
    const uint32_t value = Peek(bits);
    Skip(bits);
    return value;
  }
  // Drops the bits up to the next byte boundary.
  void AlignToByte() { Skip(count_ % 8); }
  // Continues at byte `offset`.
  void SeekByte(uint64_t offset) {
    next_ = offset;
    buffer_ = 0;
    count_ = 0;
  }
  // Bits read so far.
  uint64_t Position() const { return 8 * next_ - count_; }

 private:
  static uint64_t LoadLittle64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    if constexpr (std::endian::native == std::endian::big)
      value = __builtin_bswap64(value);
    return value;
  }

  const uint8_t* data_;
  std::size_t size_;
  uint64_t next_ = 0;    // the next byte to load into the buffer
  uint64_t buffer_ = 0;  // loaded bits not read yet, the next one lowest
  unsigned count_ = 0;   // how many
};

// The decoding table of one canonical Huffman code (a block's literal/length or distance code,
// or the code of its code lengths). A symbol's entry also counts the extra bits that follow its
// code, so one Skip passes both: walking a block only needs to know where each symbol ends.
//
// The first kRootBits bits of a code index the table; a longer code's entry there points to a
// second-level table indexed by the next kSubBits bits. Entries: the symbol in bits 16 to 31,
// the bits to skip in bits 0 to 7, and the flags below.
class HuffmanTable {
 public:
  static constexpr unsigned kRootBits = 10;
  static constexpr unsigned kSubBits = 15 - kRootBits;  // codes are 15 bits at most

  // lengths[s]: the code length of symbol s (0: unused). extraBits[s]: the extra bits after
  // it. Symbols from `firstInvalid` on may have codes, but a stream that uses one is refused.
  void Build(const uint8_t* lengths, unsigned count, const uint8_t* extraBits,
             unsigned firstInvalid) {
    unsigned perLength[16] = {};
    for (unsigned s = 0; s < count; ++s)
      ++perLength[lengths[s]];
    perLength[0] = 0;
    // The first code of each length; more codes than the lengths allow is not a prefix code.
    unsigned nextCode[16] = {};
    int left = 1;
    for (unsigned length = 1; length <= 15; ++length) {
      left = 2 * left - static_cast<int>(perLength[length]);
      if (left < 0)
        throw std::runtime_error("the compressed data has an invalid Huffman code");
      nextCode[length] = 2 * (nextCode[length - 1] + perLength[length - 1]);
    }
    // An incomplete code (allowed for a lone distance code) leaves entries that no valid
    // stream reaches: they stay kInvalid.
    std::fill(entries_.begin(), entries_.begin() + (1u << kRootBits), kInvalid);
    uint32_t used = 1u << kRootBits;
    for (unsigned s = 0; s < count; ++s) {
      const unsigned length = lengths[s];
      if (length == 0)
        continue;
      const uint32_t code = Reversed(nextCode[length]++, length);
      const uint32_t symbol =
          s >= firstInvalid ? kInvalid : s << 16 | (extraBits != nullptr ? extraBits[s] : 0u);
      if (length <= kRootBits) {
        for (uint32_t i = code; i < (1u << kRootBits); i += 1u << length)
          entries_[i] = symbol == kInvalid ? kInvalid : symbol + length;
        continue;
      }
      uint32_t& root = entries_[code & ((1u << kRootBits) - 1)];
      if (root == kInvalid) {
        root = used << 16 | kSubTable | kRootBits;
        std::fill_n(entries_.begin() + used, 1u << kSubBits, kInvalid);
        used += 1u << kSubBits;
      }
      const std::size_t sub = root >> 16;
      for (uint32_t i = code >> kRootBits; i < (1u << kSubBits); i += 1u << (length - kRootBits))
        entries_[sub + i] = symbol == kInvalid ? kInvalid : symbol + (length - kRootBits);
    }
  }

  // The next symbol, with its code and extra bits skipped. The reader holds 28 bits or more.
  uint32_t Decode(BitReader& in) const {
    uint32_t entry = entries_[in.Peek(kRootBits)];
    if (entry & kSubTable) {
      in.Skip(kRootBits);
      entry = entries_[(entry >> 16) + in.Peek(kSubBits)];
    }
    if (entry == kInvalid)
      throw std::runtime_error("the compressed data has an invalid code");
    in.Skip(entry & 0xFF);
    return entry >> 16;
  }

 private:
  static constexpr uint32_t kSubTable = 0x100;
  static constexpr uint32_t kInvalid = 0x200;

  static uint32_t Reversed(uint32_t code, unsigned length) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
      reversed = reversed << 1 | (code & 1);
    return reversed;
  }

  // The root table, then room for a second-level table under each root entry that a code longer
  // than kRootBits can start with: at most one for each of the 288 symbols.
  std::vector<uint32_t> entries_ =
      std::vector<uint32_t>((1u << kRootBits) + 288 * (1u << kSubBits));
};

// The extra bits after each literal/length and distance symbol.
struct ExtraBits {
  uint8_t length[288] = {};
  uint8_t distance[32] = {};
  ExtraBits() {
    for (unsigned s = 265; s < 285; ++s)
      length[s] = static_cast<uint8_t>((s - 261) / 4);
    for (unsigned s = 4; s < 30; ++s)
      distance[s] = static_cast<uint8_t>(s / 2 - 1);
  }
};
const ExtraBits kExtraBits;

// Finds the blocks of a raw deflate stream without producing its data: it reads each block's
// header and decodes the symbols of compressed blocks only to learn where they end. Distances
// are not checked against the data before them (there is none); everything else that makes a
// stream unreadable is refused.
//
// It replaces zlib's inflate stepped block by block, which produced all the data on the way.
// Measured with bench/bench_png.cpp (a 25 MP picture, Up-filtered, level 1, parts of 1 MiB,
// one thread): compressing takes 0.32 s, zlib's inflate took 0.21 s more, this walk 0.07 s.
class BlockWalker {
 public:
  FinalBlock Walk(const uint8_t* data, std::size_t size) {
    BitReader in(data, size);
    const uint64_t end = 8 * uint64_t{size};
    for (;;) {
      const uint64_t start = in.Position();
      in.Refill();
      const bool final = in.Read(1) != 0;
      switch (in.Read(2)) {
        case 0:
          Stored(in);
          break;
        case 1:
          Codes(in, Fixed().litlen, Fixed().distance);
          break;
        case 2:
          Dynamic(in);
          Codes(in, litlen_, distance_);
          break;
        default:
          throw std::runtime_error("the compressed data has an invalid block type");
      }
      if (in.Position() > end)
        throw std::runtime_error("the compressed data ends early");
      if (final)
        return {start, in.Position()};
    }
  }

 private:
  struct FixedTables {
    HuffmanTable litlen, distance;
    FixedTables() {
      uint8_t lengths[288];
      std::fill(lengths, lengths + 144, uint8_t{8});
      std::fill(lengths + 144, lengths + 256, uint8_t{9});
      std::fill(lengths + 256, lengths + 280, uint8_t{7});
      std::fill(lengths + 280, lengths + 288, uint8_t{8});
      litlen.Build(lengths, 288, kExtraBits.length, 286);
      std::fill(lengths, lengths + 32, uint8_t{5});
      distance.Build(lengths, 32, kExtraBits.distance, 30);
    }
  };
  static const FixedTables& Fixed() {
    static const FixedTables tables;
    return tables;
  }

  static void Stored(BitReader& in) {
    in.AlignToByte();
    in.Refill();
    const uint32_t length = in.Read(16);
    if (in.Read(16) != (~length & 0xFFFF))
      throw std::runtime_error("the compressed data has an invalid stored block");
    in.SeekByte(in.Position() / 8 + length);
  }

  // A dynamic block's header: its two codes, themselves coded by a code of code lengths.
  void Dynamic(BitReader& in) {
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    in.Refill();
    const unsigned litlenCount = in.Read(5) + 257;
    const unsigned distanceCount = in.Read(5) + 1;
    const unsigned lengthCodes = in.Read(4) + 4;
    if (litlenCount > 286 || distanceCount > 30)
      throw std::runtime_error("the compressed data has too many codes");
    uint8_t lengths[286 + 30] = {};
    for (unsigned i = 0; i < lengthCodes; ++i) {
      in.Refill();
      lengths[kOrder[i]] = static_cast<uint8_t>(in.Read(3));
    }
    lengthCode_.Build(lengths, 19, nullptr, 19);
    std::fill(lengths, lengths + 19, uint8_t{0});
    const unsigned total = litlenCount + distanceCount;
    for (unsigned i = 0; i < total;) {
      in.Refill();
      const uint32_t symbol = lengthCode_.Decode(in);
      if (symbol < 16) {
        lengths[i++] = static_cast<uint8_t>(symbol);
        continue;
      }
      uint8_t value = 0;
      unsigned repeat;
      if (symbol == 16) {
        if (i == 0)
          throw std::runtime_error("the compressed data repeats a length before the first");
        value = lengths[i - 1];
        repeat = 3 + in.Read(2);
      } else if (symbol == 17) {
        repeat = 3 + in.Read(3);
      } else {
        repeat = 11 + in.Read(7);
      }
      if (i + repeat > total)
        throw std::runtime_error("the compressed data has too many code lengths");
      std::fill(lengths + i, lengths + i + repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0)
      throw std::runtime_error("the compressed data has no end-of-block code");
    litlen_.Build(lengths, litlenCount, kExtraBits.length, 286);
    distance_.Build(lengths + litlenCount, distanceCount, kExtraBits.distance, 30);
  }

  // The symbols of a compressed block, up to its end-of-block code.
  static void Codes(BitReader& in, const HuffmanTable& litlen, const HuffmanTable& distance) {
    for (;;) {
      in.Refill();  // a length (15 + 5) and a distance (15 + 13), with their extra bits
      const uint32_t symbol = litlen.Decode(in);
      if (symbol < 256)
        continue;
      if (symbol == 256)
        return;
      distance.Decode(in);
    }
  }

  HuffmanTable lengthCode_, litlen_, distance_;
};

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

void AppendDeflatePart(const uint8_t* data, std::size_t size, int level, bool last,
                       std::vector<uint8_t>& out) {
  if (level <= 0 || size == 0) {
    if (size > 0 || last)
      AppendStored(out, data, size, last);
    return;
  }
  libdeflate_compressor* compressor = CompressorFor(std::min(level, 12));
  const std::size_t begin = out.size();
  out.resize(begin + libdeflate_deflate_compress_bound(compressor, size) + 5);
  const std::size_t written =
      libdeflate_deflate_compress(compressor, data, size, out.data() + begin, out.size() - begin);
  if (written == 0)
    throw std::runtime_error("the compressor failed");
  out.resize(begin + written);
  if (last)
    return;

  // Not the final block after all, and an empty stored block (3 zero bits, padding to the byte
  // boundary, length 0 and its complement) right behind it.
  const FinalBlock block = FindFinalBlock(out.data() + begin, written);
  out.resize(begin + (block.end + 3 + 7) / 8, 0);
  uint8_t* part = out.data() + begin;
  part[block.start / 8] &= static_cast<uint8_t>(~(1u << (block.start % 8)));
  if (block.end % 8 != 0)  // padding after the end is zero already; make sure of it
    part[block.end / 8] &= static_cast<uint8_t>((1u << (block.end % 8)) - 1);
  std::fill(part + block.end / 8 + 1, out.data() + out.size(), uint8_t{0});
  out.insert(out.end(), {0x00, 0x00, 0xFF, 0xFF});
}

std::vector<uint8_t> DeflatePart(const uint8_t* data, std::size_t size, int level, bool last) {
  std::vector<uint8_t> out;
  AppendDeflatePart(data, size, level, last, out);
  return out;
}

FinalBlock FindFinalBlock(const uint8_t* data, std::size_t size) {
  thread_local BlockWalker walker;
  return walker.Walk(data, size);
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
