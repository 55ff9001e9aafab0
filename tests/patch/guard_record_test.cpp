/*
 * Checks that content ids hash the same whether fed in pieces or whole, that a guard record reads
 * back field for field after writing, and that the reader refuses truncated, damaged or overlong
 * input. It also checks that a delta entry's name is built from both content hashes, split into
 * levels short enough for a pack record name.
 */
#include "patch/guard_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/content_hash.h"

namespace {

// Views the string's own storage without copying, so the span is valid only while the string
// lives.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Three items: a changed file with two distinct old contents, an added pack entry that may be
// absent and ships encoded, and a removed file with no new content.
patch::GuardRecord sample() {
  patch::GuardRecord record;
  record.from_label = "1.0";
  record.to_label = "1.1";
  patch::GuardItem changed;
  changed.path = "bin\\game.exe";
  changed.old_contents = {delta::content_id(bytes_of("old")), delta::content_id(bytes_of("older"))};
  changed.new_content = delta::content_id(bytes_of("new"));
  patch::GuardItem added;
  added.pack = "data";
  added.path = "maps\\town.map";
  added.old_may_be_absent = true;
  added.new_content = delta::content_id(bytes_of("map"));
  added.new_encoded = true;
  patch::GuardItem removed;
  removed.path = "readme.txt";
  removed.old_contents = {delta::content_id(bytes_of("readme"))};
  record.items = {changed, added, removed};
  return record;
}

bool same(const patch::GuardItem& a, const patch::GuardItem& b) {
  return a.pack == b.pack && a.path == b.path && a.old_contents == b.old_contents &&
         a.old_may_be_absent == b.old_may_be_absent && a.new_content == b.new_content && a.check_only == b.check_only &&
         a.new_encoded == b.new_encoded;
}

TEST(ContentHashTest, PiecesHashAsTheWhole) {
  std::string text(100000, 'x');
  // Fills the text with a non-repeating byte pattern, so each piece differs and a wrong piece
  // order would change the hash.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 13);
  delta::ContentHasher hasher;
  // 4093 does not divide 100000, so 24 full pieces are followed by a short last piece of 1768
  // bytes.
  for (std::size_t at = 0; at < text.size(); at += 4093) hasher.update(bytes_of(text.substr(at, 4093)));
  EXPECT_EQ(hasher.finish(), delta::content_id(bytes_of(text)));
  EXPECT_NE(delta::content_id(bytes_of("a")), delta::content_id(bytes_of("b")));
  // 32 hex digits mean a 16-byte hash.
  EXPECT_EQ(delta::content_id(bytes_of("abc")).hash.hex().size(), 32u);
}

TEST(GuardRecordTest, ReadsBackWhatItWrites) {
  auto record = sample();
  auto bytes = patch::write_guard_record(record);
  patch::GuardRecord back;
  std::string error;
  ASSERT_TRUE(patch::read_guard_record(bytes, back, error)) << error;
  EXPECT_EQ(back.from_label, "1.0");
  EXPECT_EQ(back.to_label, "1.1");
  ASSERT_EQ(back.items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(same(back.items[i], record.items[i])) << i;
}

TEST(GuardRecordTest, RefusesEveryCutAndDamage) {
  auto bytes = patch::write_guard_record(sample());
  patch::GuardRecord back;
  std::string error;
  // Every proper prefix, from empty up to one byte short, must fail.
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(patch::read_guard_record(std::span(bytes).first(size), back, error)) << size;
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  // Offsets: magic 0-3, version 4, labels 5-14 ("1.0" and "1.1" with their lengths),
  // count 15-18, first item's flags at 19.
  const Case cases[] = {
      {"magic", 0, 'X'}, {"version", 4, 2}, {"unknown flag", 19, 2 | 64}, {"entry flag without a pack", 19, 2 | 1}};
  for (const Case& c : cases) {
    auto damaged = bytes;
    damaged[c.at] = c.value;
    EXPECT_FALSE(patch::read_guard_record(damaged, back, error)) << c.what;
  }
  // One extra trailing byte must also fail, so the reader accepts only the exact length.
  auto longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(patch::read_guard_record(longer, back, error));
}

TEST(GuardRecordTest, DeltaEntryNamesBothContents) {
  auto a = delta::content_id(bytes_of("a")), b = delta::content_id(bytes_of("b"));
  const std::string name = patch::delta_entry_name(a, b);
  EXPECT_EQ(name, "delta\\" + a.hash.hex().substr(0, 16) + "\\" + a.hash.hex().substr(16) + "\\" +
                      b.hash.hex().substr(0, 16) + "\\" + b.hash.hex().substr(16));
  // Every level fits a pack record name.
  for (std::size_t start = 0, end; start <= name.size(); start = end + 1) {
    end = name.find('\\', start);
    if (end == std::string::npos) end = name.size();
    EXPECT_LE(end - start, 31u);
  }
}

}  // namespace
