// Guarded update packages made in process from generated pairs (and triples) of
// installs: the guard record in PATCH.pak names exactly what differs, with the old and
// new contents as the installs hold them; every delta turns its old content into the
// new one; whatever has no delta from some old content ships whole; and the package
// without the guard holds the same UPDATA.INI and the same whole files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delta/content_hash.h"
#include "delta/delta.h"
#include "encode/byte_sink.h"
#include "encode/encoder.h"
#include "pak/directory_view.h"
#include "pak/entry_decoding.h"
#include "pak/pack_walk.h"
#include "pak/pack_writer.h"
#include "patch/guard_record.h"
#include "patch/update_package.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/text.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// How a pack entry is stored.
enum class Store { raw, exact, fast };

struct Entry {
  Bytes bytes;  // decoded
  Store store = Store::exact;
};

// An install: loose files and game packs, by UTF-8 path ('/' between levels; entry
// paths with backslashes, lower case as packs store them).
struct Install {
  std::map<std::string, Bytes> files;
  std::map<std::string, std::map<std::string, Entry>> packs;  // pack base name, entry path
};

const char* const kNames[] = {"data", "maps", "許功", "蓋", "ui", "a.b", "sound"};

Bytes random_bytes(std::mt19937& rng, std::size_t size, bool text) {
  Bytes bytes(size);
  for (auto& b : bytes) b = text ? std::uint8_t("abcde fgh\n"[rng() % 10]) : std::uint8_t(rng());
  return bytes;
}

// The content changed as releases change files: bytes overwritten, a block inserted,
// a block moved, the end cut or grown.
Bytes edited(std::mt19937& rng, Bytes bytes) {
  const bool text = !bytes.empty() && bytes[0] >= 'a' && bytes[0] <= 'h';
  switch (rng() % 5) {
    case 0:
      for (int n = 0; n < 8 && !bytes.empty(); ++n) bytes[rng() % bytes.size()] ^= std::uint8_t(1 + rng() % 255);
      break;
    case 1: {
      const Bytes block = random_bytes(rng, 1 + rng() % 500, text);
      bytes.insert(bytes.begin() + std::ptrdiff_t(bytes.empty() ? 0 : rng() % bytes.size()), block.begin(),
                   block.end());
      break;
    }
    case 2:
      if (bytes.size() > 100) {
        const std::size_t from = rng() % (bytes.size() / 2), length = 1 + rng() % (bytes.size() / 4);
        const Bytes block(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + length));
        bytes.erase(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(from + length));
        bytes.insert(bytes.end() - std::ptrdiff_t(rng() % (bytes.size() / 2)), block.begin(), block.end());
      } else {
        bytes.push_back(1);
      }
      break;
    case 3:
      bytes.resize(bytes.size() / 2);
      break;
    default: {
      const Bytes tail = random_bytes(rng, 1 + rng() % 3000, text);
      bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
  }
  return bytes;
}

Bytes fresh_content(std::mt19937& rng) {
  const std::size_t sizes[] = {0, 7, 600, 5000, 20000};
  return random_bytes(rng, sizes[rng() % 5], rng() % 3 == 0);
}

std::string fresh_name(std::mt19937& rng, bool entry) {
  std::string path;
  for (unsigned levels = rng() % 3; levels > 0; --levels) path += kNames[rng() % 7] + std::string(entry ? "\\" : "/");
  return path + kNames[rng() % 7] + std::to_string(rng() % 1000) + ".bin";
}

Install generate(std::mt19937& rng) {
  Install install;
  for (int n = 0; n < 14; ++n) install.files[fresh_name(rng, false)] = fresh_content(rng);
  for (const char* pack : {"data", "許功"})
    for (int n = 0; n < 10; ++n)
      install.packs[pack][fresh_name(rng, true)] = {fresh_content(rng), rng() % 3 == 0 ? Store::raw : Store::exact};
  return install;
}

