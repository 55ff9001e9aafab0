// The difference of two packs: which entries are new, changed, removed, decided by
// decoded bytes, and what is left out of the removals.

#include "patch/pack_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/pack_builder.h"

namespace {

using pak_test::Bytes;
using pak_test::bytes_of;
using pak_test::literal_stream;
using pak_test::PackBuilder;

// A stream of runs of 'a' (long runs of 69,649 bytes each) ending in one literal.
Bytes runs_then_literal(int runs, char last) {
  // Two parallel lists: the item bytes, and whether each item is a literal (one byte) or a long
  // run (five bytes).
  std::vector<Bytes> items;
  std::vector<bool> literal;
  for (int i = 0; i < runs; ++i) {
    items.push_back({0xFF, 0xFF, 'a', 0xFF, 0xFF});
    literal.push_back(false);
  }
  items.push_back({std::uint8_t(last)});
  literal.push_back(true);
  Bytes groups;
  // Items are packed in groups of up to eight, each group behind a flag byte whose bit j - i marks
  // item j as a literal. For runs = 1 the two items give a flag of 0x02; for runs = 300 the last
  // group holds items 296 to 300, and the final literal sets bit 4, giving 0x10.
  for (std::size_t i = 0; i < items.size(); i += 8) {
    std::uint8_t flags = 0;
    for (std::size_t j = i; j < items.size() && j < i + 8; ++j)
      if (literal[j]) flags |= std::uint8_t(1u << (j - i));
    groups.push_back(flags);
    for (std::size_t j = i; j < items.size() && j < i + 8; ++j)
      groups.insert(groups.end(), items[j].begin(), items[j].end());
  }
  // The declared decoded size counts every run plus the closing literal; for runs = 1 that is
  // 69,650, matching the 69,649 'a's and 'z' of the literal stream it is compared with.
  return pak_test::stream_of(std::uint32_t(runs) * 69649u + 1, groups);
}

// True when no problem was found in the new pack.
bool new_pack_sound(const patch::PackDifference& difference) {
  // Only problems flagged in_new count here; damage in the old pack leaves the new one sound.
  return std::none_of(difference.problems.begin(), difference.problems.end(),
                      [](const patch::DiffProblem& p) { return p.in_new; });
}

// Flattens a PackDifference into plain string lists, so whole results compare with a single
// EXPECT_EQ.
struct Outcome {
  std::vector<std::string> changed;  // "+path" added, "*path" changed
  std::vector<std::string> added_directories;
  std::vector<std::string> removed;
  bool new_sound = true;
};

// Builds both packs from entry lists, diffs them and marks each changed path "+" when it is new
// and "*" when it existed before.
Outcome diff(const std::vector<pak_test::Entry>& old_entries, const std::vector<pak_test::Entry>& new_entries) {
  const Bytes old_pack = PackBuilder::build(old_entries);
  const Bytes new_pack = PackBuilder::build(new_entries);
  const patch::PackDifference difference = patch::diff_packs(old_pack, new_pack);
  Outcome outcome;
  for (const auto& entry : difference.changed) outcome.changed.push_back((entry.added ? "+" : "*") + entry.path);
  outcome.added_directories = difference.added_directories;
  outcome.removed = difference.removed;
  outcome.new_sound = new_pack_sound(difference);
  return outcome;
}

using Paths = std::vector<std::string>;

// Whether an entry is stored raw or as an EnCode stream does not matter; only its decoded bytes
// decide whether it changed.
TEST(PackDiff, EntriesAreComparedByDecodedBytes) {
  const Bytes text = bytes_of("the same decoded bytes");
  struct Case {
    const char* name;
    Bytes old_bytes, new_bytes;
    bool changed;
  } cases[] = {
      {"equal raw", text, text, false},
      {"raw to EnCode, same bytes", text, literal_stream(text), false},
      {"EnCode to raw, same bytes", literal_stream(text), text, false},
      {"two streams of the same bytes", runs_then_literal(1, 'z'), literal_stream([] {
         Bytes b(69649, 'a');
         b.push_back('z');
         return b;
       }()),
       false},
      {"raw, other bytes", text, bytes_of("other bytes"), true},
      {"raw, one byte more", text, bytes_of("the same decoded bytes!"), true},
      {"EnCode, other decoded size", literal_stream(text), literal_stream(bytes_of("x")), true},
      {"EnCode to raw, other bytes", literal_stream(text), bytes_of("the same decoded byteZ"), true},
      {"empty to empty stream", Bytes{}, literal_stream(Bytes{}), false},
      {"old stream broken", pak_test::stream_of(5, {0x00, 0x00}), bytes_of("abcde"), true},
  };
  // Each case is a one-file pack holding f.bin on both sides, so the path is never removed and at
  // most f.bin is changed.
  for (const Case& c : cases) {
    const Outcome outcome = diff({{"f.bin", c.old_bytes}}, {{"f.bin", c.new_bytes}});
    EXPECT_EQ(outcome.changed, c.changed ? Paths{"*f.bin"} : Paths{}) << c.name;
    EXPECT_TRUE(outcome.removed.empty()) << c.name;
  }
}

TEST(PackDiff, HugeEntriesAreComparedWindowByWindow) {
  // Over 20 MiB decoded each: more than one comparison window; only the last byte differs.
  const Bytes a = runs_then_literal(300, 'x');
  const Bytes b = runs_then_literal(300, 'y');
  // The two streams match except in their final decoded byte, so only a comparison that reaches
  // the last window can tell them apart.
  EXPECT_TRUE(patch::same_decoded_bytes(a, a));
  EXPECT_FALSE(patch::same_decoded_bytes(a, b));
}

// "flip" is a file in the old pack and a directory in the new one, so it is removed as a file and
// added as a directory with its new entry. "keep.txt" and "dir\\sub\\" are identical and do not
// appear.
TEST(PackDiff, AddedRemovedAndMovedEntries) {
  const Bytes x = bytes_of("x");
  const Outcome outcome =
      diff({{"keep.txt", x},
            {"gone.txt", x},
            {"old\\a.txt", x},
            {"old\\deep\\b.txt", x},
            {"flip", x},
            {"dir\\sub\\", {}},
            {"\xB3\x5C.txt", x}},
           {{"keep.txt", x}, {"new\\n.txt", x}, {"flip\\inside.txt", x}, {"dir\\sub\\", {}}, {"dir\\fresh\\", {}}});
  EXPECT_EQ(outcome.changed, (Paths{"+flip\\inside.txt", "+new\\n.txt"}));
  // Parents implied by new file paths (flip\\, new\\) are added as directories alongside the
  // explicit dir\\fresh\\.
  EXPECT_EQ(outcome.added_directories, (Paths{"dir\\fresh\\", "flip\\", "new\\"}));
  // A removed directory stands for all below it; the Big5 name whose trail byte is a
  // backslash is a file, not a directory.
  EXPECT_EQ(outcome.removed, (Paths{"flip", "gone.txt", "old\\", "\xB3\x5C.txt"}));
  EXPECT_TRUE(outcome.new_sound);
}

// Diffing a pack with itself must come out the same; of the three entries, only the two files are
// compared, not the directory e\\.
TEST(PackDiff, EqualPacksAreTheSame) {
  const std::vector<pak_test::Entry> entries = {
      {"a\\b\\c.txt", bytes_of("c")}, {"e\\", {}}, {"z", literal_stream(bytes_of("z"))}};
  const Bytes pack = PackBuilder::build(entries);
  const patch::PackDifference difference = patch::diff_packs(pack, pack);
  EXPECT_TRUE(difference.same());
  EXPECT_EQ(difference.entries_compared, 2u);
}

// The new f.bin cannot be decoded, so its problem is flagged in_new.
TEST(PackDiff, ABrokenStreamInTheNewPackIsAProblem) {
  const Outcome outcome = diff({{"f.bin", bytes_of("abcde")}}, {{"f.bin", pak_test::stream_of(5, {0x00, 0x00})}});
  EXPECT_FALSE(outcome.new_sound);
}

// Cutting 3 bytes leaves b.txt's bytes running past the end. As the old pack it yields problems,
// but none in the new pack, and b.txt is not listed as removed. As the new pack the same damage
// counts as in_new.
TEST(PackDiff, DamageIsReportedAndNeverReadPast) {
  Bytes damaged = PackBuilder::build({{"a.txt", bytes_of("aaaa")}, {"b.txt", bytes_of("b")}});
  damaged.resize(damaged.size() - 3);  // the last entry runs past the end
  const Bytes sound = PackBuilder::build({{"a.txt", bytes_of("aaaa")}});
  const patch::PackDifference as_old = patch::diff_packs(damaged, sound);
  EXPECT_TRUE(new_pack_sound(as_old));
  EXPECT_FALSE(as_old.problems.empty());
  EXPECT_TRUE(as_old.removed.empty());  // nothing of a damaged record is removed
  EXPECT_FALSE(new_pack_sound(patch::diff_packs(sound, damaged)));
}

}  // namespace
