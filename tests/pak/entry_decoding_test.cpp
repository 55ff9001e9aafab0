// Pack entries decoded into a sink, next to the whole-buffer decoding, and the pack
// check on entries whose decoded sizes are far larger than anything worth holding.

#include "pak/entry_decoding.h"

#include <gtest/gtest.h>

#include <string>

#include "encode/stream_decoder.h"
#include "pak/pack_checks.h"
#include "tests/support/pack_builder.h"

namespace {

using pak_test::Bytes;
using pak_test::bytes_of;
using pak_test::PackBuilder;

// Collects every byte the decoder hands over, in order, so tests can compare it with the
// whole-buffer result; with refuse set, it turns down the very first write so tests can watch the
// decode stop.
class KeepingSink final : public DecodedSink {
 public:
  explicit KeepingSink(bool refuse = false) : refuse_(refuse) {}
  // Returning false is the refusal the decoder must honour; on acceptance the bytes are appended,
  // so the sink ends up holding the whole decoded output in order.
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (refuse_) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  Bytes bytes;

 private:
  bool refuse_;
};

// n long runs of 69,649 bytes of value, as stream groups.
Bytes long_run_groups(int n, std::uint8_t value) {
  Bytes groups;
  for (int i = 0; i < n; ++i) {
    // Every group of eight items opens with a flag byte of zero, so none of the eight is a
    // literal; for n = 3 that gives 1 flag byte plus 3 five-byte items, 16 bytes in all, and for n
    // = 1500 it gives 188 flag bytes plus 7,500.
    if (i % 8 == 0) groups.push_back(0x00);
    for (std::uint8_t byte : {std::uint8_t(0xFF), std::uint8_t(0xFF), value, std::uint8_t(0xFF), std::uint8_t(0xFF)})
      groups.push_back(byte);
  }
  return groups;
}

// 360,000 stream bytes of literals claiming 4 GiB - 1 decoded bytes: plausible for its
// length, and 320,000 bytes short.
Bytes claims_four_gigabytes() {
  Bytes stream = pak_test::literal_stream(Bytes(320000, 'x'));
  // Overwrites the stream's decoded-size field at offset 6 (the same field the "decoded size off
  // by one" case changes); the items still produce only the 320,000 literal bytes.
  store_u32(stream.data() + 6, 0xFFFFFFFF);
  return stream;
}

// Each entry goes through three paths: the whole-buffer decode, the decode into a sink and the
// check without a sink. All three must agree on ok and on the problem text, whether the entry is
// sound or broken.
TEST(EntryDecoding, StreamedLikeDecodedIntoABuffer) {
  // Declares 9 decoded bytes: the flag byte 0x07 marks 'a', 'b' and 'c' as literals, and the item
  // after them must supply the remaining six.
  const Bytes abc = pak_test::stream_of(9, {0x07, 'a', 'b', 'c', 0xF0, 0xF3});
  auto changed = [&](std::size_t at, std::uint8_t value) {
    Bytes b = abc;
    b[at] = value;
    return b;
  };
  // Dropping the final byte leaves the last item incomplete.
  Bytes truncated = abc;
  truncated.pop_back();
  const struct {
    const char* name;
    Bytes entry;
  } cases[] = {
      {"sound", abc},
      {"other bytes 4 and 5", changed(5, 'X')},
      {"literals", pak_test::literal_stream(bytes_of("literal bytes!"))},
      {"empty stream", pak_test::stream_of(0, {})},
      {"long runs", pak_test::stream_of(3 * 69649, long_run_groups(3, 'r'))},
      {"not a stream", bytes_of("raw bytes, not EnCode")},
      {"decoded size off by one", changed(6, 10)},
      {"truncated", truncated},
      {"unwritten slot", changed(18, 0x10)},
      {"implausible decoded size", changed(9, 0xF0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pak::DecodedEntry whole = pak::decode_entry_checked(c.entry);
    KeepingSink sink;
    const pak::StreamedEntry streamed = pak::decode_entry_to(c.entry, sink);
    EXPECT_EQ(streamed.ok, whole.ok);
    EXPECT_EQ(streamed.problem, whole.problem);
    // This sink never refuses, so sink_refused must stay false even when the decode fails for
    // another reason.
    EXPECT_FALSE(streamed.sink_refused);
    // Output is compared only on success, because a failing decode may already have passed part of
    // its bytes to the sink.
    if (whole.ok) {
      EXPECT_EQ(streamed.decoded_size, whole.bytes.size());
      EXPECT_TRUE(sink.bytes == whole.bytes);
    }
    const pak::StreamedEntry checked = pak::check_entry_stream(c.entry);
    EXPECT_EQ(checked.ok, whole.ok);
    EXPECT_EQ(checked.problem, whole.problem);
  }
}

// All 320,000 literals reach the sink before the decoder runs out of items, so the failure is
// reported at the stream's last offset, entry.size(), and not at the start.
TEST(EntryDecoding, ClaimOfFourGigabytesFailsAtTheEndOfItsItems) {
  const Bytes entry = claims_four_gigabytes();
  KeepingSink sink;
  const pak::StreamedEntry r = pak::decode_entry_to(entry, sink);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.problem, std::string(decode_status_text(DecodeStatus::output_short)) + " at stream offset " +
                           std::to_string(entry.size()));
  EXPECT_EQ(sink.bytes.size(), 320000u);
}

// The first write is refused; the problem carries the sink_refused status text and the offset the
// decoder had reached, 18 for this three-byte literal stream.
TEST(EntryDecoding, RefusingSinkStopsTheDecode) {
  KeepingSink refusing(true);
  const pak::StreamedEntry r = pak::decode_entry_to(pak_test::literal_stream(bytes_of("abc")), refusing);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.sink_refused);
  EXPECT_EQ(r.problem, std::string(decode_status_text(DecodeStatus::sink_refused)) + " at stream offset 18");
}

// check_pack counts both entries as encoded, but only the sound one adds to decoded_bytes: 1,500 ×
// 69,649 = 104,473,500. The 320,000 bytes of the failing claim are not counted.
TEST(PackCheck, DecodesHugeEntriesWithoutHoldingThem) {
  // 1,500 long runs: 104 MB decoded from 7.5 KB; beside it a stream claiming 4 GiB.
  constexpr std::uint32_t kRunsSize = 1500u * 69649;
  const Bytes pack = PackBuilder::build({{"runs.bin", pak_test::stream_of(kRunsSize, long_run_groups(1500, 0))},
                                         {"claims.bin", claims_four_gigabytes()}});
  std::vector<std::string> problems;
  const pak::PackCheckSummary summary = pak::check_pack(
      pack.data(), pack.size(), [&](const pak::WalkProblem& p) { problems.push_back(p.path + ": " + p.text); });
  EXPECT_EQ(summary.encoded, 2u);
  EXPECT_EQ(summary.decoded_bytes, kRunsSize);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "claims.bin: EnCode stream: " + std::string(decode_status_text(DecodeStatus::output_short)) +
                             " at stream offset " + std::to_string(claims_four_gigabytes().size()));
}

}  // namespace