// The next release of base: files and entries edited, added and removed, a file moved
// into a pack and an entry out of one, a changed entry stored otherwise than the exact
// encoder stores it.
Install next_release(std::mt19937& rng, const Install& base) {
  Install next = base;
  for (auto it = next.files.begin(); it != next.files.end();) {
    const unsigned what = rng() % 6;
    if (what == 0) {
      it = next.files.erase(it);
      continue;
    }
    if (what <= 2) it->second = edited(rng, it->second);
    ++it;
  }
  for (auto& [pack, entries] : next.packs)
    for (auto it = entries.begin(); it != entries.end();) {
      const unsigned what = rng() % 6;
      if (what == 0) {
        it = entries.erase(it);
        continue;
      }
      if (what <= 2) it->second.bytes = edited(rng, it->second.bytes);
      if (what == 2 && it->second.store == Store::exact) it->second.store = Store::fast;
      ++it;
    }
  next.files[fresh_name(rng, false)] = fresh_content(rng);
  next.packs["data"][fresh_name(rng, true)] = {fresh_content(rng), Store::exact};
  if (!next.files.empty()) {  // into a pack
    const auto moved = std::next(next.files.begin(), std::ptrdiff_t(rng() % next.files.size()));
    next.packs["data"]["moved\\in" + std::to_string(rng() % 100) + ".bin"] = {moved->second, Store::exact};
    next.files.erase(moved);
  }
  auto& entries = next.packs["許功"];
  if (!entries.empty()) {  // out of a pack
    const auto moved = std::next(entries.begin(), std::ptrdiff_t(rng() % entries.size()));
    next.files["moved/out" + std::to_string(rng() % 100) + ".bin"] = moved->second.bytes;
    entries.erase(moved);
  }
  return next;
}

std::string system_of(const std::string& utf8) {
  std::string system = *platform::utf8_to_cp950(utf8);
  std::replace(system.begin(), system.end(), '/', '\\');
  return system;
}

Bytes stream_of(const Bytes& bytes, EncodeLevel level) {
  MemorySink sink;
  encode_stream(sink, bytes.data(), std::int32_t(bytes.size()), level);
  return sink.take();
}

void write_install(const Install& install, const fs::path& root) {
  fs::create_directories(root);
  for (const auto& [path, bytes] : install.files) {
    const fs::path file = root / fs::path(std::u8string(path.begin(), path.end()));
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << file;
  }
  for (const auto& [pack, entries] : install.packs) {
    pak::PackWriter writer;
    for (const auto& [path, entry] : entries) {
      const std::string name = system_of(path);
      if (entry.store == Store::raw)
        writer.add(name, entry.bytes, false);
      else
        writer.add(name, stream_of(entry.bytes, entry.store == Store::exact ? EncodeLevel::exact : EncodeLevel::fast),
                   false);
    }
    std::string error;
    ASSERT_TRUE(writer.write(*platform::file_name_to_cp950(root) + "\\" + system_of(pack), nullptr, error)) << error;
  }
}

// A pack file's file entries: stored bytes by path.
std::map<std::string, Bytes> read_pack(const fs::path& file) {
  std::map<std::string, Bytes> entries;
  std::ifstream in(file, std::ios::binary);
  if (!in) return entries;
  const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
  pak::WalkCallbacks walk;
  walk.on_entry = [&](const pak::WalkEntry& entry) {
    entries[std::string(entry.path)] = Bytes(entry.bytes.begin(), entry.bytes.end());
  };
  walk.on_problem = [&](const pak::WalkProblem& problem) { ADD_FAILURE() << file << ": " << problem.text; };
  pak::walk_pack(bytes.data(), bytes.size(), walk);
  return entries;
}

// A file of the package named in system bytes.
fs::path package_file(const fs::path& package, const std::string& system) {
  const std::string utf8 = *platform::cp950_to_utf8(system);
  return package / fs::path(std::u8string(utf8.begin(), utf8.end()));
}

Bytes decoded(const Bytes& stored) {
  const pak::ByteView view(stored.data(), stored.size());
  return pak::looks_encoded(view) ? *pak::decode_entry(view) : stored;
}

class Collector final : public delta::DeltaOutput {
 public:
  bool write(std::span<const std::uint8_t> bytes) override {
    got.insert(got.end(), bytes.begin(), bytes.end());
    return true;
  }
  Bytes got;
};

// One item as the installs say it must be guarded.
struct Expected {
  std::vector<std::optional<Bytes>> olds;  // per old release
  std::optional<Bytes> fresh;
  bool new_encoded = false;
  bool inexact = false;  // NEW's stream is not the exact encoder's
};

