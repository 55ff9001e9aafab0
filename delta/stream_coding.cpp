/*
 * Compresses bytes as raw deflate and decodes such streams piece by piece. compress_stream picks
 * the coder by its coding value, and deflate_stream appends the whole compressed form to out.
 * make_stream_decoder wraps a stored span in an InflateDecoder, which keeps only a view of it plus
 * zlib's state. Both directions hand zlib at most 1 GiB of input and output per call, because zlib
 * counts in uInt. The decoder records when its stream has ended or is damaged and stops reading
 * once either is set; finished_exactly then checks that the stream ended exactly where the stored
 * bytes end.
 */
#include "delta/stream_coding.h"

#include <zlib.h>

#include <new>
#include <stdexcept>

namespace delta {

namespace {

// Deflate with the largest window and level: the maker's time is spent matching, not
// here. The same zlib gives the same bytes on every platform.
constexpr int kDeflateLevel = 9;
constexpr int kDeflateMemLevel = 9;

void deflate_stream(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  z_stream z{};
  // Window bits -15 give raw deflate with the largest 32 KiB window and no zlib header or
  // checksum. The decoder must use the same -15. Any init failure is reported as out of memory.
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, kDeflateMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  std::size_t at = 0;
  std::uint8_t buffer[1 << 16];
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    // zlib counts in 32-bit units: give the input in pieces.
    if (z.avail_in == 0 && at < bytes.size()) {
      std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1u << 30);
      z.next_in = const_cast<Bytef*>(bytes.data() + at);
      z.avail_in = static_cast<uInt>(piece);
      at += piece;
    }
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    // Z_FINISH is passed only once the last piece has been handed over, so the loop ends with
    // Z_STREAM_END after all output has been drained. Z_BUF_ERROR only means this call could make
    // no progress, so it is not treated as a failure.
    result = deflate(&z, at == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("deflate failed");
    }
    // Each pass drains at most 64 KiB and appends what deflate wrote into the buffer.
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  deflateEnd(&z);
}

// zlib's memory taken from operator new like the rest of the applier's heap, so that
// one count covers all of it.
voidpf zlib_alloc(voidpf, uInt items, uInt size) {
  // The nothrow form returns null on failure, which zlib reports as Z_MEM_ERROR. This keeps an
  // exception from crossing zlib's C code.
  return ::operator new(static_cast<std::size_t>(items) * size, std::nothrow);
}
void zlib_free(voidpf, voidpf address) { ::operator delete(address); }

class InflateDecoder final : public StreamDecoder {
 public:
  explicit InflateDecoder(std::span<const std::uint8_t> stored) : stored_(stored) {
    z_.zalloc = zlib_alloc;
    z_.zfree = zlib_free;
    // Must match the maker's -15: raw deflate, no header.
    if (inflateInit2(&z_, -15) != Z_OK) throw std::bad_alloc();
  }
  ~InflateDecoder() override { inflateEnd(&z_); }
  InflateDecoder(const InflateDecoder&) = delete;
  InflateDecoder& operator=(const InflateDecoder&) = delete;

  std::size_t read(std::span<std::uint8_t> dst) override {
    std::size_t got = 0;
    while (got < dst.size() && !ended_ && !damaged_) {
      if (z_.avail_in == 0 && fed_ < stored_.size()) {
        std::size_t piece = std::min<std::size_t>(stored_.size() - fed_, 1u << 30);
        z_.next_in = const_cast<Bytef*>(stored_.data() + fed_);
        z_.avail_in = static_cast<uInt>(piece);
        fed_ += piece;
      }
      // Output is capped at 1 GiB per call for the same uInt reason as the input.
      std::size_t want = std::min<std::size_t>(dst.size() - got, 1u << 30);
      z_.next_out = dst.data() + got;
      z_.avail_out = static_cast<uInt>(want);
      int result = inflate(&z_, Z_NO_FLUSH);
      got += want - z_.avail_out;
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result == Z_BUF_ERROR) {
        // No progress possible: the stored bytes ran out before the stream's end.
        if (z_.avail_in == 0 && fed_ == stored_.size()) damaged_ = true;
      } else if (result != Z_OK) {
        damaged_ = true;
      }
    }
    return got;
  }

  bool damaged() const override { return damaged_; }

  // The end-of-stream marker may not have been reached yet. A one-byte probe read then settles it:
  // any further byte means the stream holds more than the caller consumed. Stored bytes left over
  // after the end also fail the test.
  bool finished_exactly() override {
    if (!ended_ && !damaged_) {
      std::uint8_t probe;
      if (read({&probe, 1}) != 0) return false;
    }
    return ended_ && !damaged_ && z_.avail_in == 0 && fed_ == stored_.size();
  }

 private:
  std::span<const std::uint8_t> stored_;
  std::size_t fed_ = 0;
  z_stream z_{};
  bool ended_ = false;
  bool damaged_ = false;
};

}  // namespace

void compress_stream(format::Coding coding, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  switch (coding) {
    case format::Coding::deflate:
      deflate_stream(bytes, out);
      return;
  }
  throw std::invalid_argument("unknown stream coding");
}

std::unique_ptr<StreamDecoder> make_stream_decoder(std::uint8_t coding, std::span<const std::uint8_t> stored) {
  switch (static_cast<format::Coding>(coding)) {
    case format::Coding::deflate:
      return std::make_unique<InflateDecoder>(stored);
  }
  // An unknown coding byte yields null rather than throwing.
  return nullptr;
}

}  // namespace delta
