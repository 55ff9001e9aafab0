#pragma once
// Small releases of a game (loose files and game packs) and guarded packages between
// two of them, made with the library itself: the pack writer, the guard record and
// the deltas. What a guarded package holds:
//   UPDATA.INI  [inst] dir, a "[pack%d]" for each game pack with whole entries, and
//               the removal records
//   DLL.PAK     the loose files that are added, or changed without a delta
//   NAME.pak    the entries of the game pack NAME that are added, or changed without
//               a delta
//   PATCH.pak   "guard" (the guard record) and a delta for each changed file or entry
// Needs pakupdate_pak, pakupdate_patch and pakupdate_delta.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "delta/delta.h"
#include "pak/pack_writer.h"
#include "patch/guard_record.h"
#include "tests/support/test_files.h"

namespace test_support {

// Paths ("\" between levels) to bytes.
using FileMap = std::map<std::string, std::string>;

struct Release {
  FileMap files;                         // loose files below the install folder
  std::map<std::string, FileMap> packs;  // game pack base name -> folded entry path -> decoded bytes
  std::set<std::string> raw_packs;       // packs whose entries are stored raw, not EnCode-compressed
};

inline std::vector<std::uint8_t> bytes_of_text(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

inline std::string read_whole(const std::filesystem::path& path) { return read_text(path); }
inline void write_whole(const std::filesystem::path& path, const std::string& bytes) { write_bytes(path, bytes); }

// Writes the pack base + ".pak" with the pack writer: entries stored raw when raw,
// else EnCode-compressed by its exact encoder.
inline void write_pack(const std::filesystem::path& base, const FileMap& entries, bool raw = false) {
  std::filesystem::create_directories(base.parent_path());
  pak::PackWriter writer;
  for (const auto& [name, bytes] : entries) writer.add(name, bytes_of_text(bytes), !raw);
  std::string error;
  writer.write(base.string(), nullptr, error);
}

inline std::filesystem::path native_path(const std::filesystem::path& folder, std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return folder / path;
}

// Makes folder hold release and nothing else.
inline void lay_out(const Release& release, const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const auto& [path, bytes] : release.files) write_whole(native_path(folder, path), bytes);
  for (const auto& [name, entries] : release.packs)
    write_pack(folder / name, entries, release.raw_packs.count(name) != 0);
}

struct GuardedPackageOptions {
  std::string install_dir;  // [inst] dir
  std::string from_label = "1.0", to_label = "2.0";
  bool deltas = true;  // changed files and entries as deltas; else whole
};

// Writes into package_dir (made empty first) the guarded package that turns
// old_release into new_release.
inline void write_guarded_package(const std::filesystem::path& package_dir, const Release& old_release,
                                  const Release& new_release, const GuardedPackageOptions& options) {
  std::filesystem::remove_all(package_dir);
  std::filesystem::create_directories(package_dir);
  patch::GuardRecord record;
  record.from_label = options.from_label;
  record.to_label = options.to_label;
  FileMap payload, patch_pack;
  std::map<std::string, FileMap> merges;
  std::string removals;
  std::map<std::string, std::vector<std::string>> entry_removals;

  // One item: changed or added content goes whole into whole, or as a delta.
  auto add_item = [&](const std::string& pack, const std::string& path, const std::string* old_bytes,
                      const std::string* new_bytes, FileMap& whole) {
    patch::GuardItem item;
    item.pack = pack;
    item.path = path;
    item.new_encoded = !pack.empty() && new_release.raw_packs.count(pack) == 0;
    if (old_bytes) item.old_contents.push_back(delta::content_id(bytes_of_text(*old_bytes)));
    item.old_may_be_absent = old_bytes == nullptr;
    if (new_bytes) item.new_content = delta::content_id(bytes_of_text(*new_bytes));
    record.items.push_back(item);
    if (!new_bytes) return;
    if (old_bytes && options.deltas) {
      const auto delta = delta::make_delta(bytes_of_text(*old_bytes), bytes_of_text(*new_bytes));
      patch_pack[patch::delta_entry_name(item.old_contents[0], *item.new_content)] =
          std::string(delta.begin(), delta.end());
    } else {
      whole[path] = *new_bytes;
    }
  };
  auto walk = [&](const std::string& pack, const FileMap& old_files, const FileMap& new_files, FileMap& whole) {
    for (const auto& [path, bytes] : new_files) {
      const auto old = old_files.find(path);
      if (old != old_files.end() && old->second == bytes) continue;
      add_item(pack, path, old == old_files.end() ? nullptr : &old->second, &bytes, whole);
    }
    for (const auto& [path, bytes] : old_files) {
      if (new_files.count(path)) continue;
      add_item(pack, path, &bytes, nullptr, whole);
      if (pack.empty())
        removals += "file=" + path + "\r\n";
      else
        entry_removals[pack].push_back(path);
    }
  };
  walk("", old_release.files, new_release.files, payload);
  std::set<std::string> pack_names;
  for (const auto& [name, entries] : old_release.packs) pack_names.insert(name);
  for (const auto& [name, entries] : new_release.packs) pack_names.insert(name);
  static const FileMap none;
  for (const std::string& name : pack_names) {
    const auto old_pack = old_release.packs.find(name);
    const auto new_pack = new_release.packs.find(name);
    FileMap whole;
    walk(name, old_pack == old_release.packs.end() ? none : old_pack->second,
         new_pack == new_release.packs.end() ? none : new_pack->second, whole);
    if (!whole.empty()) merges[name] = whole;
  }

  std::string ini = "[inst]\r\ndir=" + options.install_dir + "\r\n";
  int n = 0;
  for (const auto& [name, entries] : merges) {
    ini += "[pack" + std::to_string(n++) + "]\r\nname=" + name + "\r\n";
    write_pack(package_dir / name, entries);
  }
  if (!removals.empty()) ini += "[remove]\r\n" + removals;
  n = 0;
  for (const auto& [name, entries] : entry_removals) {
    ini += "[remove_pack" + std::to_string(n++) + "]\r\nname=" + name + "\r\n";
    for (const std::string& entry : entries) ini += "entry=" + entry + "\r\n";
  }
  write_whole(package_dir / "UPDATA.INI", ini);
  if (!payload.empty()) write_pack(package_dir / "DLL", payload);
  const auto guard = patch::write_guard_record(record);
  patch_pack[patch::kGuardEntryName] = std::string(guard.begin(), guard.end());
  write_pack(package_dir / "PATCH", patch_pack, true);
  // The pack writer names its packs in lower case; the installer looks for DLL.PAK as
  // the package holds it, without regard to case.
}

}  // namespace test_support
