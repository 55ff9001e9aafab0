// Walking and checking whole packs, sound and damaged.

#include "pak/pack_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pak/pack_checks.h"
#include "tests/support/pack_builder.h"

namespace {

using pak_test::Bytes;
using pak_test::bytes_of;
using pak_test::PackBuilder;
using pak_test::put_u32;

// Gathers what walk_pack reports: entries as "path size", problems as "path @offset: text" with
// their kinds in the same order, and walk_pack's own result.
struct Walked {
  std::vector<std::string> entries;  // "path size"
  std::vector<std::string> problems;
  std::vector<pak::WalkDamage> kinds;
  bool sound;
};

Walked walk(const Bytes& pack) {
  Walked walked;
  pak::WalkCallbacks callbacks;
  callbacks.on_entry = [&](const pak::WalkEntry& entry) {
    walked.entries.push_back(std::string(entry.path) + " " + std::to_string(entry.bytes.size()));
  };
  callbacks.on_problem = [&](const pak::WalkProblem& problem) {
    walked.problems.push_back(problem.path + " @" + std::to_string(problem.offset) + ": " + problem.text);
    walked.kinds.push_back(problem.kind);
  };
  walked.sound = pak::walk_pack(pack.data(), pack.size(), callbacks);
  return walked;
}

// Runs check_pack with the same problem format as walk; the summary is copied out only when the
// caller asks for it.
std::vector<std::string> check(const Bytes& pack, pak::PackCheckSummary* summary = nullptr) {
  std::vector<std::string> problems;
  const auto result = pak::check_pack(pack.data(), pack.size(), [&](const pak::WalkProblem& problem) {
    problems.push_back(problem.path + " @" + std::to_string(problem.offset) + ": " + problem.text);
  });
  if (summary) *summary = result;
  return problems;
}

// The entries are given out of order, yet the walk lists them sorted, since it follows each
// table's order and descends into a directory where its record stands. The files hold 2 + 5 + 0 +
// 10 = 17 stored bytes.
TEST(PackWalk, VisitsEntriesDepthFirstInTableOrder) {
  const Bytes pack = PackBuilder::build({{"z.bin", bytes_of("zz")},
                                         {"sub\\beta.bin", bytes_of("BETA!")},
                                         {"sub\\deeper\\c", {}},
                                         {"alpha.bin", bytes_of("0123456789")},
                                         {"empty\\", {}}});
  const Walked walked = walk(pack);
  EXPECT_TRUE(walked.sound);
  EXPECT_EQ(walked.entries,
            (std::vector<std::string>{"alpha.bin 10", "sub\\beta.bin 5", "sub\\deeper\\c 0", "z.bin 2"}));
  EXPECT_TRUE(walked.problems.empty());

  pak::PackCheckSummary summary;
  EXPECT_EQ(check(pack, &summary), std::vector<std::string>{});
  EXPECT_EQ(summary.files, 4u);
  EXPECT_EQ(summary.directories, 4u);  // root, sub, sub\deeper, empty
  EXPECT_EQ(summary.stored_bytes, 17u);
}

TEST(PackWalk, DamageIsReportedAndSkipped) {
  // Root: records at 4 (a\), 40 (b.bin), 76 (end); a\'s block at 112 holds x.bin (its
  // byte at 188); b.bin's bytes at 189, the pack ends at 191.
  const Bytes base = PackBuilder::build({{"a\\x.bin", bytes_of("x")}, {"b.bin", bytes_of("bb")}});
  // The offsets patched below rest on this layout: a count word at 0, records of 36 bytes from
  // offset 4 (a u32 offset, then the name from byte 4 of the record), and a\\'s block at 112.
  ASSERT_EQ(load_u32(base.data() + 4), 112u);
  ASSERT_EQ(base.size(), 191u);
  struct Case {
    const char* what;
    std::size_t at;
    std::uint32_t value;
    std::vector<std::string> entries;
    pak::WalkDamage kind;
    std::string problem;  // start of the one problem line
  } cases[] = {
      {"directory loops to the root",
       4,
       0,
       {"b.bin 2"},
       pak::WalkDamage::loop,
       "a\\ @4: directory block at 0 overlaps"},
      {"file past the end", 40, 999, {"a\\x.bin 1"}, pak::WalkDamage::entry_outside, "b.bin @40: entry bytes [999, "},
      {"nested table too long",
       112,
       9,
       {"b.bin 2"},
       pak::WalkDamage::table_outside,
       "a\\ @4: directory block at 112 does not fit"},
      {"nested block without an end record",
       112,
       0,
       {"b.bin 2"},
       pak::WalkDamage::block_without_end,
       "a\\ @4: directory block at 112 does not fit"},
      {"nested block past the end",
       4,
       188,
       {"b.bin 2"},
       pak::WalkDamage::block_outside,
       "a\\ @4: directory block at 188 does not fit"},
      {"empty name before the end record",
       44,
       0,
       {"a\\x.bin 1"},
       pak::WalkDamage::empty_name,
       " @40: record 1 of 3 has an empty name"},
  };
  for (const auto& c : cases) {
    Bytes pack = base;
    // Each case rewrites one u32 in a fresh copy of the pack. It then expects exactly one problem
    // of the given kind, with the undamaged entries still walked.
    put_u32(pack, c.at, c.value);
    const Walked walked = walk(pack);
    EXPECT_FALSE(walked.sound) << c.what;
    EXPECT_EQ(walked.entries, c.entries) << c.what;
    ASSERT_EQ(walked.problems.size(), 1u) << c.what;
    // Only the start of the line is compared, as the text goes on with detail such as sizes.
    EXPECT_EQ(walked.problems[0].substr(0, c.problem.size()), c.problem) << c.what;
    EXPECT_EQ(walked.kinds, std::vector<pak::WalkDamage>{c.kind}) << c.what;
  }
}

TEST(PackWalk, RecordsComeBeforeTheirCheckAndMayBeSkipped) {
  Bytes pack = PackBuilder::build(
      {{"a\\x.bin", bytes_of("x")}, {"b.bin", bytes_of("bb")}, {"c\\y.bin", bytes_of("y")}, {"empty\\", {}}});
  // b.bin's bytes and c\'s table now lie past the end of the pack.
  put_u32(pack, 40, 9999);
  put_u32(pack, load_u32(pack.data() + 76), 99);
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "b.bin and c\\ skipped" : "every record walked");
    std::vector<std::string> records;  // "path (name) @record"
    pak::WalkCallbacks callbacks;
    // on_record sees each record before it is checked; returning false skips it, so neither its
    // problem nor anything below it is reported.
    callbacks.on_record = [&](const pak::WalkRecord& record) {
      records.push_back(std::string(record.path) + " (" + std::string(record.name) + (record.directory ? "/" : "") +
                        ") @" + std::to_string(record.record - pack.data()));
      return !skip || (record.path != "b.bin" && record.path != "c\\");
    };
    std::vector<std::string> entries, problems;
    callbacks.on_entry = [&](const pak::WalkEntry& entry) { entries.push_back(std::string(entry.path)); };
    callbacks.on_problem = [&](const pak::WalkProblem& problem) { problems.push_back(problem.path); };
    // The walk comes out sound only when the two damaged records are skipped; either way c\\y.bin
    // is never reached.
    EXPECT_EQ(pak::walk_pack(pack.data(), pack.size(), callbacks), skip);
    const std::uint32_t a = load_u32(pack.data() + 4);
    EXPECT_EQ(records, (std::vector<std::string>{"a\\ (a\\/) @4", "a\\x.bin (x.bin) @" + std::to_string(a + 4),
                                                 "b.bin (b.bin) @40", "c\\ (c\\/) @76", "empty\\ (empty\\/) @112"}));
    EXPECT_EQ(entries, std::vector<std::string>{"a\\x.bin"});
    EXPECT_EQ(problems, skip ? std::vector<std::string>{} : (std::vector<std::string>{"b.bin", "c\\"}));
  }
}

