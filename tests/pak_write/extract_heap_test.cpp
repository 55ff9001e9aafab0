// Writing a pack's entries as files holds no copy of them: measured by counting every
// allocation of this test program while an import writes 40 MiB of entries, raw and
// EnCode-stored, into a folder without a pack, and while the pak tool's extraction
// path (a target opened on a folder by its path) does the same.

#include <gtest/gtest.h>

#include "pak/archive.h"
#include "tests/support/heap_count.h"
#include "tests/support/pack_builder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

namespace {

using pak_test::Bytes;
using test_support::ScratchDir;

constexpr std::size_t kEntrySize = std::size_t(16) << 20;
// The decoder's window and chunk, the batch's names and the walk's strings: far below
// one entry.
constexpr std::size_t kHeapBound = std::size_t(4) << 20;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t((i * 2654435761u + seed) >> 13);
  return bytes;
}

// A pack of two 16 MiB raw entries and one 8 MiB EnCode-stored one, as a file.
void write_big_pack(const std::filesystem::path& path) {
  const Bytes pack = pak_test::PackBuilder::build({
      {"raw.bin", pattern(kEntrySize, 1)},
      {"sub\\raw.bin", pattern(kEntrySize, 2)},
      {"sub\\coded.bin", test_support::literal_stream(pattern(kEntrySize / 2, 3))},
  });
  test_support::write_bytes(path, pack);
}

struct Case {
  const char* what;
  bool by_folder;  // opened inside a write folder (the installer) or by its path (pak extract)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ExtractHeap : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractHeap, HoldsNoEntryWhileWritingIt) {
  ScratchDir dir;
  write_big_pack(dir.path() / "big.pak");
  PakArchive source((dir / "big").c_str(), 5);
  ASSERT_EQ(source.is_open, 1);
  std::filesystem::create_directories(dir.path() / "out");

  platform::WriteFolder folder;
  PakArchive target;
  if (GetParam().by_folder) {
    ASSERT_EQ(folder.open(dir / "out"), platform::WriteFolder::Status::ok);
    ASSERT_EQ(target.open_in(folder, "", 5, 1), 1);
  } else {
    target.base_path = dir / "out";
    target.direct = 1;
  }
  const std::size_t before = test_support::start_heap_peak();
  EXPECT_EQ(target.import_pack(source), 1);
  const std::size_t peak = test_support::peak_heap_bytes() - before;

  EXPECT_EQ(test_support::read_bytes(dir.path() / "out" / "raw.bin"), pattern(kEntrySize, 1));
  EXPECT_EQ(test_support::read_bytes(dir.path() / "out" / "sub" / "raw.bin"), pattern(kEntrySize, 2));
  EXPECT_EQ(test_support::read_bytes(dir.path() / "out" / "sub" / "coded.bin"), pattern(kEntrySize / 2, 3));
  EXPECT_LT(peak, kHeapBound) << "peak heap " << peak << " bytes";
  RecordProperty("peak_heap_bytes", std::to_string(peak));
}

INSTANTIATE_TEST_SUITE_P(Targets, ExtractHeap, ::testing::Values(Case{"installer", true}, Case{"pak_extract", false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
