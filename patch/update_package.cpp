/*
 * Builds an update package folder from one or more OLD installs and a NEW one. write_package scans
 * the trees and compares loose files byte by byte. It diffs each game pack that is a pack in every
 * install and joins those differences. It then gathers UPDATA.INI's [inst], [packN] and removal
 * records. With a guard, each item also becomes a content job whose results fill the guard record
 * and choose deltas or whole content. Packs are written first (DLL, the merge packs, PATCH) and
 * the texts last. make_update_package checks the output folder and clears it when writing fails.
 */
#include "patch/update_package.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "ini/ini_store.h"
#include "pak/entry_path.h"
#include "pak/pack_walk.h"
#include "pak/pack_writer.h"
#include "pak/removal_records.h"
#include "patch/content_jobs.h"
#include "patch/guard_record.h"
#include "patch/install_tree.h"
#include "patch/pack_diff.h"
#include "patch/shown_paths.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/write_batch.h"
#include "platform/write_folder.h"

namespace patch {
namespace {

namespace fs = std::filesystem;

// False when the two files differ or one cannot be read (error then says which).
bool same_file_bytes(const fs::path& a, const fs::path& b, bool& same, std::string& error) {
  same = false;
  std::error_code failure;
  // A size that cannot be read counts as a difference, not an error. The streams are opened only
  // when both sizes match.
  if (fs::file_size(a, failure) != fs::file_size(b, failure) || failure) return true;
  std::ifstream in_a(a, std::ios::binary), in_b(b, std::ios::binary);
  if (!in_a || !in_b) {
    error = shown_path(a) + ": cannot read";
    return false;
  }
  std::vector<char> buffer_a(1 << 16), buffer_b(1 << 16);
  // Compared 64 KiB at a time. The sizes are equal, so both streams reach their end in the same
  // pass, and the first unequal chunk or count ends it.
  while (in_a && in_b) {
    in_a.read(buffer_a.data(), std::streamsize(buffer_a.size()));
    in_b.read(buffer_b.data(), std::streamsize(buffer_b.size()));
    if (in_a.gcount() != in_b.gcount() ||
        std::memcmp(buffer_a.data(), buffer_b.data(), std::size_t(in_a.gcount())) != 0)
      return true;
  }
  same = true;
  return true;
}

// A whole file mapped read-only (a pack to compare).
bool map_pack(const fs::path& native, platform::MappedFile& file, std::string& error) {
  // The pack is opened by its code page 950 name, so a path that cannot be written in that code
  // page is refused before mapping.
  const auto system = platform::file_name_to_cp950(native);
  if (!system) {
    error = shown_path(native) + ": the path has characters outside code page 950";
    return false;
  }
  if (file.open(*system) != platform::MappedFile::Status::ok) {
    error = shown_path(native) + ": cannot map the pack";
    return false;
  }
  return true;
}

// True when path is folder or lies below it (both made absolute, links resolved where
// they exist).
bool lies_within(const fs::path& path, const fs::path& folder) {
  std::error_code error;
  // A path that cannot be made canonical counts as not lying within.
  const fs::path inner = fs::weakly_canonical(path, error);
  if (error) return false;
  const fs::path outer = fs::weakly_canonical(folder, error);
  if (error) return false;
  auto outer_level = outer.begin();
  // Whole levels are compared, so "C:/game" holds "C:/game/pkg" but not "C:/gamex". Every level of
  // outer must match the level of inner at the same place.
  for (auto inner_level = inner.begin(); outer_level != outer.end(); ++outer_level, ++inner_level) {
    if (outer_level->empty()) continue;  // the trailing empty level of "dir/"
    if (inner_level == inner.end() || *inner_level != *outer_level) return false;
  }
  return true;
}

// Why a file of the package could not be written, for people.
std::string write_failure(platform::WriteStatus status) {
  // Any status not named here, write_failed among them, gets the disk-full text.
  switch (status) {
    case platform::WriteStatus::cannot_open:
      return "cannot create the file (no access?)";
    case platform::WriteStatus::link_in_way:
      return "a symbolic link is in the way: not written";
    case platform::WriteStatus::bad_path:
      return "the path is not usable";
    default:
      return "cannot write the file (disk full?)";
  }
}

ProgressListener* begin_step(PackageProgress* progress, const std::string& label) {
  // With no progress there is no listener, and callers pass the null on to the writer.
  return progress != nullptr ? progress->step(label) : nullptr;
}

// One old release as the package sees it.
struct OldRelease {
  InstallTree tree;
  std::map<std::string, TreeItem> files;  // loose files, with the packs counted among them
};

// A guard item and where its whole content goes when it does not ship as deltas.
struct PlannedItem {
  GuardItem item;
  ContentJob job;
  // Kind picks how the job's results are used after run_content_jobs: check and removal only add a
  // guard item, loose may put the file into the payload, and entry may put the entry whole into
  // merge pack merge.
  enum class Kind { check, loose, entry, removal } kind = Kind::removal;
  std::string key;                 // loose: the payload's entry path
  const TreeItem* file = nullptr;  // loose: the new file
  std::size_t merge = 0;           // entry: the merge pack
  ChangedEntry entry{};            // entry: its stored bytes in NEW
};

// The file entries of a pack by path, and their order.
struct PackEntries {
  std::unordered_map<std::string, ByteView> by_path;
  std::vector<std::pair<std::string, ByteView>> in_order;
};

PackEntries pack_entries(const platform::MappedFile& pack) {
  // A path met twice keeps its first bytes in by_path, while in_order lists every record.
  PackEntries entries;
  pak::WalkCallbacks walk;
  walk.on_entry = [&](const pak::WalkEntry& entry) {
    entries.by_path.emplace(std::string(entry.path), entry.bytes);
    entries.in_order.emplace_back(std::string(entry.path), entry.bytes);
  };
  pak::walk_pack(pack.data(), pack.size(), walk);
  return entries;
}

PlannedItem plan(PlannedItem::Kind kind, const std::string& pack, const std::string& path) {
  PlannedItem planned;
  planned.kind = kind;
  planned.item.pack = pack;
  planned.item.path = path;
  return planned;
}

// A loose source names a file on disk. An entry source points into a mapped pack, which must stay
// mapped until the content jobs have run.
ContentSource loose_source(const TreeItem& item) { return {item.native, {}, false}; }
ContentSource entry_source(ByteView bytes) { return {{}, bytes, true}; }

// What any of the old packs holds otherwise than the new one: the differences of
// each joined, in the order first met.
PackDifference join_differences(std::vector<PackDifference>& differences) {
  // Needs at least one difference. Every ChangedEntry points into the same new pack, so keeping
  // the first one met for a path loses no bytes.
  PackDifference difference = std::move(differences[0]);
  if (differences.size() == 1) return difference;
  std::unordered_map<std::string, std::size_t> changed_at;
  for (std::size_t k = 0; k < difference.changed.size(); ++k) changed_at.emplace(difference.changed[k].path, k);
  std::unordered_set<std::string> directories(difference.added_directories.begin(), difference.added_directories.end());
  std::unordered_set<std::string> removed(difference.removed.begin(), difference.removed.end());
  for (std::size_t i = 1; i < differences.size(); ++i) {
    for (const ChangedEntry& entry : differences[i].changed) {
      const auto [known, added] = changed_at.emplace(entry.path, difference.changed.size());
      if (added)
        difference.changed.push_back(entry);
      else
        difference.changed[known->second].added = difference.changed[known->second].added && entry.added;
    }
    for (const std::string& directory : differences[i].added_directories)
      if (directories.insert(directory).second) difference.added_directories.push_back(directory);
    for (const std::string& path : differences[i].removed)
      if (removed.insert(path).second) difference.removed.push_back(path);
  }
  return difference;
}

// The guard items of the game pack name (in NEW and every old release): its changed
// entries (whose whole goes into merge pack merge_index), the file entries NEW lacks
// (also those below a removed directory) and, with Guard::all, every other entry.
void plan_pack_items(const std::string& name, std::size_t merge_index,
                     const std::vector<std::unique_ptr<platform::MappedFile>>& old_packs,
                     const platform::MappedFile& new_pack, const PackDifference& difference, Guard guard,
                     std::vector<PlannedItem>& planned) {
  // Every pack is walked again here, because the guard needs each old release's own bytes per
  // path, which the joined difference does not keep.
  std::vector<PackEntries> old_entries;
  for (const auto& old_pack : old_packs) old_entries.push_back(pack_entries(*old_pack));
  const PackEntries new_entries = pack_entries(new_pack);
  const std::string shown_pack = shown_system(name) + ".pak\\";
  std::unordered_set<std::string> changed;
  for (const ChangedEntry& entry : difference.changed) {
    changed.insert(entry.path);
    PlannedItem item = plan(PlannedItem::Kind::entry, name, entry.path);
    item.merge = merge_index;
    item.entry = entry;
    item.job.label = shown_pack + shown_system(entry.path);
    for (const PackEntries& old : old_entries) {
      const auto found = old.by_path.find(entry.path);
      if (found == old.by_path.end())
        item.item.old_may_be_absent = true;
      else
        item.job.olds.push_back(entry_source(found->second));
    }
    item.job.fresh = entry_source(entry.bytes);
    item.job.want_deltas = !item.item.old_may_be_absent;
    planned.push_back(std::move(item));
  }
  std::map<std::string, PlannedItem> gone;
  // File entries NEW lacks are found from the old packs' records, not from difference.removed. So
  // entries below a removed directory each get their own item, with one item per path in path
  // order.
  for (const PackEntries& old : old_entries)
    for (const auto& [path, bytes] : old.in_order) {
      if (new_entries.by_path.contains(path)) continue;
      PlannedItem& item = gone.try_emplace(path, plan(PlannedItem::Kind::removal, name, path)).first->second;
      item.job.label = shown_pack + shown_system(path);
      item.job.olds.push_back(entry_source(bytes));
    }
  for (auto& [path, item] : gone) {
    for (const PackEntries& old : old_entries)
      if (!old.by_path.contains(path)) item.item.old_may_be_absent = true;
    planned.push_back(std::move(item));
  }
  if (guard != Guard::all) return;
  // Entries already planned as changed are skipped. Each other entry is checked against its
  // content in NEW alone.
  for (const auto& [path, bytes] : new_entries.in_order) {
    if (changed.contains(path)) continue;
    PlannedItem check = plan(PlannedItem::Kind::check, name, path);
    check.job.label = shown_pack + shown_system(path);
    check.job.fresh = entry_source(bytes);
    planned.push_back(std::move(check));
  }
}

// Compares the installs and writes the package into the folder out, which exists.
bool write_package(const PackageRequest& request, const fs::path& out, PackageProgress* progress,
                   PackageSummary& summary, std::string& error) {
  auto refuse = [&](std::string text) {
    error = std::move(text);
    return false;
  };
  const bool guarded = request.guard != Guard::none;
  InstallTree new_tree;
  // olds[0] is OLD_DIR and the rest follow more_old_dirs in order.
  std::vector<OldRelease> olds(1 + request.more_old_dirs.size());
  for (std::size_t i = 0; i < olds.size(); ++i)
    if (!scan_install_tree(i == 0 ? request.old_dir : request.more_old_dirs[i - 1], olds[i].tree, error)) return false;
  if (!scan_install_tree(request.new_dir, new_tree, error)) return false;

  std::string ini = "[inst]\r\n";
  // A key is written into [inst] only when it is set and ini_value_problem finds nothing wrong
  // with its value.
  for (const auto& [key, value] : {std::pair{"win_ini", &request.win_ini}, std::pair{"dir", &request.dir}}) {
    if (!value->has_value()) continue;
    if (const char* why = pak::ini_value_problem(key, **value))
      return refuse(std::string("[inst] ") + key + " " + shown_system(**value) + ": " + why);
    ini += std::string(key) + "=" + **value + "\r\n";
  }

  // Loose files, with the game packs that are not packs in NEW and every old release
  // counted among them.
  auto pack_everywhere = [&](const std::string& base) {
    // A game pack missing from even one install is compared whole as a loose file named base +
    // ".pak", in NEW and in every old release alike.
    return new_tree.packs.contains(base) &&
           std::all_of(olds.begin(), olds.end(), [&](const OldRelease& old) { return old.tree.packs.contains(base); });
  };
  std::map<std::string, TreeItem> new_files = new_tree.files;
  for (const auto& [base, item] : new_tree.packs)
    if (!pack_everywhere(base)) new_files.emplace(base + ".pak", item);
  for (OldRelease& old : olds) {
    old.files = old.tree.files;
    for (const auto& [base, item] : old.tree.packs)
      if (!pack_everywhere(base)) old.files.emplace(base + ".pak", item);
  }

  std::vector<PlannedItem> planned;
  pak::RemovalPlan removals;
  pak::PackWriter payload;
  for (const auto& [key, item] : new_files) {
    std::vector<ContentSource> present;
    // A file is changed when any old release lacks it or holds other bytes. For example, identical
    // in one old release and different in another still counts as changed, with deltas wanted from
    // both.
    bool any_absent = false, changed = false;
    for (const OldRelease& old : olds) {
      if (old.tree.folders.contains(key))
        return refuse(shown_path(item.native) +
                      ": a folder in OLD_DIR is a file in NEW_DIR; not supported, remove it by hand");
      const auto found = old.files.find(key);
      bool same = false;
      if (found != old.files.end() && !same_file_bytes(found->second.native, item.native, same, error)) return false;
      if (found == old.files.end())
        any_absent = true;
      else
        present.push_back(loose_source(found->second));
      changed = changed || !same;
    }
    // Identical in every old release: nothing ships. Only Guard::all adds an item that checks its
    // content.
    if (!changed) {
      if (request.guard == Guard::all) {
        PlannedItem check = plan(PlannedItem::Kind::check, {}, item.system);
        check.job.fresh = loose_source(item);
        planned.push_back(std::move(check));
      }
      continue;
    }
    (present.empty() ? summary.added : summary.changed).push_back(item.system);
    const auto system_path = platform::file_name_to_cp950(item.native);
    if (!system_path) return refuse(shown_path(item.native) + ": the path has characters outside code page 950");
    if (const char* reason = pak::unstorable_path_reason(key)) return refuse(shown_path(item.native) + ": " + reason);
    // A pack entry's size cannot exceed 0x7FFFFFFF, so a larger file is refused.
    if (item.size > 0x7FFFFFFFu) return refuse(shown_path(item.native) + ": larger than a pack entry can be");
    if (!guarded) {
      // Without a guard the whole file goes into the payload now. With one, the choice between
      // deltas and the whole file waits for the content jobs.
      payload.add_file(key, *system_path, std::uint32_t(item.size));
      continue;
    }
    PlannedItem loose = plan(PlannedItem::Kind::loose, {}, item.system);
    loose.key = key;
    // Points into new_files, which is not changed again before the planned items are used.
    loose.file = &item;
    loose.item.old_may_be_absent = any_absent;
    loose.job.olds = std::move(present);
    loose.job.fresh = loose_source(item);
    loose.job.want_deltas = !any_absent;
    planned.push_back(std::move(loose));
  }
  // What some old release has and NEW lacks.
  std::map<std::string, TreeItem> gone_files, gone_folders;
  // A path gone from several old releases keeps the item of the first one scanned.
  for (const OldRelease& old : olds) {
    for (const auto& [key, item] : old.files)
      if (!new_files.contains(key)) gone_files.emplace(key, item);
    for (const auto& [key, item] : old.tree.folders)
      if (!new_tree.folders.contains(key)) gone_folders.emplace(key, item);
  }
  for (const auto& [key, item] : gone_files) {
    if (new_tree.folders.contains(key))
      return refuse(shown_path(item.native) +
                    ": a file in OLD_DIR is a folder in NEW_DIR; not supported, remove it by hand");
    summary.removed.push_back(item.system);
    removals.files.push_back(item.system);
    if (!guarded) continue;
    PlannedItem removal = plan(PlannedItem::Kind::removal, {}, item.system);
    for (const OldRelease& old : olds) {
      const auto found = old.files.find(key);
      if (found == old.files.end())
        removal.item.old_may_be_absent = true;
      else
        removal.job.olds.push_back(loose_source(found->second));
    }
    planned.push_back(std::move(removal));
  }
  // Folders NEW lacks, deepest first, so that each is empty when its turn comes.
  for (auto it = gone_folders.rbegin(); it != gone_folders.rend(); ++it) {
    summary.folders_removed.push_back(it->second.system);
    removals.directories.push_back(it->second.system);
  }

  // Game packs in NEW and every old release. A merge pack is staged only when it is
  // written, from its new pack, which stays mapped till then (the old packs too, while
  // the guard's contents are worked out).
  struct Merge {
    std::string name;
    std::unique_ptr<platform::MappedFile> new_pack;
    PackDifference difference;
    std::vector<ChangedEntry> whole;  // with a guard: the changed entries that ship whole
  };
  std::vector<Merge> merges;
  std::vector<std::unique_ptr<platform::MappedFile>> kept_packs;
  for (const auto& [base, new_item] : new_tree.packs) {
    if (!pack_everywhere(base)) continue;
    const TreeItem& first_old = olds[0].tree.packs.at(base);
    // The pack name keeps the first old release's spelling, with its four-byte ".pak" cut off.
    const std::string name = first_old.system.substr(0, first_old.system.size() - 4);
    auto new_pack = std::make_unique<platform::MappedFile>();
    if (!map_pack(new_item.native, *new_pack, error)) return false;
    std::vector<std::unique_ptr<platform::MappedFile>> old_packs;
    std::vector<PackDifference> differences;
    for (std::size_t i = 0; i < olds.size(); ++i) {
      const TreeItem& old_item = olds[i].tree.packs.at(base);
      old_packs.push_back(std::make_unique<platform::MappedFile>());
      if (!map_pack(old_item.native, *old_packs.back(), error)) return false;
      ProgressListener* listener = begin_step(progress, "diff " + shown_system(old_item.system));
      differences.push_back(diff_packs({old_packs.back()->data(), old_packs.back()->size()},
                                       {new_pack->data(), new_pack->size()},
                                       [&](std::uint64_t done, std::uint64_t total) {
                                         if (listener != nullptr) listener->progress(done, total);
                                       }));
      for (const DiffProblem& problem : differences.back().problems) {
        // The new pack is the same in every pass, so its problems are reported only in the first.
        // Damage in NEW refuses the package, while damage in an old pack only warns.
        if (problem.in_new && i > 0) continue;  // told once
        const std::string where = shown_path((problem.in_new ? new_item : old_item).native) + ": " +
                                  (problem.path.empty() ? "\\" : shown_system(problem.path));
        if (problem.in_new) return refuse(where + ": " + problem.text + " (run pak verify)");
        summary.warnings.push_back(where + ": " + problem.text);
      }
    }
    PackDifference difference = join_differences(differences);

    // The index this pack will have in merges if it is merged. Entry items are planned only when
    // difference.changed is not empty, and that case sets merged, so an item's index is always
    // pushed.
    const std::size_t merge_index = merges.size();
    bool merged = false;
    if (!difference.same()) {
      PackSummary pack{name};
      for (const ChangedEntry& entry : difference.changed) ++(entry.added ? pack.added : pack.changed);
      pack.removed = difference.removed.size();
      if (!difference.changed.empty() || !difference.added_directories.empty()) {
        // DLL is refused because the payload is written as DLL.pak. With a guard, PATCH is refused
        // because PATCH.pak holds the guard and deltas.
        if (base == "dll")
          return refuse(shown_path(first_old.native) + ": a game pack named DLL.PAK cannot be merged by a package");
        if (guarded && base == "patch")
          return refuse(shown_path(first_old.native) +
                        ": a game pack named PATCH.PAK cannot be merged by a guarded package (try --no-guard)");
        // The name must be a single level and a usable path, since it is written as a [packN]
        // name.
        if (platform::find_separator(name, 0, true) != name.size() || pak::unsafe_path_reason(name) != nullptr)
          return refuse(shown_path(first_old.native) + ": the pack name cannot be used in UPDATA.INI");
        pack.merged = merged = true;
      }
      // Removals are recorded even for a pack that is not merged.
      if (!difference.removed.empty()) removals.packs.push_back({name, difference.removed});
      summary.packs.push_back(pack);
    }

    if (guarded) {
      plan_pack_items(name, merge_index, old_packs, *new_pack, difference, request.guard, planned);
      // The job sources point into these mappings, so they are kept until the jobs have run.
      for (auto& old_pack : old_packs) kept_packs.push_back(std::move(old_pack));
    }
    // A merged pack keeps its new mapping for writing. A guarded pack that is not merged keeps it
    // because its check items read it. Otherwise it is released here.
    if (merged)
      merges.push_back({name, std::move(new_pack), std::move(difference), {}});
    else if (guarded)
      kept_packs.push_back(std::move(new_pack));
  }

  for (std::size_t n = 0; n < merges.size(); ++n) {
    if (const char* why = pak::ini_value_problem("name", merges[n].name))
      return refuse("pack name " + shown_system(merges[n].name) + ": " + why);
    // Sections are numbered in merges order, from pack0 up.
    ini += "[pack" + std::to_string(n) + "]\r\nname=" + merges[n].name + "\r\n";
  }
  std::string problem;
  // The removal records are appended to the same text, then parsed back, so the package is refused
  // if the installer's reader would reject them.
  if (!pak::write_removals(removals, ini, problem))
    return refuse("a removal cannot be written into UPDATA.INI: " + shown_system(problem));
  // The configuration must read back as written.
  IniStore check;
  check.parse(ini.data(), std::int32_t(ini.size()));
  pak::RemovalPlan reread;
  if (!pak::read_removals(check, reread, problem))
    return refuse("a removal record is refused by the installer: " + shown_system(problem));

  const auto system_out = platform::file_name_to_cp950(out);
  if (!system_out) return refuse(shown_path(out) + ": the path has characters outside code page 950");

  // The guard's contents and the deltas, made into a scratch folder of the package
  // that goes once PATCH.pak is written.
  const fs::path scratch = out / "PATCH.tmp";
  pak::PackWriter patch_pack;
  if (guarded) {
    std::error_code failure;
    if (!fs::create_directory(scratch, failure)) return refuse(shown_path(scratch) + ": cannot create the folder");
    std::vector<ContentJob> jobs;
    jobs.reserve(planned.size());
    // jobs[i] belongs to planned[i]; the loop below relies on this order.
    for (PlannedItem& item : planned) {
      if (item.job.label.empty()) item.job.label = shown_system(item.item.path);
      jobs.push_back(std::move(item.job));
    }
    if (!run_content_jobs(jobs, scratch, request.threads, begin_step(progress, "contents"), error)) return false;
    GuardRecord record{request.from_label, request.to_label, {}};
    std::set<std::string> delta_names;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      PlannedItem& item = planned[i];
      ContentJob& job = jobs[i];
      GuardItem& guard = item.item;
      if (item.kind == PlannedItem::Kind::check) {
        // An unchanged item accepts only its one content as old, and that content is also its new
        // one.
        guard.old_contents = {*job.new_id};
        guard.new_content = job.new_id;
        guard.check_only = true;
        ++summary.check_only_items;
      } else {
        guard.old_contents = job.old_ids;
        guard.new_content = job.new_id;
        // When an old content could not be read and none was identified, absence is accepted
        // instead.
        if (job.old_unreadable && guard.old_contents.empty()) guard.old_may_be_absent = true;
      }
      guard.new_encoded = job.new_encoded;
      if (!job.deltas.empty()) {
        DeltaSaving saving{(item.kind == PlannedItem::Kind::entry ? guard.pack + ".pak\\" : "") + guard.path,
                           job.new_id->size, job.whole_cost};
        for (const ContentJob::Delta& made : job.deltas) {
          saving.deltas += made.size;
          const std::string entry_name = delta_entry_name(made.old_id, *job.new_id);
          // A pair of contents shared by several items is stored once, though each item still
          // counts its delta bytes in the summary.
          if (!delta_names.insert(entry_name).second) continue;  // the same pair elsewhere
          const auto file = platform::file_name_to_cp950(made.file);
          if (!file) return refuse(shown_path(made.file) + ": the path has characters outside code page 950");
          patch_pack.add_stored_file(entry_name, *file, std::uint32_t(made.size));
        }
        ++summary.delta_items;
        summary.delta_whole_bytes += saving.whole;
        summary.delta_bytes += saving.deltas;
        if (saving.size >= PackageSummary::kLargeFile) summary.large_deltas.push_back(saving);
      } else if (item.kind == PlannedItem::Kind::loose) {
        const TreeItem& file = *item.file;
        // With no delta the loose file ships whole: read and compressed at write time, or copied
        // from the stream the job already made.
        if (job.whole_stream.empty())
          payload.add_file(item.key, *platform::file_name_to_cp950(file.native), std::uint32_t(file.size));
        else
          payload.add_stream_file(item.key, *platform::file_name_to_cp950(job.whole_stream), std::uint32_t(file.size));
      }
      // Only entries without deltas go into the merge pack. The other changed entries reach the
      // install through their deltas.
      if (item.kind == PlannedItem::Kind::entry && job.deltas.empty()) merges[item.merge].whole.push_back(item.entry);
      record.items.push_back(std::move(guard));
    }
    summary.guard_items = record.items.size();
    // The guard record is stored as it is, without compression.
    patch_pack.add(kGuardEntryName, write_guard_record(record), false);
  }

