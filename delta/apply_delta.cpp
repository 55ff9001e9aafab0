// The applier: reads the three streams as it goes and gives the new bytes in pieces,
// so that its heap stays bounded (three stream decoders and a few 64 KiB buffers)
// whatever the sizes. Every number the delta gives is checked before it is used: an
// entry never reads outside the old bytes nor writes past the new size it names.

#include <algorithm>
#include <array>

#include "delta/delta.h"
#include "delta/delta_format.h"
#include "delta/stream_coding.h"

namespace delta {

namespace {

// The size of the pieces handed to DeltaOutput and of the stream buffers.
constexpr std::size_t kPiece = 64 * 1024;

// A decoded stream read a byte or a number at a time through a small buffer (the
// control stream, the diff stream's runs).
class ByteReader {
 public:
  explicit ByteReader(StreamDecoder& decoder) : decoder_(decoder) {}

  // False at the end of the stream.
  bool next_byte(std::uint8_t& byte) {
    if (at_ == end_) {
      end_ = decoder_.read(buffer_);
      at_ = 0;
      if (end_ == 0) return false;
    }
    byte = buffer_[at_++];
    return true;
  }

  // False on a damaged or truncated number (or one over 64 bits).
  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t byte;
      if (!next_byte(byte)) return false;
      if (shift == 63 && byte > 1) return false;
      value |= std::uint64_t{byte & 0x7Fu} << shift;
      if (!(byte & 0x80)) return true;
    }
    return false;
  }

  // True when every byte was read and the stream ended where its stored bytes end.
  bool at_end() {
    if (at_ != end_) return false;
    std::uint8_t byte;
    if (next_byte(byte)) {
      --at_;  // not at the end: the byte stays for the next entry
      return false;
    }
    return decoder_.finished_exactly();
  }

  // Fills dst whole; false when the stream ends first.
  bool read(std::span<std::uint8_t> dst) {
    std::size_t got = std::min(dst.size(), end_ - at_);
    std::copy_n(buffer_.data() + at_, got, dst.data());
    at_ += got;
    if (got < dst.size()) got += decoder_.read(dst.subspan(got));
    return got == dst.size();
  }

 private:
  StreamDecoder& decoder_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
};

// The entries of the control stream, a block at a time.
class ControlReader {
 public:
  struct Entry {
    std::uint64_t add = 0, copy = 0, seek_code = 0;
  };
  explicit ControlReader(StreamDecoder& decoder) : bytes_(decoder) { block_.reserve(format::kMaxControlBlock); }

  // False when the stream ends or a block is damaged (no entries, too many, a number
  // cut short).
  bool next(Entry& entry) {
    if (next_ == block_.size()) {
      std::uint64_t count;
      if (!bytes_.varint(count) || count == 0 || count > format::kMaxControlBlock) return false;
      block_.assign(static_cast<std::size_t>(count), Entry{});
      for (auto& e : block_) {
        if (!bytes_.varint(e.add)) return false;
      }
      for (auto& e : block_) {
        if (!bytes_.varint(e.copy)) return false;
      }
      for (auto& e : block_) {
        if (!bytes_.varint(e.seek_code)) return false;
      }
      next_ = 0;
    }
    entry = block_[next_++];
    return true;
  }

  bool at_end() { return next_ == block_.size() && bytes_.at_end(); }

  // The shift map at the start of the stream (branch prediction). False when it is
  // damaged: too many segments, starts that do not rise or pass 32 bits, a shift
  // past 32 bits.
  bool read_shift_map(std::vector<format::ShiftSegment>& map) {
    std::uint64_t count;
    if (!bytes_.varint(count) || count > format::kMaxShiftSegments) return false;
    map.reserve(static_cast<std::size_t>(count));
    std::uint64_t start = 0;
    std::int64_t shift = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t step, shift_step;
      if (!bytes_.varint(step) || !bytes_.varint(shift_step)) return false;
      if ((i > 0 && step == 0) || step > UINT32_MAX - start) return false;
      start += step;
      std::int64_t change = format::unzigzag(shift_step);
      if (change < INT32_MIN - shift || change > INT32_MAX - shift) return false;
      shift += change;
      map.push_back({static_cast<std::uint32_t>(start), static_cast<std::int32_t>(shift)});
    }
    return true;
  }

 private:
  ByteReader bytes_;
  std::vector<Entry> block_;
  std::size_t next_ = 0;
};