struct Case {
  const char* name;
  unsigned seed;
  int releases;  // old releases
  patch::Guard guard;
};

class GuardedPackage : public ::testing::TestWithParam<Case> {};

TEST_P(GuardedPackage, RecordsWhatDiffersAndEveryDeltaGivesTheNewContent) {
  const Case& c = GetParam();
  // As the pak tool does: system paths are code page 950 whatever the ANSI code page.
  platform::set_path_code_page(platform::PathCodePage::cp950);
  std::size_t deltas_seen = 0;
  for (unsigned seed = c.seed; seed < c.seed + 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<Install> olds{generate(rng)};
    if (c.releases > 1) olds.push_back(next_release(rng, olds[0]));
    const Install fresh = next_release(rng, olds.back());
    test_support::ScratchDir dir;
    patch::PackageRequest request;
    for (std::size_t i = 0; i < olds.size(); ++i) {
      const fs::path root = dir.path() / ("old" + std::to_string(i));
      write_install(olds[i], root);
      (i == 0 ? request.old_dir : request.more_old_dirs.emplace_back()) = root;
    }
    write_install(fresh, dir.path() / "new");
    request.new_dir = dir.path() / "new";
    request.guard = c.guard;
    request.from_label = system_of("舊版 1.0");
    request.to_label = "1.1";
    request.threads = 3;
    request.package_dir = dir.path() / "guarded";
    patch::PackageSummary summary;
    std::string error;
    ASSERT_TRUE(patch::make_update_package(request, nullptr, summary, error)) << error;
    patch::PackageRequest plain = request;
    plain.guard = patch::Guard::none;
    plain.package_dir = dir.path() / "plain";
    patch::PackageSummary plain_summary;
    ASSERT_TRUE(patch::make_update_package(plain, nullptr, plain_summary, error)) << error;

    // What the installs say, item by item: (pack, path) with pack empty for a file.
    std::map<std::pair<std::string, std::string>, Expected> expected;
    for (std::size_t i = 0; i < olds.size(); ++i) {
      for (const auto& [path, bytes] : olds[i].files) {
        auto& item = expected[{"", system_of(path)}];
        item.olds.resize(olds.size());
        item.olds[i] = bytes;
      }
      for (const auto& [pack, entries] : olds[i].packs)
        for (const auto& [path, entry] : entries) {
          auto& item = expected[{system_of(pack), system_of(path)}];
          item.olds.resize(olds.size());
          item.olds[i] = entry.bytes;
        }
    }
    for (const auto& [path, bytes] : fresh.files) {
      auto& item = expected[{"", system_of(path)}];
      item.olds.resize(olds.size());
      item.fresh = bytes;
    }
    for (const auto& [pack, entries] : fresh.packs)
      for (const auto& [path, entry] : entries) {
        auto& item = expected[{system_of(pack), system_of(path)}];
        item.olds.resize(olds.size());
        item.fresh = entry.bytes;
        item.new_encoded = entry.store != Store::raw;
        item.inexact = entry.store == Store::fast &&
                       stream_of(entry.bytes, EncodeLevel::fast) != stream_of(entry.bytes, EncodeLevel::exact);
      }

    const auto patch_pack = read_pack(dir.path() / "guarded" / "PATCH.pak");
    ASSERT_TRUE(patch_pack.contains("guard"));
    patch::GuardRecord record;
    ASSERT_TRUE(patch::read_guard_record(patch_pack.at("guard"), record, error)) << error;
    EXPECT_EQ(record.from_label, system_of("舊版 1.0"));
    EXPECT_EQ(record.to_label, "1.1");

    const auto payload = read_pack(dir.path() / "guarded" / "DLL.pak");
    const auto plain_payload = read_pack(dir.path() / "plain" / "DLL.pak");
    std::set<std::pair<std::string, std::string>> recorded;
    std::set<std::string> delta_names{"guard"};
    for (const patch::GuardItem& item : record.items) {
      const std::pair key{item.pack, item.path};
      SCOPED_TRACE(item.pack + ":" + item.path);
      ASSERT_TRUE(expected.contains(key));
      EXPECT_TRUE(recorded.insert(key).second) << "recorded twice";
      const Expected& want = expected.at(key);
      // The old contents: each distinct one of the releases that have the item, but
      // the new one (such a release needs nothing); an unchanged item's is the new one.
      const std::optional<delta::ContentId> new_id =
          want.fresh ? std::optional(delta::content_id(*want.fresh)) : std::nullopt;
      std::vector<delta::ContentId> olds_wanted;
      bool absent = false, unchanged = want.fresh.has_value();
      for (const auto& old : want.olds) {
        absent = absent || !old;
        unchanged = unchanged && old == want.fresh;
        if (!old) continue;
        const delta::ContentId id = delta::content_id(*old);
        if (id != new_id && std::find(olds_wanted.begin(), olds_wanted.end(), id) == olds_wanted.end())
          olds_wanted.push_back(id);
      }
      if (unchanged) olds_wanted = {*new_id};
      EXPECT_EQ(item.old_contents, olds_wanted);
      EXPECT_EQ(item.old_may_be_absent, absent);
      EXPECT_EQ(item.check_only, unchanged);
      EXPECT_EQ(item.new_content, new_id);
      if (!want.fresh) continue;
      EXPECT_EQ(item.new_encoded, want.new_encoded);
      if (unchanged) continue;

      // Every delta from an old content gives the new one; without one from each
      // (or with a release that lacks the item) the whole is in the package.
      bool every_old_has_delta = !absent && !want.inexact;
      std::set<std::string> item_deltas;  // this item's, each once
      std::uint64_t delta_bytes = 0;
      for (const auto& old : want.olds) {
        if (!old || delta::content_id(*old) == *new_id) continue;
        const std::string name = patch::delta_entry_name(delta::content_id(*old), *new_id);
        if (!patch_pack.contains(name)) {
          every_old_has_delta = false;
          continue;
        }
        EXPECT_FALSE(want.inexact) << "a delta for an entry whose stream the installer cannot rebuild";
        delta_names.insert(name);
        if (item_deltas.insert(name).second) delta_bytes += patch_pack.at(name).size();
        Collector out;
        ASSERT_EQ(delta::apply_delta(*old, patch_pack.at(name), out), delta::DeltaStatus::ok);
        EXPECT_EQ(out.got, *want.fresh);
        ++deltas_seen;
      }
      // Deltas ship only when together they are smaller than the whole they replace.
      if (every_old_has_delta) {
        const std::uint64_t whole = item.pack.empty() || want.new_encoded
                                        ? stream_of(*want.fresh, EncodeLevel::exact).size()
                                        : want.fresh->size();
        EXPECT_LT(delta_bytes, whole) << "deltas no smaller than the whole";
      }
      if (item.pack.empty()) {
        EXPECT_EQ(payload.contains(item.path), !every_old_has_delta);
        // The plain package holds it whole, stored as the guarded one does.
        ASSERT_TRUE(plain_payload.contains(item.path));
        if (payload.contains(item.path)) {
          EXPECT_EQ(decoded(payload.at(item.path)), *want.fresh);
          EXPECT_EQ(plain_payload.at(item.path), payload.at(item.path));
        }
      } else {
        const auto merge = read_pack(package_file(dir.path() / "guarded", item.pack + ".pak"));
        const auto plain_merge = read_pack(package_file(dir.path() / "plain", item.pack + ".pak"));
        EXPECT_EQ(merge.contains(item.path), !every_old_has_delta);
        ASSERT_TRUE(plain_merge.contains(item.path));
        if (merge.contains(item.path)) {
          EXPECT_EQ(merge.at(item.path), plain_merge.at(item.path));
        }
      }
    }
    // Nothing unrecorded differs; nothing unchanged is recorded unless asked for.
    for (const auto& [key, want] : expected) {
      bool unchanged = want.fresh.has_value();
      for (const auto& old : want.olds) unchanged = unchanged && old == want.fresh;
      EXPECT_EQ(recorded.contains(key), !unchanged || c.guard == patch::Guard::all) << key.first << ":" << key.second;
    }
    // PATCH.pak holds the record and the deltas, nothing more; the rest of the package
    // is the plain one's but for what ships as deltas.
    std::set<std::string> patch_names;
    for (const auto& [name, bytes] : patch_pack) patch_names.insert(name);
    EXPECT_EQ(patch_names, delta_names);
    EXPECT_FALSE(fs::exists(dir.path() / "plain" / "PATCH.pak"));
    EXPECT_FALSE(fs::exists(dir.path() / "guarded" / "PATCH.tmp"));
    std::ifstream guarded_ini(dir.path() / "guarded" / "UPDATA.INI"), plain_ini(dir.path() / "plain" / "UPDATA.INI");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(guarded_ini), {}),
              std::string(std::istreambuf_iterator<char>(plain_ini), {}));
    EXPECT_EQ(summary.guard_items, record.items.size());
  }
  // Incompressible contents with small edits: some deltas are always smaller.
  EXPECT_GT(deltas_seen, 0u);
}