  // Write the package: the packs first, UPDATA.INI last. A folder is a package once it
  // has UPDATA.INI (pak bundle refuses one without), so a run killed on the way leaves
  // no folder that bundles as if it were whole: without its PATCH.pak it would install
  // as a plain package lacking the deltas' files, without its DLL.pak it would do the
  // removals alone.
  platform::WriteFolder folder;
  if (folder.open(*system_out) != platform::WriteFolder::Status::ok)
    return refuse(shown_path(out) + ": cannot open the folder");
  // DLL.pak is written even when nothing was staged into the payload.
  if (!payload.write(*system_out + "\\DLL", begin_step(progress, "payload"), error)) return false;
  for (Merge& merge : merges) {
    pak::PackWriter pack;
    for (const std::string& directory : merge.difference.added_directories) pack.add_directories(directory);
    // Entry bytes are copied from the mapped new pack and stored as they are, already in their
    // stored form.
    for (const ChangedEntry& entry : guarded ? merge.whole : merge.difference.changed)
      pack.add(entry.path, std::vector<std::uint8_t>(entry.bytes.begin(), entry.bytes.end()), false);
    if (!pack.write(*system_out + "\\" + merge.name, begin_step(progress, "pack " + shown_system(merge.name)), error))
      return false;
    if (!guarded) merge.new_pack.reset();
  }
  if (guarded) {
    const std::string patch_name = kPatchPackName;
    // The pack is written from the PATCH.pak name with its ".pak" cut off, since write adds the
    // extension.
    if (!patch_pack.write(*system_out + "\\" + patch_name.substr(0, patch_name.size() - 4),
                          begin_step(progress, "pack PATCH"), error))
      return false;
    std::error_code failure;
    // Failing to remove the scratch folder is ignored.
    fs::remove_all(scratch, failure);
  }
  // The texts go through the confined write folder in one batch, durable once
  // committed; the batch moves them into place in this order, UPDATA.INI last.
  platform::WriteBatch texts(folder);
  // The batch places the files in this order, so UPDATA.INI comes after NOTE.TXT.
  std::vector<std::pair<const char*, const std::string*>> files;
  if (request.notes) files.emplace_back("NOTE.TXT", &*request.notes);
  files.emplace_back("UPDATA.INI", &ini);
  for (const auto& [name, text] : files) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    const platform::WriteStatus status = texts.write_file(name, platform::ByteView(bytes, text->size()), name);
    if (status != platform::WriteStatus::ok) return refuse(shown_path(out / name) + ": " + write_failure(status));
  }
  if (!texts.commit()) {
    const std::vector<platform::WriteBatch::Failure> failures = texts.take_failures();
    // With no failure listed, the report names UPDATA.INI as failing to write.
    const std::string name = failures.empty() ? "UPDATA.INI" : failures.front().label;
    return refuse(shown_path(out / name) + ": " +
                  write_failure(failures.empty() ? platform::WriteStatus::write_failed : failures.front().status));
  }
  std::error_code failure;
  // The package's files and their sizes, sorted by name; listing errors are ignored.
  for (const auto& entry : fs::directory_iterator(out, failure))
    summary.package_files.emplace_back(shown_path(entry.path().filename()), entry.file_size(failure));
  std::sort(summary.package_files.begin(), summary.package_files.end());
  return true;
}

}  // namespace