TEST(PackWalk, SharedBlocksStopTheWalk) {
  // Forty levels; in each, a\ and c\ point at the same next block, with positive spans
  // because b\ between them points further on (and so is an empty directory). Without a
  // guard that makes 2^40 paths.
  const int levels = 40;
  const std::size_t block_size = 4 + 4 * PAK_RECORD_SIZE;
  Bytes pack((levels + 1) * block_size, 0);
  for (int level = 0; level <= levels; ++level) {
    const std::size_t block = std::size_t(level) * block_size;
    const std::size_t next = block + block_size;
    // The count includes the end record, so a full level holds 4 and the last level holds only its
    // end record.
    put_u32(pack, block, level == levels ? 1 : 4);
    if (level == levels) {
      put_u32(pack, block + 4, std::uint32_t(pack.size()));
      continue;
    }
    for (std::size_t i = 0; i < 3; ++i) {
      const std::size_t record = pak_test::record_at(block, i);
      put_u32(pack, record, std::uint32_t(i == 1 ? next + 1 : next));
      pack[record + 4] = std::uint8_t('a' + i);
      pack[record + 5] = '\\';
    }
    put_u32(pack, pak_test::record_at(block, 3), std::uint32_t(pack.size()));
  }
  const Walked walked = walk(pack);
  EXPECT_FALSE(walked.sound);
  ASSERT_FALSE(walked.problems.empty());
  EXPECT_NE(walked.problems.back().find("shared"), std::string::npos) << walked.problems.back();
  EXPECT_EQ(walked.kinds.back(), pak::WalkDamage::shared_blocks);
}

