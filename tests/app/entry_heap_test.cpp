// A run holds no copy of large game pack entries: neither of those a guarded package's
// deltas change, nor of those a merge pack brings. Measured by counting every
// allocation of this test program while a run changes or brings three 12 MiB entries
// of one pack.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/program.h"
#include "app/run_report.h"
#include "app/update_run.h"
#include "pak/entry_decoding.h"
#include "tests/app/recording_view.h"
#include "tests/app/test_files.h"
#include "tests/support/guarded_release.h"
#include "tests/support/heap_count.h"

namespace {

namespace fs = std::filesystem;
using test_support::Release;

constexpr std::size_t kEntrySize = std::size_t(12) << 20;
constexpr int kEntries = 3;
// The run's own bookkeeping, the delta applier's and decoder's buffers, the exact
// encoder's state (the same for every input size) and the pack's write buffer: far
// below one entry, and below a stream of one entry held in memory.
constexpr std::size_t kHeapBound = std::size_t(4) << 20;

// Text-like bytes: words of a small vocabulary in a pseudo-random order, so that the
// encoder finds matches of many lengths and distances.
std::string text_like(std::size_t size, unsigned seed) {
  static const char* const words[] = {"alpha ", "beta ", "gamma ",  "delta\n", "epsilon ", "zeta ", "eta ",
                                      "theta ", "iota ", "kappa\n", "lambda ", "mu ",      "nu ",   "xi "};
  std::string text;
  text.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  while (text.size() < size) {
    state = state * 1664525u + 1013904223u;
    text += words[(state >> 16) % std::size(words)];
    if ((state >> 8) % 97 == 0) text += std::to_string(state % 100000);
  }
  text.resize(size);
  return text;
}

// The entry with a few stretches rewritten, as a patch changes a large asset.
std::string changed(std::string text, unsigned seed) {
  for (std::size_t at = 1000 + seed; at + 64 < text.size(); at += text.size() / 5)
    text.replace(at, 64, text_like(64, seed + unsigned(at)));
  return text;
}

std::string entry_name(int i) { return "big\\e" + std::to_string(i) + ".bin"; }

class EntryHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir = fs::current_path();
    fs::current_path(scratch.path());
    game_still_running = [] { return false; };
    update_ini.clear();
    game = scratch.path() / "game";
    install_dir = game.string() + "\\";
    view.report = &report;
  }
  void TearDown() override {
    fs::current_path(previous_dir);
    update_ini.clear();
    install_dir.clear();
    pack_path.clear();
  }

  // Runs the update, which must succeed without a message; returns the run's peak heap
  // above what was in use before it.
  std::size_t run_measured() {
    const std::size_t before = test_support::start_heap_peak();
    EXPECT_EQ(run_update(view), RUN_DONE);
    const std::size_t peak = test_support::peak_heap_bytes() - before;
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
    EXPECT_EQ(report.exit_code(), EXIT_DONE);
    return peak;
  }

  // The game's data.pak holds each expected entry with its bytes.
  template <typename Entries>
  void expect_game_pack(const Entries& expected) {
    const std::string pack = read_bytes(game / "data.pak");
    PakArchive archive;
    ASSERT_EQ(archive.open_memory(reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size(), 5), 1);
    for (const auto& [name, bytes] : expected) {
      SCOPED_TRACE(name);
      EntrySlot* slot = archive.load_entry(name.c_str());
      ASSERT_NE(slot, nullptr);
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(slot->data), std::size_t(slot->size)) == bytes);
      archive.release_entry(slot);
    }
  }

  ScratchDir scratch;
  fs::path previous_dir;
  fs::path game;
  RecordingView view;
  PackageStandIn package;
  RunReport report;
};

TEST_F(EntryHeapTest, DeltasOfLargePackEntriesHoldNoCopyOfThem) {
  Release old_release, new_release;
  for (int i = 0; i < kEntries; ++i) {
    old_release.packs["data"][entry_name(i)] = text_like(kEntrySize, unsigned(i));
    new_release.packs["data"][entry_name(i)] = changed(old_release.packs["data"][entry_name(i)], unsigned(i));
  }
  old_release.packs["data"]["small.txt"] = "unchanged";
  new_release.packs["data"]["small.txt"] = "unchanged";

  // The old pack stores its entries as EnCode streams of literals: as the installer
  // must decode them, without the cost of encoding them here.
  {
    std::vector<pak_test::Entry> entries;
    for (const auto& [name, bytes] : old_release.packs["data"])
      entries.push_back({name, test_support::literal_stream(test_support::bytes_of(bytes))});
    fs::create_directories(game);
    test_support::write_bytes(game / "data.pak", pak_test::PackBuilder::build(entries));
  }
  const fs::path dir = scratch.path() / "package";
  test_support::write_guarded_package(dir, old_release, new_release, {});
  for (const auto& item : fs::directory_iterator(dir))
    package.add(item.path().filename().string(), read_bytes(item.path()));
  const std::string ini = read_bytes(dir / "UPDATA.INI");
  update_ini.parse(ini.data(), std::int32_t(ini.size()));
  const auto expected = new_release.packs["data"];
  old_release = {};
  new_release = {};

  const std::size_t peak = run_measured();
  expect_game_pack(expected);
  EXPECT_EQ(test_support::names_below(game), (std::set<std::string>{"data.pak"})) << "scratch files are left";
  EXPECT_LT(peak, kHeapBound) << "peak heap " << peak << " bytes, entries of " << kEntrySize << " bytes";
  RecordProperty("peak_heap_bytes", std::to_string(peak));
  std::printf("peak heap %zu bytes for %d entries of %zu bytes\n", peak, kEntries, kEntrySize);
}

TEST_F(EntryHeapTest, AMergePackOfLargeEntriesIsNotCopiedForTheRebuild) {
  // The merge pack replaces one entry of the game's pack and adds the others, each
  // stored as an EnCode stream of literals (as the new pack stores it too).
  test_support::FileMap expected;
  std::vector<pak_test::Entry> merged;
  for (int i = 0; i < kEntries; ++i) {
    std::string bytes(kEntrySize, '\0');
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = char((at * 31 + std::size_t(i) * 7) >> 3);
    merged.push_back({entry_name(i), test_support::literal_stream(test_support::bytes_of(bytes))});
    expected[entry_name(i)] = std::move(bytes);
  }
  expected["small.txt"] = "unchanged";
  fs::create_directories(game);
  test_support::write_bytes(
      game / "data.pak", pak_test::PackBuilder::build({{entry_name(0), test_support::bytes_of(std::string("old"))},
                                                       {"small.txt", test_support::bytes_of(expected["small.txt"])}}));
  package.add("data.pak", [&] {
    const auto pack = pak_test::PackBuilder::build(merged);
    return std::string(pack.begin(), pack.end());
  }());
  merged.clear();
  merged.shrink_to_fit();
  const std::string ini = "[inst]\r\n[pack0]\r\nname=data\r\n";
  update_ini.parse(ini.data(), std::int32_t(ini.size()));

  const std::size_t peak = run_measured();
  expect_game_pack(expected);
  EXPECT_LT(peak, kHeapBound) << "peak heap " << peak << " bytes, entries of " << kEntrySize << " bytes";
  RecordProperty("peak_heap_bytes", std::to_string(peak));
  std::printf("peak heap %zu bytes for a merge of %d entries of %zu bytes\n", peak, kEntries, kEntrySize);
}

}  // namespace
