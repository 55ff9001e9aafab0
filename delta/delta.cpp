/*
 * Reads a delta's fixed header and names each DeltaStatus in words. The header must be long
 * enough, start with the four magic bytes and carry this version. Only then are the old and new
 * content ids read from it.
 */
#include "delta/delta.h"

#include <algorithm>
#include <cstring>

#include "delta/delta_format.h"

namespace delta {

namespace {

// A content id in the header takes 24 bytes: the 64-bit size read by format::get_u64, then the 16
// hash bytes.
ContentId get_id(const std::uint8_t* p) {
  ContentId id;
  id.size = format::get_u64(p);
  std::memcpy(id.hash.bytes.data(), p + 8, 16);
  return id;
}

}  // namespace

bool read_delta_header(std::span<const std::uint8_t> delta, DeltaHeader& header) {
  if (delta.size() < format::kHeaderSize || !std::equal(format::kMagic, format::kMagic + 4, delta.begin()) ||
      delta[format::kVersionAt] != format::kVersion) {
    return false;
  }
  header.old_content = get_id(delta.data() + format::kOldAt);
  header.new_content = get_id(delta.data() + format::kNewAt);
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
  // Reached only for a value outside the listed enumerators.
  return "unknown delta status";
}

}  // namespace delta