TEST(PackWalk, RootThatDoesNotFit) {
  // The count 5 needs 4 + 5 × 36 bytes of table, but the pack is 4 bytes long.
  const Walked walked = walk({5, 0, 0, 0});
  EXPECT_FALSE(walked.sound);
  EXPECT_EQ(walked.problems, std::vector<std::string>{" @0: root directory table does not fit in the pack"});
  EXPECT_EQ(walked.kinds, std::vector<pak::WalkDamage>{pak::WalkDamage::root_table});
}

TEST(PackCheck, ReportsOrderFoldingEndRecordsAndStreams) {
  Bytes bad_stream = pak_test::stream_of(9, {0x07, 'a', 'b', 'c', 0xF0, 0xF3});
  // Setting the declared size to 8 makes the decoder report a mismatch, because the items still
  // produce nine bytes.
  store_u32(bad_stream.data() + 6, 8);  // decodes to nine bytes, not eight
  Bytes odd_magic = pak_test::literal_stream(bytes_of("hi"));
  odd_magic[5] = 'X';
  Bytes pack = PackBuilder::build({{"Upper", bytes_of("u")},
                                   {"b", bytes_of("b")},
                                   {"c", bytes_of("c")},
                                   {"d\\e", bytes_of("e")},
                                   {"s", bad_stream},
                                   {"t", odd_magic},
                                   {"x\\y", bytes_of("y")}});
  // Root records: Upper 4, b 40, c 76, d\ 112, s 148, t 184, x\ 220, end 256.
  std::memcpy(pack.data() + 76 + 4, "b", 1);    // c renamed to b: stored twice
  std::memcpy(pack.data() + 184 + 4, "a", 1);   // t renamed to a: out of order
  std::memcpy(pack.data() + 256 + 4, "zz", 2);  // end record with a name
  const std::uint32_t d_block = load_u32(pack.data() + 112);
  // Moves d\\'s end record one byte short of where its stretch should end, which is the start of
  // s's bytes.
  put_u32(pack, d_block + 4 + 36, load_u32(pack.data() + d_block + 4 + 36) - 1);  // d\'s end record
  pak::PackCheckSummary summary;
  const auto problems = check(pack, &summary);
  const std::string s_offset = std::to_string(load_u32(pack.data() + 148));
  const std::string t_offset = std::to_string(load_u32(pack.data() + 184));
  const std::string d_end = std::to_string(d_block + 4 + 36);
  // Each problem line begins with these (the decoder words its own text).
  const std::vector<std::string> expected = {
      " @4: name \"Upper\" is not folded",
      " @76: name \"b\" is stored twice",
      " @184: name \"a\" is out of order",
      " @256: end record has a name",
      std::string("d\\ @") + d_end + ": end record offset " + std::to_string(load_u32(pack.data() + d_block + 4 + 36)) +
          " is not the end of the directory (" + std::to_string(load_u32(pack.data() + 148)) + ")",
      std::string("s @") + s_offset + ": EnCode stream: ",
      std::string("a @") + t_offset +
          ": begins with \"EnCo\" but not \"EnCode\": loaded as a stream, extracted as raw bytes",
  };
  ASSERT_EQ(problems.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(problems[i].substr(0, expected[i].size()), expected[i]) << problems[i];
  EXPECT_EQ(summary.problems, 7u);
  EXPECT_EQ(summary.encoded, 2u);
}

TEST(PackCheck, BackslashInsideANameAndTableOutsideItsStretch) {
  Bytes pack = PackBuilder::build({{"a\\b", bytes_of("b")}, {"c", bytes_of("c")}});
  // The four copied bytes include the terminator, so c's record is renamed "c\\d".
  std::memcpy(pack.data() + 40 + 4, "c\\d", 4);  // file "c\d": never found by a lookup
  // a\'s stretch now ends inside its table.
  put_u32(pack, 40, load_u32(pack.data() + 4) + 20);
  const auto problems = check(pack);
  auto reported = [&](const char* text) {
    for (const auto& problem : problems)
      if (problem.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(reported("past its stretch"));
  EXPECT_TRUE(reported("holds a backslash"));
}

}  // namespace
