// Deltas that lie, each built from a table row as the smallest delta that shows the
// lie: the applier refuses every one with the status named, never reading outside
// the old bytes or the delta (the fuzz target and the sanitizer builds watch that).

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "delta/delta.h"
#include "delta/delta_format.h"
#include "delta/stream_coding.h"
#include "tests/delta/delta_test_support.h"

namespace {

using delta::DeltaStatus;
using delta_test::Bytes;
using delta_test::CollectingOutput;

// Turns a string into its bytes, so the fixtures below can be written as text.
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// kOld is 16 bytes; the honest entries take old[0..8), insert the three extra bytes, then take
// old[8..16), giving kNew's 19 bytes.
const Bytes kOld = text("0123456789abcdef");
// The honest delta below: old[0..8) "XYZ" old[8..16).
const Bytes kNew = text("01234567XYZ89abcdef");

// A delta's parts before they are put together; rows change them.
struct Parts {
  // The old id is checked against the old bytes given to apply_delta; rows that change its size or
  // hash expect wrong_old.
  delta::ContentId old_id = delta::content_id(kOld);
  // Compared with the output only when the apply succeeds, so a row that makes a different result
  // must change both new_bytes and new_id, as diff_bytes_given does.
  Bytes new_bytes = kNew;  // what an honest delta gives
  delta::ContentId new_id = delta::content_id(kNew);
  // Version 1, coding 1 and transform 0 are the values the honest row is accepted with; the other
  // rows set other values to show that they are refused.
  std::uint8_t version = 1, coding = 1, transform = 0;
  // One block of two entries: count, the adds, the copies, the seeks (zigzag).
  Bytes control = {2, 8, 8, 3, 0, 0, 0};
  // Diff runs: zeros, bytes given, the bytes.
  Bytes diff = {16, 0};
  // The three bytes the first entry copies from the extra stream; the stream must hold exactly the
  // sum of the entries' copies (3 + 0 here), as extra_stream_short and extra_stream_long show.
  Bytes extra = text("XYZ");
  // tamper_stored edits the compressed streams before their lengths are written, so the length
  // fields still match; tamper_delta edits the finished bytes and can break any field, the lengths
  // included.
  std::function<void(Bytes (&stored)[3])> tamper_stored;  // after compression
  std::function<void(Bytes& delta)> tamper_delta;         // after assembly
};

// Lays the delta out as the magic, the version, the old id and then the new id (each a u64 size
// and the hash bytes), the coding byte, the transform byte, three stream lengths, and last the
// control, diff and extra streams in that order.
Bytes assemble(const Parts& p) {
  // Whatever the coding byte says, the streams are LZMA.
  Bytes stored[3] = {delta::compress_stream(p.control), delta::compress_stream(p.diff),
                     delta::compress_stream(p.extra)};
  // Running before the lengths are taken means a stream cut short or lengthened here keeps a
  // matching length field, so only the stream's own content is wrong.
  if (p.tamper_stored) p.tamper_stored(stored);
  Bytes out = text("PUDL");
  out.push_back(p.version);
  for (const auto* id : {&p.old_id, &p.new_id}) {
    delta::format::put_u64(out, id->size);
    out.insert(out.end(), id->hash.bytes.begin(), id->hash.bytes.end());
  }
  out.push_back(p.coding);
  out.push_back(p.transform);
  // All three lengths come before any stream bytes; set_length counts on this order through
  // kLengthsAt.
  for (const Bytes& s : stored) delta::format::put_u64(out, s.size());
  for (const Bytes& s : stored) out.insert(out.end(), s.begin(), s.end());
  // Runs last, so it can cut, extend or overwrite any byte of the finished delta.
  if (p.tamper_delta) p.tamper_delta(out);
  return out;
}

// Sets the 8-byte stream length i of an assembled delta.
void set_length(Bytes& d, int i, std::uint64_t value) {
  // Writes value little-endian over the 8 bytes of length field i: 0 is the control stream, 1 the
  // diff stream, 2 the extra stream, in assemble's order.
  for (int b = 0; b < 8; ++b) d[delta::format::kLengthsAt + 8 * i + b] = static_cast<std::uint8_t>(value >> (8 * b));
}

// One case: lie edits an honest Parts into the smallest delta showing one fault, and expected is
// the status apply_delta must return for it.
struct Row {
  const char* name;
  std::function<void(Parts&)> lie;
  DeltaStatus expected;
};

// Rows whose expected status is ok check that a change which looks like a lie is still a
// well-formed delta.
const Row kRows[] = {
    {"honest", [](Parts&) {}, DeltaStatus::ok},
    {"header_cut_short", [](Parts& p) { p.tamper_delta = [](Bytes& d) { d.resize(40); }; }, DeltaStatus::damaged},
    {"not_a_delta", [](Parts& p) { p.tamper_delta = [](Bytes& d) { d[0] = 'X'; }; }, DeltaStatus::damaged},
    {"unknown_version", [](Parts& p) { p.version = 2; }, DeltaStatus::damaged},
    {"unknown_stream_coding", [](Parts& p) { p.coding = 0x7F; }, DeltaStatus::damaged},
    {"stream_coding_0", [](Parts& p) { p.coding = 0; }, DeltaStatus::damaged},
    {"unknown_transform", [](Parts& p) { p.transform = 0x7F; }, DeltaStatus::damaged},
    {"stream_length_past_the_end", [](Parts& p) { p.tamper_delta = [](Bytes& d) { set_length(d, 2, 1000); }; },
     DeltaStatus::damaged},
    {"stream_length_near_2_pow_64",
     [](Parts& p) { p.tamper_delta = [](Bytes& d) { set_length(d, 0, ~std::uint64_t{0} - 3); }; },
     DeltaStatus::damaged},
    {"trailing_byte_after_the_streams", [](Parts& p) { p.tamper_delta = [](Bytes& d) { d.push_back(0); }; },
     DeltaStatus::damaged},
    {"add_reads_past_the_old_bytes",
     [](Parts& p) {
       // The adds 8 and 9 read old[0..17), one byte past the 16 old bytes; the diff run grows to
       // 17 so that only the read past the end is wrong.
       p.control = {2, 8, 9, 3, 0, 0, 0};
       p.diff = {17, 0};
     },
     DeltaStatus::damaged},
    {"seek_before_the_old_start", [](Parts& p) { p.control = {2, 8, 8, 3, 0, 17 /* -9 */, 0}; }, DeltaStatus::damaged},
    {"seek_past_the_old_end", [](Parts& p) { p.control = {2, 8, 0, 3, 8, 18 /* +9 */, 0}; }, DeltaStatus::damaged},
    {"entries_write_past_the_new_size", [](Parts& p) { p.new_id.size = 18; }, DeltaStatus::damaged},
    {"entries_end_before_the_new_size", [](Parts& p) { p.new_id.size = 20; }, DeltaStatus::damaged},
    {"copy_larger_than_the_new_size",
     [](Parts& p) { p.control = {1, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0}; },
     DeltaStatus::damaged},
    {"diff_runs_short",
     [](Parts& p) {
       // 15 zeros cover one byte fewer than the 16 bytes the entries add.
       p.diff = {15, 0};
     },
     DeltaStatus::damaged},
    {"diff_runs_long",
     [](Parts& p) {
       // 17 zeros cover one byte more than the 16 bytes added.
       p.diff = {17, 0};
     },
     DeltaStatus::damaged},
    {"diff_run_of_neither_zeros_nor_bytes",
     [](Parts& p) {
       // The first run gives 0 zeros and 0 bytes, so it covers nothing.
       p.diff = {0, 0, 16, 0};
     },
     DeltaStatus::damaged},
    {"diff_run_after_the_last_used",
     [](Parts& p) {
       // A second run follows after the first has already covered all 16 added bytes.
       p.diff = {16, 0, 1, 0};
     },
     DeltaStatus::damaged},
    {"diff_run_ends_inside_its_bytes",
     [](Parts& p) {
       // 8 zeros, then a run that says 3 bytes are given, but only one byte follows.
       p.diff = {8, 3, 1};
     },
     DeltaStatus::damaged},
    {"diff_run_number_cut_short",
     [](Parts& p) {
       // 0x80 says another byte of the number follows, and the stream ends there.
       p.diff = {16, 0x80};
     },
     DeltaStatus::damaged},
    {"diff_bytes_given",
     [](Parts& p) {
       // Runs of 7 zeros, 1 given byte and 8 zeros cover the 16 added bytes; the given byte is
       // added to old[7].
       p.diff = {7, 1, 1, 8, 0};  // old "7" + 1 = "8"
       p.new_bytes = text("01234568XYZ89abcdef");
       // The new id is recomputed so that the result's hash matches the changed bytes.
       p.new_id = delta::content_id(p.new_bytes);
     },
     DeltaStatus::ok},
    {"extra_stream_short", [](Parts& p) { p.extra = text("XY"); }, DeltaStatus::damaged},
    {"extra_stream_long", [](Parts& p) { p.extra = text("XYZW"); }, DeltaStatus::damaged},
    {"control_block_of_no_entries", [](Parts& p) { p.control = {0, 2, 8, 8, 3, 0, 0, 0}; }, DeltaStatus::damaged},
    {"control_block_over_4096_entries", [](Parts& p) { p.control = {0x81, 0x20, 8, 8, 3, 0, 0, 0}; },
     DeltaStatus::damaged},
    {"control_block_cut_short", [](Parts& p) { p.control = {2, 8, 8, 3, 0, 0}; }, DeltaStatus::damaged},
    {"two_blocks_of_one_entry", [](Parts& p) { p.control = {1, 8, 3, 0, 1, 8, 0, 0}; }, DeltaStatus::ok},
    {"shift_map_of_no_segments",
     [](Parts& p) {
       // With transform 1, a shift map is read before the control blocks; the leading 0 is a map
       // of no segments, which is accepted, and the honest block follows.
       p.transform = 1;
       p.control = {0, 2, 8, 8, 3, 0, 0, 0};
     },
     DeltaStatus::ok},
    {"shift_map_over_65536_segments",
     [](Parts& p) {
       p.transform = 1;
       // 0x81 0x80 0x04 decodes as 1 + 0·128 + 4·16384 = 65537 segments, one over the bound.
       p.control = {0x81, 0x80, 0x04, 2, 8, 8, 3, 0, 0, 0};
     },
     DeltaStatus::damaged},
    {"shift_map_starts_that_do_not_rise",
     [](Parts& p) {
       p.transform = 1;
       // Two segments whose second start does not rise above the first, then the honest block.
       p.control = {2, 5, 2, 0, 4, 2, 8, 8, 3, 0, 0, 0};
     },
     DeltaStatus::damaged},
    {"shift_map_shift_past_32_bits",
     [](Parts& p) {
       p.transform = 1;
       // One segment at 0 whose shift number reaches 0x10·2^28 = 2^32; as zigzag that is +2^31,
       // one past the largest signed 32-bit value.
       p.control = {1, 0, 0x80, 0x80, 0x80, 0x80, 0x10, 2, 8, 8, 3, 0, 0, 0};  // +2^31
     },
     DeltaStatus::damaged},
    {"shift_map_cut_short",
     [](Parts& p) {
       p.transform = 1;
       // A map of three segments, but only one number pair follows.
       p.control = {3, 0, 2};
     },
     DeltaStatus::damaged},
    {"control_ends_inside_a_number", [](Parts& p) { p.control.push_back(0x80); }, DeltaStatus::damaged},
    {"control_number_over_64_bits",
     [](Parts& p) { p.control = {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 8, 3, 0, 0, 0}; },
     DeltaStatus::damaged},
    {"stored_stream_cut_short", [](Parts& p) { p.tamper_stored = [](Bytes(&s)[3]) { s[1].pop_back(); }; },
     DeltaStatus::damaged},
    {"stored_stream_with_bytes_after_its_end",
     [](Parts& p) { p.tamper_stored = [](Bytes(&s)[3]) { s[2].push_back(0); }; }, DeltaStatus::damaged},
    {"stored_stream_not_lzma", [](Parts& p) { p.tamper_stored = [](Bytes(&s)[3]) {
                                                // Three 0xFF bytes replace the control stream, and
                                                // they are not an LZMA stream.
                                                s[0] = {0xFF, 0xFF, 0xFF};
                                              }; },
     DeltaStatus::damaged},
    {"lzma_honest", [](Parts& p) { p.coding = 1; }, DeltaStatus::ok},
    {"lzma_stream_cut_short",
     [](Parts& p) {
       p.coding = 1;
       // The same cut as stored_stream_cut_short, with the coding byte set explicitly.
       p.tamper_stored = [](Bytes(&s)[3]) { s[1].pop_back(); };
     },
     DeltaStatus::damaged},
    {"lzma_stream_with_bytes_after_its_end_mark",
     [](Parts& p) {
       p.coding = 1;
       p.tamper_stored = [](Bytes(&s)[3]) { s[2].push_back(0); };
     },
     DeltaStatus::damaged},
    {"lzma_dictionary_over_the_heap_bound",
     [](Parts& p) {
       p.coding = 1;
       // In the LZMA header the properties byte is followed by a little-endian 32-bit dictionary
       // size, so 0x04 in its top byte makes the dictionary at least 0x04000000 bytes.
       p.tamper_stored = [](Bytes(&s)[3]) { s[0][4] = 0x04; };  // 64 MiB
     },
     DeltaStatus::damaged},
    {"lzma_properties_out_of_range",
     [](Parts& p) {
       p.coding = 1;
       // An LZMA properties byte is pb·45 + lp·9 + lc, which stays at or below 224; 225 lies
       // outside that range.
       p.tamper_stored = [](Bytes(&s)[3]) { s[1][0] = 225; };
     },
     DeltaStatus::damaged},
    {"lzma_stream_shorter_than_its_properties",
     [](Parts& p) {
       p.coding = 1;
       // Three bytes are fewer than the five-byte properties header (properties byte plus
       // dictionary size).
       p.tamper_stored = [](Bytes(&s)[3]) { s[2].resize(3); };
     },
     DeltaStatus::damaged},
    {"result_hash_differs", [](Parts& p) { p.extra = text("XYW"); }, DeltaStatus::wrong_result},
    {"old_size_differs", [](Parts& p) { p.old_id.size = 17; }, DeltaStatus::wrong_old},
    {"old_hash_differs", [](Parts& p) { p.old_id.hash.bytes[0] ^= 1; }, DeltaStatus::wrong_old},
};

class LyingDelta : public testing::TestWithParam<Row> {};

// Each row runs as its own test: build the honest parts, apply the row's lie, assemble, then apply
// to kOld.
TEST_P(LyingDelta, is_refused_with_its_status) {
  Parts parts;
  GetParam().lie(parts);
  Bytes d = assemble(parts);
  CollectingOutput out;
  DeltaStatus status = delta::apply_delta(kOld, d, out);
  // On a mismatch the status text is printed next to the failure.
  EXPECT_EQ(status, GetParam().expected) << delta::delta_status_text(status);
  // Only an accepted delta's output is compared with the expected new bytes.
  if (status == DeltaStatus::ok) {
    EXPECT_TRUE(out.bytes == parts.new_bytes);
  }
}

// Each row's name becomes its test name, so the names must use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, LyingDelta, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// For this test, make_delta's 300000-byte output must reach the output in more than one piece;
// refuse_after 1 lets the first piece through and refuses the second.
TEST(DeltaOutputRefusal, stops_the_apply_as_write_failed) {
  const Bytes big_old(300000, 'a');
  Bytes big_new = big_old;
  big_new[150000] = 'b';
  Bytes d = delta::make_delta(big_old, big_new);
  CollectingOutput out;
  out.refuse_after = 1;
  EXPECT_EQ(delta::apply_delta(big_old, d, out), DeltaStatus::write_failed);
  // Exactly one piece was taken, so the apply stopped at the first refusal.
  EXPECT_EQ(out.pieces, 1u);
}

}  // namespace
