// The maker's side of the stream coding: whole-buffer LZMA compression.

#include <LzmaEnc.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "delta/stream_coding.h"

namespace delta {

namespace {

void* lzma_alloc(ISzAllocPtr, std::size_t size) { return ::operator new(size, std::nothrow); }
void lzma_free(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kLzmaAlloc = {lzma_alloc, lzma_free};

// ISeqInStream is the first base, so the interface pointer LZMA passes back casts to this struct,
// which holds the span and read position.
struct MemoryIn : ISeqInStream {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};
SRes memory_read(ISeqInStreamPtr p, void* buf, std::size_t* size) {
  auto* in = const_cast<MemoryIn*>(static_cast<const MemoryIn*>(p));
  // Hands over at most *size bytes. Returning 0 bytes once the span is used up tells the encoder
  // the input has ended.
  std::size_t n = std::min(*size, in->bytes.size() - in->at);
  std::copy_n(in->bytes.data() + in->at, n, static_cast<std::uint8_t*>(buf));
  in->at += n;
  *size = n;
  return SZ_OK;
}

struct VectorOut : ISeqOutStream {
  std::vector<std::uint8_t>* out;
};
std::size_t vector_write(ISeqOutStreamPtr p, const void* buf, std::size_t size) {
  auto* o = static_cast<const VectorOut*>(p);
  const auto* b = static_cast<const std::uint8_t*>(buf);
  o->out->insert(o->out->end(), b, b + size);
  // Reporting every byte as written means the encoder never sees a short write.
  return size;
}

// The stored form: the 5 property bytes (lc/lp/pb, dictionary size), then the LZMA
// data with its end mark.
void lzma_stream(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
  CLzmaEncHandle encoder = LzmaEnc_Create(&kLzmaAlloc);
  if (!encoder) throw std::bad_alloc();
  struct Destroy {
    CLzmaEncHandle encoder;
    ~Destroy() { LzmaEnc_Destroy(encoder, &kLzmaAlloc, &kLzmaAlloc); }
  } destroy{encoder};
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = format::kMaxLzmaDictionary;
  // reduceSize gives the encoder the input size, so small streams may get a smaller dictionary.
  // The cap keeps the applier's allocation per stream bounded.
  props.reduceSize = bytes.size();
  props.lc = format::kLzmaLc;
  props.lp = format::kLzmaLp;
  props.pb = format::kLzmaPb;
  // 273 is LZMA's largest fast-bytes value.
  props.fb = 273;
  // No length is stored for the stream, so the end mark is how the decoder knows it has finished.
  props.writeEndMark = 1;
  props.numThreads = 1;
  if (LzmaEnc_SetProps(encoder, &props) != SZ_OK) throw std::runtime_error("LZMA properties refused");
  std::uint8_t header[LZMA_PROPS_SIZE];
  SizeT header_size = sizeof header;
  if (LzmaEnc_WriteProperties(encoder, header, &header_size) != SZ_OK) {
    throw std::runtime_error("LZMA properties refused");
  }
  // The property bytes come first, where the decoder reads LZMA_PROPS_SIZE bytes.
  out.insert(out.end(), header, header + header_size);
  MemoryIn in;
  in.Read = memory_read;
  in.bytes = bytes;
  VectorOut sink;
  sink.Write = vector_write;
  sink.out = &out;
  SRes result = LzmaEnc_Encode(encoder, &sink, &in, nullptr, &kLzmaAlloc, &kLzmaAlloc);
  // Out of memory maps to std::bad_alloc; any other failure maps to runtime_error.
  if (result == SZ_ERROR_MEM) throw std::bad_alloc();
  if (result != SZ_OK) throw std::runtime_error("LZMA encoding failed");
}

}  // namespace

std::vector<std::uint8_t> compress_stream(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  lzma_stream(bytes, out);
  return out;
}

}  // namespace delta