INSTANTIATE_TEST_SUITE_P(Releases, GuardedPackage,
                         ::testing::Values(Case{"one_release", 1, 1, patch::Guard::changes},
                                           Case{"one_release_all", 20, 1, patch::Guard::all},
                                           Case{"two_releases", 40, 2, patch::Guard::changes},
                                           Case{"two_releases_all", 60, 2, patch::Guard::all}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A file of 1 MiB or more that ships as a delta is named in the summary with what its
// delta saved against the EnCode stream it replaces; smaller ones count in the totals.
TEST(GuardedPackageSummary, NamesLargeFilesWithWhatTheirDeltasSaved) {
  platform::set_path_code_page(platform::PathCodePage::cp950);
  std::mt19937 rng(7);
  Install old;
  old.files["big.bin"] = random_bytes(rng, (1 << 20) + 5, false);
  old.files["small.bin"] = random_bytes(rng, 5000, false);
  Install fresh = old;
  for (auto& [path, bytes] : fresh.files) bytes[bytes.size() / 2] ^= 1;
  test_support::ScratchDir dir;
  write_install(old, dir.path() / "old");
  write_install(fresh, dir.path() / "new");
  patch::PackageRequest request;
  request.old_dir = dir.path() / "old";
  request.new_dir = dir.path() / "new";
  request.package_dir = dir.path() / "out";
  request.guard = patch::Guard::changes;
  patch::PackageSummary summary;
  std::string error;
  ASSERT_TRUE(patch::make_update_package(request, nullptr, summary, error)) << error;
  ASSERT_EQ(summary.large_deltas.size(), 1u);
  const patch::DeltaSaving& big = summary.large_deltas[0];
  EXPECT_EQ(big.path, "big.bin");
  EXPECT_EQ(big.size, (1u << 20) + 5);
  EXPECT_EQ(big.whole, stream_of(fresh.files["big.bin"], EncodeLevel::exact).size());
  EXPECT_LT(big.deltas, big.whole);
  EXPECT_EQ(summary.delta_items, 2u);
  EXPECT_GT(summary.delta_whole_bytes, big.whole);
  EXPECT_GT(summary.delta_bytes, big.deltas);
  EXPECT_TRUE(read_pack(dir.path() / "out" / "DLL.pak").empty());
}

}  // namespace

namespace {

// The package does not depend on how many threads made it.
TEST(GuardedPackageThreads, OneThreadAndManyMakeTheSamePackage) {
  platform::set_path_code_page(platform::PathCodePage::cp950);
  std::mt19937 rng(11);
  const Install old = generate(rng);
  const Install fresh = next_release(rng, old);
  test_support::ScratchDir dir;
  write_install(old, dir.path() / "old");
  write_install(fresh, dir.path() / "new");
  std::map<std::string, Bytes> first;
  for (const unsigned threads : {1u, 4u}) {
    patch::PackageRequest request;
    request.old_dir = dir.path() / "old";
    request.new_dir = dir.path() / "new";
    request.package_dir = dir.path() / ("out" + std::to_string(threads));
    request.guard = patch::Guard::all;
    request.threads = threads;
    patch::PackageSummary summary;
    std::string error;
    ASSERT_TRUE(patch::make_update_package(request, nullptr, summary, error)) << error;
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(request.package_dir)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] = Bytes{std::istreambuf_iterator<char>(in), {}};
    }
    EXPECT_TRUE(files.contains("PATCH.pak"));
    if (first.empty())
      first = files;
    else
      EXPECT_TRUE(files == first);
  }
}

}  // namespace