bool make_update_package(const PackageRequest& request, PackageProgress* progress, PackageSummary& summary,
                         std::string& error) {
  const fs::path& out = request.package_dir;
  // The package would be scanned as part of the install it is made from.
  bool inside = lies_within(out, request.old_dir) || lies_within(out, request.new_dir);
  for (const fs::path& old_dir : request.more_old_dirs) inside = inside || lies_within(out, old_dir);
  if (inside) {
    error = shown_path(out) + ": the package folder lies inside OLD_DIR or NEW_DIR";
    return false;
  }
  std::error_code failure;
  bool created = false;
  // symlink_status does not follow a link, so a link at out counts as existing but not as a
  // folder, and is refused.
  if (fs::exists(fs::symlink_status(out, failure))) {
    if (!fs::is_directory(fs::symlink_status(out, failure))) {
      error = shown_path(out) + ": exists and is not a folder";
      return false;
    }
    if (!fs::is_empty(out, failure)) {
      error = shown_path(out) + ": the package folder exists and is not empty";
      return false;
    }
  } else {
    if (!fs::create_directories(out, failure)) {
      error = shown_path(out) + ": cannot create the folder: " + failure.message();
      return false;
    }
    created = true;
  }
  if (write_package(request, out, progress, summary, error)) return true;
  // Leave no half-made package behind.
  if (created)
    fs::remove_all(out, failure);
  else
    for (const auto& entry : fs::directory_iterator(out, failure)) fs::remove_all(entry.path(), failure);
  return false;
}

}  // namespace patch