// The diff bytes from the diff stream's runs: a number of zero bytes, a number of
// bytes given, the bytes; again. A run of neither is refused.
class DiffReader {
 public:
  explicit DiffReader(StreamDecoder& decoder) : bytes_(decoder) {}

  // Fills dst whole; false when the runs end first or are damaged.
  bool read(std::span<std::uint8_t> dst) {
    std::size_t at = 0;
    while (at < dst.size()) {
      if (zeros_ == 0 && given_ == 0) {
        if (!bytes_.varint(zeros_) || !bytes_.varint(given_) || (zeros_ == 0 && given_ == 0)) return false;
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros_, dst.size() - at));
      std::fill_n(dst.data() + at, n, 0);
      zeros_ -= n;
      at += n;
      n = static_cast<std::size_t>(std::min<std::uint64_t>(given_, dst.size() - at));
      if (!bytes_.read(dst.subspan(at, n))) return false;
      given_ -= n;
      at += n;
    }
    return true;
  }

  // True when every run was used up and the stream ended where its stored bytes end.
  bool at_end() { return zeros_ == 0 && given_ == 0 && bytes_.at_end(); }

 private:
  ByteReader bytes_;
  std::uint64_t zeros_ = 0;
  std::uint64_t given_ = 0;
};

// Collects new bytes into pieces of kPiece for the output, hashing them.
class PieceWriter {
 public:
  explicit PieceWriter(DeltaOutput& out) : out_(out), buffer_(kPiece) {}

  // Room left in the current piece; fill it through space() and commit().
  std::span<std::uint8_t> space() { return {buffer_.data() + fill_, kPiece - fill_}; }
  bool commit(std::size_t n) {
    fill_ += n;
    return fill_ < kPiece || flush();
  }
  bool flush() {
    if (fill_ == 0) return true;
    std::span<const std::uint8_t> piece(buffer_.data(), fill_);
    hasher_.update(piece);
    fill_ = 0;
    return out_.write(piece);
  }
  ContentId finish() const { return hasher_.finish(); }

 private:
  DeltaOutput& out_;
  std::vector<std::uint8_t> buffer_;
  std::size_t fill_ = 0;
  ContentHasher hasher_;
};

}  // namespace

