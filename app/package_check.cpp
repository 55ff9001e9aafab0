/*
 * Decides whether an update package can be installed, checking in a fixed order. Table faults and
 * a program with no package at all are settled first. Then every file that is present is checked
 * against the checksum record. After that the configuration is parsed, and its removals, merge
 * packs, DLL.PAK and PATCH.pak are each checked, with every problem gathered into one damaged
 * verdict. lookup is asked by name each time a file is needed, and a pack's bytes are fetched
 * again when it is opened.
 */
#include "app/package_check.h"

#include <cstdint>
#include <limits>

#include "app/guard.h"
#include "ini/ini_store.h"
#include "pak/archive.h"
#include "pak/entry_path.h"
#include "pak/removal_records.h"
#include "platform/codepage.h"

namespace {

// The package files the installer reads by name, apart from the merge packs.
constexpr const char* KNOWN_FILES[] = {"UPDATA.INI", "NOTE.TXT", "DLL.PAK", patch::kPatchPackName};

// Builds a damaged verdict whose headline file and text are those of the first problem; every
// caller passes at least one problem, since front() needs a non-empty list.
PackageVerdict damaged(std::vector<platform::PackageProblem> problems) {
  PackageVerdict verdict{PackageVerdict::State::damaged, problems.front().name, problems.front().text, {}};
  verdict.problems = std::move(problems);
  return verdict;
}
PackageVerdict damaged(std::string file, std::string text) { return damaged({{std::move(file), std::move(text)}}); }

// The first name of names that comes again later (compared as resources are), or null.
const std::string* repeated_name(const std::vector<std::string>& names) {
  // Compares every pair, so for {"A", "B", "A"} it returns the first "A".
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (platform::resource_name_equal(names[i], names[j])) return &names[i];
  return nullptr;
}

// The merge pack names of the configuration, "[pack0]" onwards up to the first section
// without a name, as the run reads them.
std::vector<std::string> merge_pack_names(const IniStore& ini) {
  std::vector<std::string> names;
  // Counts up from zero and stops at the first section that is absent or has no name pair, so
  // [pack0] and [pack2] without [pack1] yield only the name of [pack0].
  for (int n = 0;; ++n) {
    const IniSection* section = ini.find_section(("[pack" + std::to_string(n) + "]").c_str());
    const IniPair* name = section ? section->find_pair("name") : nullptr;
    if (name == nullptr) return names;
    names.push_back(name->value);
  }
}

bool opens_as_pack(std::span<const std::uint8_t> bytes) {
  PakArchive pack;
  return pack.open_memory(bytes.data(), bytes.size(), 1) == 1;
}

}  // namespace

// find_separator returning the name's length means the name has no separator; a name of n bytes
// needs n + 4 within PAK_MAX_PATH_LENGTH so that "NAME.pak" still fits.
bool is_plain_pack_name(std::string_view name) {
  return pak::unsafe_path_reason(name) == nullptr && platform::find_separator(name, 0, true) == name.size() &&
         name.size() + 4 <= PAK_MAX_PATH_LENGTH;
}

bool is_patch_pack_name(std::string_view name) {
  return platform::resource_name_equal(std::string(name) + ".pak", patch::kPatchPackName);
}

PackageVerdict check_package(const platform::PackageLookup& lookup, const platform::OwnTable& table) {
  if (table.damaged) return damaged("package table", "the table appended to the installer is cut short or damaged");
  if (const std::string* twice = repeated_name(table.names))
    return damaged("package table", "the table holds " + *twice + " twice");
  const auto config = lookup("UPDATA.INI");
  const auto record = lookup(platform::PACKAGE_RECORD_NAME);
  // With no configuration, no record and no table names, the default verdict has state none: the
  // program carries no package.
  if (!config && !record && table.names.empty()) return {};

  // present lists the table's blobs plus each known file that was found, so the record check also
  // catches a found file that the record does not list.
  std::vector<std::string> present = table.names;
  for (const char* name : KNOWN_FILES)
    if (lookup(name)) present.push_back(name);
  if (auto problems = platform::check_package_files(lookup, present); !problems.empty())
    return damaged(std::move(problems));
  if (!config) return damaged("UPDATA.INI", "missing");
  // IniStore::parse takes an int32 length, so a larger configuration would not survive the cast
  // below.
  if (config->size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
    return damaged("UPDATA.INI", "too large for a configuration");

  IniStore ini;
  ini.parse(reinterpret_cast<const char*>(config->data()), std::int32_t(config->size()));
  if (ini.section_count == 0)
    return {PackageVerdict::State::empty_configuration, "UPDATA.INI", "empty configuration", {}};

  std::vector<platform::PackageProblem> problems;
  pak::RemovalPlan removals;
  std::string removal_problem;
  if (!pak::read_removals(ini, removals, removal_problem)) problems.push_back({"UPDATA.INI", removal_problem});

  // The configuration is as recorded; the merge packs it names must be there, recorded
  // and packs, and DLL.PAK a pack when there is one.
  std::vector<std::string> packs;
  // n numbers the sections in step with merge_pack_names, which has already stopped at the first
  // gap, so each label names the section that was read.
  for (int n = 0; const std::string& name : merge_pack_names(ini)) {
    const std::string section = "[pack" + std::to_string(n++) + "]";
    if (!is_plain_pack_name(name)) {
      problems.push_back({"UPDATA.INI", section + " name=" + name + ": not a plain pack name"});
    } else if (is_patch_pack_name(name)) {
      problems.push_back({"UPDATA.INI", section + " name=" + name + ": the patch's own pack is never merged"});
    } else if (!lookup(name + ".pak")) {
      problems.push_back({name + ".pak", "missing (named in " + section + ")"});
    } else {
      // Only names that pass every test above enter packs, so the lookups below always find bytes
      // to dereference.
      packs.push_back(name + ".pak");
    }
  }
  for (auto& problem : platform::check_package_files(lookup, packs)) problems.push_back(std::move(problem));
  // DLL.PAK was already checked against the record as a known file; it is put first so that its
  // open result leads the list.
  if (lookup("DLL.PAK")) packs.insert(packs.begin(), "DLL.PAK");
  for (const std::string& file : packs)
    if (!opens_as_pack(*lookup(file))) problems.push_back({file, "not a pack (its root table does not fit)"});
  // A guarded package's PATCH.pak: its guard record and the headers of its deltas.
  if (const auto patch_pack = lookup(patch::kPatchPackName)) {
    PatchPack patch;
    if (std::string why; !read_patch_pack(*patch_pack, patch, why)) problems.push_back({patch::kPatchPackName, why});
  }
  if (!problems.empty()) return damaged(std::move(problems));
  return {PackageVerdict::State::sound, {}, {}, {}};
}

PackageVerdict check_own_package() {
  return check_package([](std::string_view name) { return platform::find_resource(name); },
                       platform::own_attached_table());
}
