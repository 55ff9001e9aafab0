#pragma once
// The update package that turns one install of the game into another (OLD into NEW):
//
//   UPDATA.INI  [inst] with win_ini and dir as given, one [packN] per game pack that
//               changed, and the removal records (pak/removal_records.h) of what NEW
//               lacks: loose files, folders, game packs and pack entries;
//   NOTE.TXT    the release notes, when given;
//   DLL.pak     every loose file that is new or changed, EnCode-compressed (a game
//               pack only one side has counts as a loose file);
//   NAME.pak    per game pack of both installs that changed, the entries that are new
//               or whose decoded bytes changed, their stored bytes copied as they are;
//   PATCH.pak   with a guard only: the guard record (patch/guard_record.h) of every
//               loose file and pack entry the package adds, changes or removes (with
//               Guard::all also of every other one of OLD), and the deltas of the
//               changed ones that ship as deltas, which are then not in DLL.pak or
//               NAME.pak. Entries stored raw.
//
// A package may bring any of several old releases to NEW (more_old_dirs): what any of
// them holds otherwise than NEW is in the package, its guard accepts every listed
// old content, and an item ships as deltas only when every listed release has it and
// the deltas from its distinct old contents are together smaller than the whole.
//
// Nothing is written until both installs are compared and the configuration reads back
// as written; a package that cannot be made whole leaves no package folder behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pak/archive.h"

namespace patch {

enum class Guard {
  none,     // the plain package: no PATCH.pak
  changes,  // guard what the package adds, changes or removes
  all,      // also every unchanged file and pack entry of OLD (checked only)
};

struct PackageRequest {
  std::filesystem::path old_dir, new_dir;
  std::vector<std::filesystem::path> more_old_dirs;  // further old releases the package brings to NEW
  std::filesystem::path package_dir;                 // created, or an empty folder
  std::optional<std::string> win_ini;                // [inst] win_ini, system bytes
  std::optional<std::string> dir;                    // [inst] dir, system bytes
  std::optional<std::string> notes;                  // NOTE.TXT as written (code page 950, CR LF)
  Guard guard = Guard::none;
  std::string from_label, to_label;  // the guard's labels, code page 950
  unsigned threads = 0;              // threads that hash and make deltas; 0: one per core
};

// A changed file or pack entry that ships as deltas.
struct DeltaSaving {
  std::string path;          // loose: the path; entry: PACK.pak\PATH (system bytes)
  std::uint64_t size = 0;    // its new decoded size
  std::uint64_t whole = 0;   // what shipping it whole would cost
  std::uint64_t deltas = 0;  // what its deltas cost
};

struct PackSummary {
  std::string name;  // base name as in the old install (system bytes)
  std::size_t added = 0, changed = 0, removed = 0;
  bool merged = false;  // a merge pack is in the package
};

// What the package does. Paths are system bytes.
struct PackageSummary {
  std::vector<std::string> added, changed, removed, folders_removed;  // loose files and folders
  std::vector<PackSummary> packs;
  std::vector<std::pair<std::string, std::uintmax_t>> package_files;  // name and size, sorted
  // Damage found in a game pack of the old install (one line each); the package is
  // made all the same. Without a guard the installer replaces what it cannot read;
  // with one, a damaged entry gives the guard no old content, so an install holding
  // that damage is refused rather than patched blind.
  std::vector<std::string> warnings;
  // With a guard: its items, and the changed items that ship as deltas (those of at
  // least kLargeFile bytes one by one, all of them in the totals).
  static constexpr std::uint64_t kLargeFile = 1 << 20;
  std::size_t guard_items = 0, check_only_items = 0;
  std::vector<DeltaSaving> large_deltas;
  std::size_t delta_items = 0;
  std::uint64_t delta_whole_bytes = 0, delta_bytes = 0;
  bool same() const {
    return added.empty() && changed.empty() && removed.empty() && folders_removed.empty() && packs.empty();
  }
};

// Told how far the making has come.
class PackageProgress {
 public:
  virtual ~PackageProgress() = default;
  // A step begins: "diff NAME" (a game pack compared), "contents" (hashes and deltas
  // made), "payload" or "pack NAME" (a pack of the package written); NAME as UTF-8. The listener returned hears the
  // step's progress until the next step begins or the making ends (null: nobody).
  virtual ProgressListener* step(const std::string& label) = 0;
};

// Makes the package of request. False, with error (one line for people, naming the
// path concerned), when it cannot; no package folder is then left (an empty folder the
// caller gave stays, empty). summary holds what was found until then.
bool make_update_package(const PackageRequest& request, PackageProgress* progress, PackageSummary& summary,
                         std::string& error);

}  // namespace patch
