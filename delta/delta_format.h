#pragma once
// The byte layout of a delta (docs/FORMAT.md, "Binary deltas"), shared by the maker
// and the applier. Internal to delta/.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "delta/delta.h"

namespace delta::format {

constexpr std::uint8_t kMagic[4] = {'P', 'U', 'D', 'L'};
constexpr std::uint8_t kVersion = 1;

// How the three streams are stored. Only LZMA: it stores deltas' streams a fifth
// smaller than deflate (zlib -9) on release pairs, and its decoder is a third of
// inflate's code in the installer.
enum class Coding : std::uint8_t {
  lzma = 1,  // LZMA: 5 property bytes, then the data with its end mark
};

// The LZMA settings the maker uses. The dictionary is what the applier allocates per
// stream, so it is capped: three streams stay within the applier's heap bound. Past
// 4 MiB the diff streams of release pairs shrink by less than 0.1 %.
constexpr std::uint32_t kMaxLzmaDictionary = 4u << 20;
// Literal context 3 bits, no literal position bits, no position bits: the diff
// stream's bytes follow no 2- or 4-byte alignment (0.5 to 1 % smaller than pb 2).
constexpr int kLzmaLc = 3, kLzmaLp = 0, kLzmaPb = 0;

// Offsets in the header.
constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kOldAt = 5;
constexpr std::size_t kNewAt = kOldAt + 24;
constexpr std::size_t kCodingAt = kNewAt + 24;
constexpr std::size_t kTransformAt = kCodingAt + 1;
constexpr std::size_t kLengthsAt = kTransformAt + 1;
constexpr std::size_t kHeaderSize = kLengthsAt + 3 * 8;

// The control stream is a list of blocks of at most this many entries, each block
// column by column (every add, then every copy, then every seek): LZMA finds more in
// columns than in interleaved entries (7 % on release pairs). The applier holds one
// block.
constexpr std::uint64_t kMaxControlBlock = 4096;

// Transforms (header byte 54).
constexpr std::uint8_t kNoTransform = 0;
// x86 branch prediction: the control stream starts with a map of target shifts, and
// the 4 bytes after a call or jump opcode (E8, E9) in an added region hold the
// difference from the predicted relative address (docs/FORMAT.md).
constexpr std::uint8_t kBranchPrediction = 1;
// The most segments a shift map may have: the applier holds the map (8 bytes a
// segment).
constexpr std::uint64_t kMaxShiftSegments = 65536;

// A map of target shifts: segments sorted by old start, strictly rising; an old
// address has the shift of the last segment that starts at or before it, 0 before
// the first.
struct ShiftSegment {
  std::uint32_t start;
  std::int32_t shift;
};
inline std::int64_t shift_at(const std::vector<ShiftSegment>& map, std::int64_t address) {
  std::size_t lo = 0, hi = map.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (map[mid].start <= address) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo == 0 ? 0 : map[lo - 1].shift;
}

// A call or jump site at old[at]: the target old address its relative address names,
// or -1 when the byte is no E8 or E9 or the target lies outside the old bytes. The
// caller has checked that at + 5 is within the region.
inline std::int64_t branch_target(const std::uint8_t* old, std::int64_t old_size, std::int64_t at) {
  if (old[at] != 0xE8 && old[at] != 0xE9) return -1;
  std::uint32_t relative = old[at + 1] | std::uint32_t{old[at + 2]} << 8 | std::uint32_t{old[at + 3]} << 16 |
                           std::uint32_t{old[at + 4]} << 24;
  std::int64_t target = at + 5 + static_cast<std::int32_t>(relative);
  return target >= 0 && target < old_size ? target : -1;
}

// The largest old content the maker matches against: its suffix array has 32-bit
// indices. A larger old content gets a delta of new bytes only.
constexpr std::uint64_t kMaxMatchedOld = 0x7FFFFFFE;

inline void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

// Unsigned LEB128: 7 bits a byte, low first, high bit set on all but the last.
inline void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Signed numbers zigzag-coded first: 0, -1, 1, -2 ... -> 0, 1, 2, 3 ...
inline std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
inline std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

}  // namespace delta::format
