#pragma once
// Compression of a delta's streams: whole-buffer compression for the maker, a
// decoder that gives the bytes piece by piece in bounded memory for the applier.
// Internal to delta/.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "delta/delta_format.h"

namespace delta {

// The stored form of bytes, in the one coding the maker writes (format::Coding::lzma).
std::vector<std::uint8_t> compress_stream(std::span<const std::uint8_t> bytes);

// Reads one stored stream. Never reads outside stored; its heap is bounded whatever
// the stream's size.
class StreamDecoder {
 public:
  virtual ~StreamDecoder() = default;
  // Fills dst with up to dst.size() bytes; returns how many. Fewer than asked only at
  // the end of the stream or when it is damaged (then damaged() is true).
  virtual std::size_t read(std::span<std::uint8_t> dst) = 0;
  virtual bool damaged() const = 0;
  // True when the stream ended where its stored bytes end, with no byte left unread.
  virtual bool finished_exactly() = 0;
};

// Null when the coding is unknown.
std::unique_ptr<StreamDecoder> make_stream_decoder(std::uint8_t coding, std::span<const std::uint8_t> stored);

}  // namespace delta
