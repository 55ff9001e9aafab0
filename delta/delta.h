#pragma once
// Binary deltas: what turns one content (the old bytes) into another (the new bytes).
// A delta names both contents (size and hash), so an applier knows what it needs and
// what it must give. The byte layout is in docs/FORMAT.md.

#include <cstdint>
#include <span>
#include <vector>

#include "delta/content_hash.h"

namespace delta {

// The contents a delta joins, read from its header.
struct DeltaHeader {
  ContentId old_content;
  ContentId new_content;
};

// Makes the delta from old_bytes to new_bytes. Deterministic: the same inputs give the
// same delta on every platform.
std::vector<std::uint8_t> make_delta(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> new_bytes);

// Reads the header of delta. False when it is not a delta this code reads.
bool read_delta_header(std::span<const std::uint8_t> delta, DeltaHeader& header);

// Where an applier puts the new bytes, piece by piece, in order. False stops the
// apply (write_failed).
class DeltaOutput {
 public:
  virtual ~DeltaOutput() = default;
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

enum class DeltaStatus {
  ok,
  damaged,       // not a delta, or one whose body does not read (lies about sizes or offsets)
  wrong_old,     // old_bytes are not the content the delta was made from
  wrong_result,  // the result's size or hash is not the one the delta names
  write_failed,  // the output refused a piece
};
const char* delta_status_text(DeltaStatus status);  // English, lower case, no full stop

// Applies delta to old_bytes, giving the new bytes to out in pieces. The heap it uses
// is bounded whatever the sizes. old_bytes are checked against the delta's old
// content first; the result's size and hash at the end. On anything but ok, what out
// received is not the new content and must be thrown away.
DeltaStatus apply_delta(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> delta, DeltaOutput& out);

}  // namespace delta
