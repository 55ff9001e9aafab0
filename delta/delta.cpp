#include "delta/delta.h"

#include <algorithm>
#include <cstring>

// A first, whole-content delta: the header, then the new bytes as they are.
//   "PUDL" 1 byte version (0), then old size, old hash, new size, new hash (sizes as
//   8-byte little-endian numbers, hashes as 16 canonical bytes), then the new bytes.

namespace delta {

namespace {

constexpr std::uint8_t kMagic[4] = {'P', 'U', 'D', 'L'};
constexpr std::size_t kHeaderSize = 4 + 1 + 2 * (8 + 16);

void put_id(std::vector<std::uint8_t>& out, const ContentId& id) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(id.size >> (8 * i)));
  out.insert(out.end(), id.hash.bytes.begin(), id.hash.bytes.end());
}

ContentId get_id(const std::uint8_t* p) {
  ContentId id;
  for (int i = 0; i < 8; ++i) id.size |= std::uint64_t{p[i]} << (8 * i);
  std::memcpy(id.hash.bytes.data(), p + 8, 16);
  return id;
}

}  // namespace

std::vector<std::uint8_t> make_delta(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes) {
  std::vector<std::uint8_t> out(kMagic, kMagic + 4);
  out.push_back(0);
  put_id(out, content_id(old_bytes));
  put_id(out, content_id(new_bytes));
  out.insert(out.end(), new_bytes.begin(), new_bytes.end());
  return out;
}

bool read_delta_header(std::span<const std::uint8_t> delta, DeltaHeader& header) {
  if (delta.size() < kHeaderSize || !std::equal(kMagic, kMagic + 4, delta.begin()) || delta[4] != 0) return false;
  header.old_content = get_id(delta.data() + 5);
  header.new_content = get_id(delta.data() + 5 + 24);
  return true;
}

const char* delta_status_text(DeltaStatus status) {
  switch (status) {
    case DeltaStatus::ok:
      return "applied";
    case DeltaStatus::damaged:
      return "the delta is damaged";
    case DeltaStatus::wrong_old:
      return "the old file is not the one the delta was made from";
    case DeltaStatus::wrong_result:
      return "the result is not the content the delta names";
    case DeltaStatus::write_failed:
      return "the result could not be written";
  }
  return "unknown delta status";
}

DeltaStatus apply_delta(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> delta,
                        DeltaOutput& out) {
  DeltaHeader header;
  if (!read_delta_header(delta, header)) return DeltaStatus::damaged;
  if (content_id(old_bytes) != header.old_content) return DeltaStatus::wrong_old;
  auto body = delta.subspan(kHeaderSize);
  if (body.size() != header.new_content.size) return DeltaStatus::damaged;
  ContentHasher hasher;
  constexpr std::size_t kPiece = 1 << 20;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    auto piece = body.subspan(at, std::min(kPiece, body.size() - at));
    hasher.update(piece);
    if (!out.write(piece)) return DeltaStatus::write_failed;
  }
  if (hasher.finish() != header.new_content) return DeltaStatus::wrong_result;
  return DeltaStatus::ok;
}

}  // namespace delta
