#pragma once
// Files and small packs for the installer's tests (scratch folders: tests/support).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pak/archive.h"
#include "platform/resources.h"
#include "tests/support/pack_builder.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/test_files.h"

using test_support::names_below;
using test_support::ScratchDir;
using test_support::write_bytes;

// The whole file as text; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) { return test_support::read_text(path); }

// A pack of raw entries laid out as the pack writer lays it out. files maps full
// entry paths (folded, "\" between levels) to their bytes.
inline std::string make_pack(const std::map<std::string, std::string>& files) {
  std::vector<pak_test::Entry> entries;
  for (const auto& [path, bytes] : files) entries.push_back({path, test_support::bytes_of(bytes)});
  const test_support::Bytes pack = pak_test::PackBuilder::build(entries);
  return std::string(pack.begin(), pack.end());
}

// The entry name of the pack file at pack, read back with the pack reader from the
// file's bytes: "<no pack>", "<missing>" or "<unreadable>" when it cannot be.
inline std::string entry_of(const std::filesystem::path& pack, const std::string& name) {
  const std::string bytes = read_bytes(pack);
  PakArchive archive;
  if (archive.open_memory(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 5) != 1)
    return "<no pack>";
  if (!archive.find_record(name.c_str())) return "<missing>";
  EntrySlot* slot = archive.load_entry(name.c_str());
  if (!slot) return "<unreadable>";
  std::string entry(reinterpret_cast<const char*>(slot->data), static_cast<std::size_t>(slot->size));
  archive.release_entry(slot);
  return entry;
}

// Stands in for the update package that the program carries: find_resource answers
// from these blobs (names matched without regard to ASCII case) while the object
// lives.
class PackageStandIn {
 public:
  PackageStandIn() {
    platform::set_resource_lookup([this](std::string_view name) -> std::optional<platform::ByteView> {
      auto found = blobs_.find(lowered(std::string(name)));
      if (found == blobs_.end()) return std::nullopt;
      return platform::ByteView(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    });
  }
  ~PackageStandIn() { platform::set_resource_lookup({}); }
  PackageStandIn(const PackageStandIn&) = delete;
  PackageStandIn& operator=(const PackageStandIn&) = delete;
  void add(const std::string& name, std::string bytes) { blobs_[lowered(name)] = std::move(bytes); }

 private:
  static std::string lowered(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = char(c + 0x20);
    return text;
  }
  std::map<std::string, std::string> blobs_;
};