DeltaStatus apply_delta(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> delta,
                        DeltaOutput& out) {
  DeltaHeader header;
  if (!read_delta_header(delta, header)) return DeltaStatus::damaged;
  const std::uint8_t transform = delta[format::kTransformAt];
  if (transform != format::kNoTransform && transform != format::kBranchPrediction) return DeltaStatus::damaged;
  std::uint64_t lengths[3];
  std::uint64_t body = delta.size() - format::kHeaderSize;
  std::uint64_t total = 0;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = format::get_u64(delta.data() + format::kLengthsAt + 8 * i);
    if (lengths[i] > body - total) return DeltaStatus::damaged;
    total += lengths[i];
  }
  if (total != body) return DeltaStatus::damaged;
  std::span<const std::uint8_t> stored[3];
  std::size_t at = format::kHeaderSize;
  for (int i = 0; i < 3; ++i) {
    stored[i] = delta.subspan(at, static_cast<std::size_t>(lengths[i]));
    at += static_cast<std::size_t>(lengths[i]);
  }
  auto control_decoder = make_stream_decoder(delta[format::kCodingAt], stored[0]);
  auto diff_decoder = make_stream_decoder(delta[format::kCodingAt], stored[1]);
  auto extra = make_stream_decoder(delta[format::kCodingAt], stored[2]);
  if (!control_decoder || !diff_decoder || !extra) return DeltaStatus::damaged;

  if (old_bytes.size() != header.old_content.size || content_id(old_bytes) != header.old_content) {
    return DeltaStatus::wrong_old;
  }

  ControlReader control(*control_decoder);
  std::vector<format::ShiftSegment> map;
  if (transform == format::kBranchPrediction && !control.read_shift_map(map)) return DeltaStatus::damaged;
  const bool predict = transform == format::kBranchPrediction;
  DiffReader diff(*diff_decoder);
  PieceWriter writer(out);
  std::vector<std::uint8_t> diff_buffer(kPiece);
  const std::uint64_t old_size = old_bytes.size();
  const std::uint64_t new_size = header.new_content.size;
  std::uint64_t old_pos = 0;
  std::uint64_t new_pos = 0;
  while (new_pos < new_size || !control.at_end()) {
    ControlReader::Entry entry;
    if (!control.next(entry)) return DeltaStatus::damaged;
    const std::uint64_t add = entry.add, copy = entry.copy, seek_code = entry.seek_code;
    if (add > old_size - old_pos || add > new_size - new_pos || copy > new_size - new_pos - add) {
      return DeltaStatus::damaged;
    }
    // Branch prediction: after a call or jump site, the bytes left of the predicted
    // relative address (low byte first) and the carry into the next.
    int pending = 0;
    std::uint32_t predicted = 0;
    unsigned carry = 0;
    for (std::uint64_t left = add; left > 0;) {
      auto space = writer.space();
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, space.size()));
      if (!diff.read({diff_buffer.data(), n})) return DeltaStatus::damaged;
      const std::uint8_t* from = old_bytes.data() + old_pos;
      if (!predict) {
        for (std::size_t i = 0; i < n; ++i) space[i] = static_cast<std::uint8_t>(from[i] + diff_buffer[i]);
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          if (pending > 0) {
            unsigned sum = (predicted & 0xFF) + diff_buffer[i] + carry;
            space[i] = static_cast<std::uint8_t>(sum);
            carry = sum >> 8;
            predicted >>= 8;
            --pending;
            continue;
          }
          space[i] = static_cast<std::uint8_t>(from[i] + diff_buffer[i]);
          // The site's 4 bytes lie in this region: left - i counts this byte on.
          if (diff_buffer[i] != 0 || left - i < 5) continue;
          const auto at = static_cast<std::int64_t>(old_pos + i);
          std::int64_t target = format::branch_target(old_bytes.data(), static_cast<std::int64_t>(old_size), at);
          if (target < 0) continue;
          const auto new_at = static_cast<std::int64_t>(new_pos + (add - left) + i);
          predicted = static_cast<std::uint32_t>(target + format::shift_at(map, target) - (new_at + 5));
          pending = 4;
          carry = 0;
        }
      }
      old_pos += n;
      left -= n;
      if (!writer.commit(n)) return DeltaStatus::write_failed;
    }
    for (std::uint64_t left = copy; left > 0;) {
      auto space = writer.space();
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, space.size()));
      if (extra->read(space.first(n)) != n) return DeltaStatus::damaged;
      left -= n;
      if (!writer.commit(n)) return DeltaStatus::write_failed;
    }
    new_pos += add + copy;
    std::int64_t seek = format::unzigzag(seek_code);
    if (seek < 0 ? static_cast<std::uint64_t>(-(seek + 1)) >= old_pos
                 : static_cast<std::uint64_t>(seek) > old_size - old_pos) {
      return DeltaStatus::damaged;
    }
    old_pos += static_cast<std::uint64_t>(seek);
  }
  if (!diff.at_end() || !extra->finished_exactly()) return DeltaStatus::damaged;
  if (!writer.flush()) return DeltaStatus::write_failed;
  if (writer.finish() != header.new_content) return DeltaStatus::wrong_result;
  return DeltaStatus::ok;
}

}  // namespace delta
