// The applier's side of the stream coding: decoders that give a stream's bytes piece
// by piece, their heap bounded whatever the stream says.

#include <LzmaDec.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "delta/stream_coding.h"

namespace delta {

namespace {

// LZMA's memory taken from operator new like the rest of the applier's heap, so that
// one count covers all of it.
void* lzma_alloc(ISzAllocPtr, std::size_t size) { return ::operator new(size, std::nothrow); }
void lzma_free(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kLzmaAlloc = {lzma_alloc, lzma_free};

// LZMA with its 5 property bytes in front and an end mark. A dictionary larger than
// format::kMaxLzmaDictionary is refused: it is what the decoder allocates.
class LzmaDecoder final : public StreamDecoder {
 public:
  explicit LzmaDecoder(std::span<const std::uint8_t> stored) : stored_(stored) {
    LzmaDec_CONSTRUCT(&state_);
    CLzmaProps props;
    if (stored.size() < LZMA_PROPS_SIZE || LzmaProps_Decode(&props, stored.data(), LZMA_PROPS_SIZE) != SZ_OK ||
        props.dicSize > format::kMaxLzmaDictionary) {
      damaged_ = true;
      return;
    }
    SRes result = LzmaDec_Allocate(&state_, stored.data(), LZMA_PROPS_SIZE, &kLzmaAlloc);
    if (result == SZ_ERROR_MEM) throw std::bad_alloc();
    if (result != SZ_OK) {
      damaged_ = true;
      return;
    }
    allocated_ = true;
    LzmaDec_Init(&state_);
    at_ = LZMA_PROPS_SIZE;
  }
  ~LzmaDecoder() override {
    if (allocated_) LzmaDec_Free(&state_, &kLzmaAlloc);
  }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  std::size_t read(std::span<std::uint8_t> dst) override {
    std::size_t got = 0;
    while (got < dst.size() && !ended_ && !damaged_) {
      SizeT out_size = dst.size() - got;
      SizeT in_size = stored_.size() - at_;
      ELzmaStatus status;
      SRes result = LzmaDec_DecodeToBuf(&state_, dst.data() + got, &out_size, stored_.data() + at_, &in_size,
                                        LZMA_FINISH_ANY, &status);
      got += out_size;
      at_ += in_size;
      if (result != SZ_OK) {
        damaged_ = true;
      } else if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
        ended_ = true;
      } else if (out_size == 0 && in_size == 0) {
        damaged_ = true;  // the stored bytes ran out before the end mark
      }
    }
    return got;
  }

  bool damaged() const override { return damaged_; }

  bool finished_exactly() override {
    if (!ended_ && !damaged_) {
      std::uint8_t probe;
      if (read({&probe, 1}) != 0) return false;
    }
    return ended_ && !damaged_ && at_ == stored_.size();
  }

 private:
  std::span<const std::uint8_t> stored_;
  std::size_t at_ = 0;
  CLzmaDec state_;
  bool allocated_ = false;
  bool ended_ = false;
  bool damaged_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> make_stream_decoder(std::uint8_t coding, std::span<const std::uint8_t> stored) {
  switch (static_cast<format::Coding>(coding)) {
    case format::Coding::lzma:
      return std::make_unique<LzmaDecoder>(stored);
  }
  return nullptr;
}

}  // namespace delta
