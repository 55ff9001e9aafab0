/*
 * Wires StreamDecoder to the chunked item loop: decode checks the stream header, then runs
 * ItemLoop<true> over the object's own buffer, which hands output to the sink chunk by chunk.
 */
#include "encode/stream_decoder.h"

#include "encode/decode_loop.h"

// These must match the loop's layout, or flush_at and copies past an item's end would leave
// buffer_.
static_assert(StreamDecoder::kWindowSize == encode_detail::kDecodeWindowSize);
static_assert(StreamDecoder::kSlackSize == encode_detail::kGroupSlack);

DecodeResult StreamDecoder::decode(const std::uint8_t* stream, std::size_t available, DecodedSink& sink) {
  StreamHeader header;
  const DecodeResult checked = read_stream_header(stream, available, header);
  // A bad header returns before anything reaches the sink.
  if (!checked.ok()) return checked;
  encode_detail::ItemLoop<true> items(buffer_, kBufferSize, &sink, stream, available, header);
  return items.run();
}

DecodeResult decode_stream_to(DecodedSink& sink, const std::uint8_t* stream, std::size_t available) {
  StreamDecoder decoder;
  return decoder.decode(stream, available, sink);
}
