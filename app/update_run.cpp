// The update run, in its steps (run_update lists them in order):
//   plan            what the configuration asks for: merge packs, removal records
//   settle folder   the install folder, refused unless it can be trusted
//   check package   every pack the run takes from the update package, opened once
//   check install   a guarded package only: each item of the install old, new or
//                   other; other refuses the run, all new ends it
//   wait for game   nothing is written while the game runs
//   write payload   the payload's entries as files in the install folder, each
//                   decoded from the package straight into one write batch; then
//                   the loose files a delta makes
//   delta packs     game packs that only deltas change, rebuilt
//   merge packs     each configured pack into the game's pack of its name
//   remove          the removal records, only when every write before succeeded
//   report          "done", or the number of problems
// Every write lands inside the install folder: its packs come from the update package
// only, and are all checked before anything is written.

#include "app/update_run.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/guard.h"
#include "app/package_check.h"
#include "app/program.h"
#include "app/removals.h"
#include "app/resource.h"
#include "app/run_messages.h"
#include "app/run_notes.h"
#include "app/run_progress.h"
#include "app/run_report.h"
#include "delta/delta.h"
#include "encode/decoded_sink.h"
#include "pak/entry_decoding.h"
#include "pak/entry_path.h"
#include "pak/pack_walk.h"
#include "pak/path_lookup.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/write_batch.h"
#include "platform/write_folder.h"

namespace {

constexpr std::uint32_t SLOT_COUNT = 5;

// The prefix of the temporary names of the scratch files in which a run makes pack
// entries from deltas (ScratchFiles), in the install folder itself.
constexpr std::string_view SCRATCH_PREFIX = "~entry.";

// What the encoding of a rebuild may hold ahead of its writer (pak/encode_ahead.h):
// streams of entries up to about a third of it each, at most about twice it counted as
// three times their input; larger entries are encoded straight into the pack. Keeps
// the run's heap within a few MiB of what it stages, whatever the entries' sizes.
constexpr std::uint64_t ENCODE_AHEAD_BUDGET = std::uint64_t(8) << 20;

std::string pack_section(int n) { return "[pack" + std::to_string(n) + "]"; }

// The "name" of section "[pack{n}]", or null.
const char* merge_pack_name(int n) { return update_ini.get(pack_section(n).c_str(), "name", nullptr); }

// True when the last byte of path is a separator, not the trail byte of a double-byte
// character.
bool ends_in_separator(std::string_view path) {
  return !path.empty() && platform::find_last_separator(path, true) == path.size() - 1;
}

// install_dir without its trailing separators: the folder the run writes into.
std::string folder_of(std::string path) {
  while (ends_in_separator(path)) path.pop_back();
  return path;
}

// A drive letter alone ("C:") names a drive's root once the separator is gone.
bool is_drive_root(std::string_view folder) {
  return folder.size() == 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

// Step: settles the install folder and opens it for writing, or says why it cannot
// be written to.
bool settle_folder(RunNotes& notes, platform::WriteFolder& folder, std::string& folder_path) {
  folder_path = folder_of(install_dir);
  if (folder_path.empty() || is_drive_root(folder_path)) {
    notes.problem(RunProblem::folder_refused, install_dir);
    return false;
  }
  // A folder that depends on the current folder is no install folder: shown as one
  // that is not there.
  if (!platform::is_absolute_path(folder_path)) {
    notes.problem(RunProblem::folder_missing, install_dir);
    return false;
  }
  // The base of every archive of the run is the folder and one separator.
  if (folder_path.size() + 1 > PAK_MAX_BASE_PATH_LENGTH) {
    notes.problem(RunProblem::folder_too_long, install_dir);
    return false;
  }
  if (folder.open(folder_path) != platform::WriteFolder::Status::ok) {
    notes.problem(RunProblem::folder_missing, install_dir);
    return false;
  }
  if (platform::is_file_system_root(folder_path)) {
    notes.problem(RunProblem::folder_refused, install_dir);
    return false;
  }
  notes.folder(folder_path);
  return true;
}

// What the configuration asks the run to do, read before anything else.
struct RunPlan {
  std::vector<std::string> merges;  // names of "[pack0]", "[pack1]", ... in order
  pak::RemovalPlan removals;
  bool removals_sound = true;
  std::string removal_problem;  // why the removal records were refused
  // Packs rebuilt for their removals after the merges: every pack with removals but
  // the last merge's, which takes its removals in its own rebuild.
  std::vector<std::string> removal_packs;
};

// Step: reads the merge packs and removal records of update_ini.
void read_plan(RunPlan& plan) {
  plan.merges = merge_pack_names();
  plan.removals_sound = pak::read_removals(update_ini, plan.removals, plan.removal_problem);
}

// The packs with removals but the last merge's: they are rebuilt for their removals
// after the merges.
std::vector<std::string> packs_rebuilt_for_removals(const RunPlan& plan, const pak::PackRemovalIndex& index) {
  std::vector<std::string> packs;
  const std::string last_merge = plan.merges.empty() ? std::string() : folded_name(plan.merges.back());
  for (const std::string& name : index.names())
    if (plan.merges.empty() || folded_name(name) != last_merge) packs.push_back(name);
  return packs;
}

// The packs of the update package, opened once by the check and used by the steps
// after it.
struct Package {
  PakArchive payload;
  std::vector<std::unique_ptr<PakArchive>> merges;  // one for each name of RunPlan::merges
  std::optional<PatchPack> patch;                   // a guarded package's PATCH.pak
};

// Step: opens the packs the run takes from the update package before anything is
// written: the payload, when there is one, must be readable, and every configured
// merge pack must be named plainly, be there and be readable. The removal records
// must be sound too.
bool check_package(RunNotes& notes, const RunPlan& plan, Package& package) {
  package.payload.reporter = &notes;
  if (package.payload.open_package("dll", SLOT_COUNT) != 1) {
    notes.problem(RunProblem::package_damaged, "DLL.PAK");
    return false;
  }
  for (std::size_t n = 0; n < plan.merges.size(); ++n) {
    const std::string& name = plan.merges[n];
    if (!is_plain_pack_name(name) || is_patch_pack_name(name)) {
      notes.problem(RunProblem::package_damaged, pack_section(int(n)) + " name=" + name);
      return false;
    }
    auto pack = std::make_unique<PakArchive>();
    pack->reporter = &notes;
    if (pack->open_package(name.c_str(), SLOT_COUNT) != 1 || pack->is_open != 1) {
      notes.problem(RunProblem::package_damaged, name + ".pak");
      return false;
    }
    package.merges.push_back(std::move(pack));
  }
  if (!plan.removals_sound) {
    notes.problem(RunProblem::package_damaged, plan.removal_problem);
    return false;
  }
  if (const auto bytes = platform::find_resource(patch::kPatchPackName)) {
    package.patch.emplace();
    if (std::string why; !read_patch_pack(*bytes, *package.patch, why)) {
      notes.problem(RunProblem::package_damaged, patch::kPatchPackName, why);
      return false;
    }
  }
  return true;
}

// What the look at a guarded package's install found, and what the run does with
// each item.
struct GuardPlan {
  const PatchPack* patch = nullptr;          // null: the package has no guard, everything is written
  std::vector<ItemLook> looks;               // one for each item of the record
  std::map<std::string, std::size_t> loose;  // folded path -> item
  std::map<std::string, std::map<std::string, std::size_t>> packs;  // folded pack -> folded entry -> item
  // The folders of the loose files (the install folder itself among them): a killed
  // run may have left temporary files there, beside the files or packs it wrote.
  std::set<std::string> directories;

  const patch::GuardItem& item(std::size_t i) const { return patch->record.items[i]; }
  // The delta that makes item i from what the install has, or empty.
  std::span<const std::uint8_t> delta_of(std::size_t i) const {
    const ItemLook& look = looks[i];
    if (look.state != ItemState::old_release || !look.found || !item(i).new_content) return {};
    return patch->find_delta(*look.found, *item(i).new_content);
  }
  // Whether the package's whole content for item i is left out: the install has it
  // already, or a delta makes it.
  bool leaves_out(std::size_t i) const { return looks[i].state == ItemState::new_release || !delta_of(i).empty(); }
  // The item of the pack entry (folded names), or nothing.
  std::optional<std::size_t> entry_item(const std::string& pack, const std::string& entry) const {
    const auto found_pack = packs.find(pack);
    if (found_pack == packs.end()) return std::nullopt;
    const auto found = found_pack->second.find(entry);
    if (found == found_pack->second.end()) return std::nullopt;
    return found->second;
  }
  // Leaves out, from an import into the game's pack (or the install folder, for an
  // empty pack name), the entries whose content the run does not take from the package.
  std::function<bool(const std::string&)> import_skips(const std::string& pack) const {
    if (patch == nullptr) return {};
    return [this, pack = folded_name(pack)](const std::string& name) {
      std::optional<std::size_t> i;
      if (pack.empty()) {
        const auto found = loose.find(folded_name(name));
        if (found != loose.end()) i = found->second;
      } else {
        i = entry_item(pack, folded_name(name));
      }
      return i && leaves_out(*i);
    };
  }
  // Game packs (folded) that some delta changes.
  std::vector<std::string> delta_packs() const {
    std::vector<std::string> names;
    for (std::size_t i = 0; patch != nullptr && i < looks.size(); ++i)
      if (item(i).in_pack() && !delta_of(i).empty() &&
          std::find(names.begin(), names.end(), item(i).pack) == names.end())
        names.push_back(item(i).pack);
    return names;
  }
};

enum class GuardVerdict { apply, up_to_date, refused };

// Removes the scratch files that a run killed after its last rebuild left in the
// install folder: a run that goes on to write removes them with its first write
// batch, one that finds the install new throughout here.
void remove_stale_scratch(platform::WriteFolder& folder) {
  for (const std::string& name : folder.names(""))
    if (name.starts_with(SCRATCH_PREFIX) && platform::is_own_temp_name(name)) folder.remove(name);
}

// Step: a guarded package's look at the install, before the game is waited for and
// before anything is written. An item of another release refuses the run; an install
// that is new throughout needs nothing; otherwise the items already new are logged as
// skipped.
GuardVerdict check_install(DialogView& view, RunNotes& notes, platform::WriteFolder& folder,
                           const std::string& folder_path, const Package& package, GuardPlan& guard) {
  if (!package.patch) return GuardVerdict::apply;
  guard.patch = &*package.patch;
  const patch::GuardRecord& record = package.patch->record;
  guard.looks = look_at_install(record, folder);
  if (any_other(guard.looks)) {
    notes.problem(RunProblem::wrong_release, folder_path, wrong_release_text(record, guard.looks));
    return GuardVerdict::refused;
  }
  if (wholly_new(guard.looks)) {
    remove_stale_scratch(folder);
    notes.up_to_date(folder_path);
    view.show_run_progress(0, 0, ALREADY_UP_TO_DATE_TEXT);
    return GuardVerdict::up_to_date;
  }
  guard.directories.insert("");
  for (std::size_t i = 0; i < record.items.size(); ++i) {
    const patch::GuardItem& item = record.items[i];
    if (item.in_pack())
      guard.packs[folded_name(item.pack)][folded_name(item.path)] = i;
    else
      guard.loose[folded_name(item.path)] = i;
    const std::string file = item.in_pack() ? platform::join_relative(item.pack, item.path) : item.path;
    if (const std::size_t last = platform::find_last_separator(file, true); last != std::string::npos)
      guard.directories.insert(file.substr(0, last));
    if (guard.looks[i].state == ItemState::new_release && !item.check_only)
      notes.skipped(folder_path + "\\" + shown_item_path(item));
  }
  return GuardVerdict::apply;
}

// How often the run looks again whether the game has closed.
constexpr unsigned GAME_POLL_MILLISECONDS = 250;

// Bytes that writing every entry of the pack as a file produces: decoded sizes of
// EnCode entries, stored sizes of raw ones.
std::uint64_t decoded_bytes(const PakArchive& pack) {
  if (pack.is_open != 1) return 0;
  std::uint64_t total = 0;
  pak::WalkCallbacks callbacks;
  callbacks.on_entry = [&](const pak::WalkEntry& entry) {
    total += pak::looks_encoded(entry.bytes) && entry.bytes.size() >= 10 ? pak::encoded_size(entry.bytes)
                                                                         : entry.bytes.size();
  };
  pak::walk_pack(pack.view, pack.view_size, callbacks);
  return total;
}

// The bytes the whole run will write: the payload's files, and for each merge the
// rebuilt pack (about the old pack and the merged entries) or the loose files.
std::uint64_t planned_bytes(platform::WriteFolder& folder, const RunPlan& plan, const Package& package) {
  std::uint64_t total = decoded_bytes(package.payload);
  for (std::size_t n = 0; n < plan.merges.size(); ++n) {
    const PakArchive& source = *package.merges[n];
    PakArchive target;
    if (target.open_in(folder, plan.merges[n], SLOT_COUNT, 0) == 1 && target.is_open == 1)
      total += target.view_size + source.view_size;
    else
      total += decoded_bytes(source);
  }
  return total;
}

// Step: waits while the game still runs, saying so. False when the user stopped the run.
bool wait_for_game(DialogView& view) {
  bool told = false;
  while (game_still_running()) {
    if (!told) view.show_run_progress(0, 0, GAME_RUNNING_TEXT);
    told = true;
    if (view.stop_requested()) return false;
    view.pause(GAME_POLL_MILLISECONDS);
  }
  return !view.stop_requested();
}

// What the writing steps share: where they write, and whom they tell.
struct RunTarget {
  DialogView& view;
  RunNotes& notes;
  RunProgress& progress;
  platform::WriteFolder& folder;
  const std::string& folder_path;
};

// Hands a delta's output on to a file being written, counting it as progress.
class WriterOutput final : public delta::DeltaOutput {
 public:
  WriterOutput(platform::FileWriter& writer, RunProgress& progress) : writer_(writer), progress_(progress) {}
  bool write(std::span<const std::uint8_t> bytes) override {
    progress_.wrote(bytes.size());
    return writer_.write(bytes.data(), bytes.size());
  }

 private:
  platform::FileWriter& writer_;
  RunProgress& progress_;
};

// A file made from its old content and a delta, for a write batch: the batch puts it
// in place only when the delta applied, its result's size and hash checked.
class DeltaProducer final : public platform::FileProducer {
 public:
  DeltaProducer(std::span<const std::uint8_t> old_bytes, std::span<const std::uint8_t> delta, RunProgress& progress)
      : old_bytes_(old_bytes), delta_(delta), progress_(progress) {}
  bool produce(platform::FileWriter& writer) override {
    WriterOutput out(writer, progress_);
    status = delta::apply_delta(old_bytes_, delta_, out);
    return status == delta::DeltaStatus::ok;
  }
  delta::DeltaStatus status = delta::DeltaStatus::ok;

 private:
  std::span<const std::uint8_t> old_bytes_;
  std::span<const std::uint8_t> delta_;
  RunProgress& progress_;
};

// The scratch files of one pack's entry deltas, in the install folder: named as this
// program names its temporary files (platform::temp_file_name), so that files a
// killed run left are taken for stale temporaries and removed by the next run's write
// batch, and never for game files. Each is removed when the object goes, or before.
// Declared before the archive that maps them, so that the mappings close first.
class ScratchFiles {
 public:
  explicit ScratchFiles(platform::WriteFolder& folder) : folder_(folder) {}
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;
  ~ScratchFiles() {
    for (const std::string& relative : files_) folder_.remove(relative);
  }

  // Creates a new scratch file open in out: its path in the folder, or empty when
  // none can be created.
  std::string create(platform::OutputFile& out) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string relative = platform::temp_file_name(SCRATCH_PREFIX);
      switch (folder_.create_new(relative, out)) {
        case platform::OutputFile::Status::ok:
          files_.push_back(relative);
          return relative;
        case platform::OutputFile::Status::exists:
          continue;
        case platform::OutputFile::Status::failed:
          return {};
      }
    }
    return {};
  }
  // Removes the scratch file relative now (its mappings closed).
  void remove(const std::string& relative) {
    folder_.remove(relative);
    files_.erase(std::remove(files_.begin(), files_.end(), relative), files_.end());
  }

 private:
  platform::WriteFolder& folder_;
  std::vector<std::string> files_;
};

// Writes decoded bytes or a delta's output into a scratch file.
class ScratchWriter final : public DecodedSink, public delta::DeltaOutput {
 public:
  explicit ScratchWriter(platform::OutputFile& file) : file_(file) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    failed_ = failed_ || !file_.write(data, size);
    return !failed_;
  }
  bool write(std::span<const std::uint8_t> bytes) override { return write(bytes.data(), bytes.size()); }
  bool failed() const { return failed_; }

 private:
  platform::OutputFile& file_;
  bool failed_ = false;
};

// Writes a new scratch file with fill (false when it fails for a reason of its own:
// fill_failed is then set). ok with the file's path in relative; otherwise nothing of
// the file is left.
platform::WriteStatus write_scratch(ScratchFiles& scratch, const std::function<bool(ScratchWriter&)>& fill,
                                    std::string& relative, bool& fill_failed) {
  fill_failed = false;
  platform::OutputFile out;
  relative = scratch.create(out);
  if (relative.empty()) return platform::WriteStatus::cannot_open;
  ScratchWriter writer(out);
  const bool filled = fill(writer);
  const bool closed = out.close();
  if (filled && closed) return platform::WriteStatus::ok;
  scratch.remove(relative);
  relative.clear();
  fill_failed = !filled && !writer.failed();
  return platform::WriteStatus::write_failed;
}

// Writes, in one batch, the files that deltas make: each is a pair of the item and the
// file's path below the install folder. The old file is read through a mapping; the
// new one replaces it only when the delta's result is what it names, so a delta that
// fails leaves the old file as it was. With clean_first, the temporary files a killed
// run left in the guard's folders go first, also where nothing is left to write (its
// files already new).
void write_delta_files(RunTarget& run, const GuardPlan& guard,
                       const std::vector<std::pair<std::size_t, std::string>>& files, bool clean_first = false) {
  if (files.empty() && !clean_first) return;
  platform::WriteBatch batch(run.folder);
  batch.remove_stale_temporaries(true);
  if (clean_first)
    for (const std::string& directory : guard.directories) batch.clean_directory(directory);
  std::vector<std::string> written;
  for (const auto& [i, relative] : files) {
    const std::string path = run.folder_path + "\\" + relative;
    run.progress.item(path);
    platform::MappedFile old_file;
    if (run.folder.map(relative, old_file) != platform::MappedFile::Status::ok) {
      run.notes.problem(RunProblem::not_written, path, "the old file cannot be read");
      continue;
    }
    DeltaProducer producer({old_file.data(), old_file.size()}, guard.delta_of(i), run.progress);
    const platform::WriteStatus status = batch.write_file(relative, producer, path);
    // The old file is let go before the batch moves the new one over it.
    old_file.close();
    if (producer.status != delta::DeltaStatus::ok)
      run.notes.problem(RunProblem::not_written, path, delta::delta_status_text(producer.status));
    else if (status != platform::WriteStatus::ok)
      run.notes.write_failed(status, path);
    else
      written.push_back(path);
  }
  batch.commit();
  for (const auto& failure : batch.take_failures()) {
    run.notes.write_failed(failure.status, failure.label);
    written.erase(std::remove(written.begin(), written.end(), failure.label), written.end());
  }
  for (const std::string& path : written) run.notes.written(path);
}

// The entries of the game pack pack (folded) that deltas make, with their paths below
// the install folder as loose files: for a game without that pack.
std::vector<std::pair<std::size_t, std::string>> delta_files_of_pack(const GuardPlan& guard, const std::string& pack) {
  std::vector<std::pair<std::size_t, std::string>> files;
  const auto found = guard.packs.find(pack);
  if (found == guard.packs.end()) return files;
  for (const auto& [entry, i] : found->second)
    if (!guard.delta_of(i).empty())
      files.emplace_back(i, platform::join_relative(guard.item(i).pack, guard.item(i).path));
  return files;
}

// Stages on the open game pack target each of its entries that a delta makes: the old
// entry (decoded when EnCode-stored), the delta applied, the result stored as the new
// release stores it (EnCode-compressed by the rebuild's exact encoder, or raw as it is).
// A decoded old entry and each result lie in scratch files, read through mappings, so
// that no entry is held on the heap; each result's mapping stays with its staged entry
// until the rebuild. A delta that fails stages nothing and is a problem. Returns how
// many were staged.
int stage_entry_deltas(RunTarget& run, const GuardPlan& guard, const std::string& pack, PakArchive& target,
                       ScratchFiles& scratch) {
  int staged = 0;
  const auto found = guard.packs.find(folded_name(pack));
  if (found == guard.packs.end() || target.is_open != 1) return staged;
  for (const auto& [name, i] : found->second) {
    const auto delta = guard.delta_of(i);
    if (delta.empty()) continue;
    const std::string path = target.base_path + ".pak\\" + guard.item(i).path;
    const auto record = pak::lookup_path(target.view, target.view_size, name);
    const auto stored = record ? record->directory.stretch(record->index) : std::nullopt;
    if (!stored) {
      run.notes.problem(RunProblem::not_written, path, "the old entry cannot be read");
      continue;
    }
    // The old entry: from the pack's mapping, or decoded into a scratch file and mapped.
    platform::MappedFile decoded;
    std::string decoded_relative;
    std::span<const std::uint8_t> old_bytes = *stored;
    if (pak::looks_encoded(*stored)) {
      bool unreadable = false;
      const auto status = write_scratch(
          scratch, [&](ScratchWriter& writer) { return pak::decode_entry_to(*stored, writer).ok; }, decoded_relative,
          unreadable);
      if (status == platform::WriteStatus::ok &&
          run.folder.map(decoded_relative, decoded) != platform::MappedFile::Status::ok) {
        scratch.remove(decoded_relative);
        unreadable = true;
      }
      if (unreadable) {
        run.notes.problem(RunProblem::not_written, path, "the old entry cannot be read");
        continue;
      }
      if (status != platform::WriteStatus::ok) {
        run.notes.write_failed(status, path);
        continue;
      }
      old_bytes = {decoded.data(), decoded.size()};
    }
    // The delta applied into a scratch file: the result's size and hash are checked.
    delta::DeltaStatus applied = delta::DeltaStatus::ok;
    std::string relative;
    bool failed = false;
    const auto status = write_scratch(
        scratch,
        [&](ScratchWriter& writer) {
          applied = delta::apply_delta(old_bytes, delta, writer);
          return applied == delta::DeltaStatus::ok;
        },
        relative, failed);
    decoded.close();
    if (!decoded_relative.empty()) scratch.remove(decoded_relative);
    if (failed) {
      run.notes.problem(RunProblem::not_written, path, delta::delta_status_text(applied));
      continue;
    }
    if (status != platform::WriteStatus::ok) {
      run.notes.write_failed(status, path);
      continue;
    }
    auto result = std::make_unique<platform::MappedFile>();
    if (run.folder.map(relative, *result) != platform::MappedFile::Status::ok) {
      scratch.remove(relative);
      run.notes.write_failed(platform::WriteStatus::write_failed, path);
      continue;
    }
    // An entry the new release stores raw is stored as it is, not encoded.
    if (target.stage_mapped_entry(name.c_str(), std::move(result), !guard.item(i).new_encoded) != 1) continue;
    ++staged;
  }
  return staged;
}

// Step: writes every entry of the payload as a file below the install folder, but
// those a guarded package's install already has or a delta makes; then the files
// deltas make. Each entry goes from the package's mapping into the write batch as it
// is decoded: nothing of the payload is held in memory.
void write_payload(RunTarget& run, PakArchive& payload, const GuardPlan& guard) {
  run.progress.set_prefix(WRITING_TEXT);
  PakArchive installation;
  installation.reporter = &run.notes;
  installation.progress = &run.progress;
  installation.import_skips = guard.import_skips("");
  if (installation.open_in(run.folder, "", SLOT_COUNT, 1) == 1)
    installation.import_pack(payload);
  else
    run.notes.problem(RunProblem::game_pack_unreadable, run.folder_path + "\\.pak");
  std::vector<std::pair<std::size_t, std::string>> files;
  for (const auto& [name, i] : guard.loose)
    if (!guard.delta_of(i).empty()) files.emplace_back(i, guard.item(i).path);
  write_delta_files(run, guard, files, guard.patch != nullptr);
}

// Step: rebuilds each game pack that deltas change and no merge pack names, with the
// entries the deltas make (as loose files below its name when the game has no such
// pack). Before the merges, so that the last merge is still the last write before the
// removals.
void write_delta_packs(RunTarget& run, const RunPlan& plan, const GuardPlan& guard) {
  for (const std::string& name : guard.delta_packs()) {
    const bool merged = std::any_of(plan.merges.begin(), plan.merges.end(),
                                    [&](const std::string& merge) { return folded_name(merge) == folded_name(name); });
    if (merged) continue;
    ScratchFiles scratch(run.folder);
    PakArchive target;
    target.encode_ahead_budget = ENCODE_AHEAD_BUDGET;
    target.reporter = &run.notes;
    target.progress = &run.progress;
    run.progress.set_prefix(MERGING_TEXT);
    if (target.open_in(run.folder, name, SLOT_COUNT, 0) != 1) {
      run.notes.problem(RunProblem::game_pack_unreadable, run.folder_path + "\\" + name + ".pak");
      continue;
    }
    if (target.is_open != 1) {
      run.progress.set_prefix(WRITING_TEXT);
      write_delta_files(run, guard, delta_files_of_pack(guard, folded_name(name)));
      continue;
    }
    if (stage_entry_deltas(run, guard, name, target, scratch) > 0 &&
        target.rebuild((target.base_path + "temp").c_str(), 1) == 1)
      run.notes.merged(target.rebuilt_path);
  }
}

// Step: merges the package's pack source into the game's pack name: a rebuild of the
// pack, or loose files below name when the game has no such pack. With removals, the
// entries listed for the pack leave in the same rebuild. The merge stages source's
// entries without a copy: source (the package's pack) outlives target.
void merge_pack(RunTarget& run, const std::string& name, PakArchive& source, const pak::PackRemovalIndex* removals,
                const GuardPlan& guard) {
  pack_path = run.folder_path + "\\";
  join_path(pack_path, name);
  ScratchFiles scratch(run.folder);
  PakArchive target;
  target.encode_ahead_budget = ENCODE_AHEAD_BUDGET;
  target.reporter = &run.notes;
  target.progress = &run.progress;
  run.progress.set_prefix(MERGING_TEXT);
  if (target.open_in(run.folder, name, SLOT_COUNT, 0) != 1) {
    run.notes.problem(RunProblem::game_pack_unreadable, pack_path + ".pak");
    return;
  }
  if (target.is_open != 1) run.progress.set_prefix(WRITING_TEXT);
  // A guarded package's entries that the install has, or that deltas make, are left
  // out of the merge; the deltas' entries join it.
  target.import_skips = guard.import_skips(name);
  if (target.is_open == 1)
    stage_entry_deltas(run, guard, name, target, scratch);
  else
    write_delta_files(run, guard, delta_files_of_pack(guard, folded_name(name)));
  std::vector<std::string> removed;
  if (removals != nullptr) removed = stage_pack_removals(target, *removals, name);
  const std::string shown_pack = target.base_path + ".pak";
  if (target.import_pack(source) == 1 && !target.rebuilt_path.empty()) {
    run.notes.merged(target.rebuilt_path);
    // An entry the merge brings again is replaced, not removed.
    for (const std::string& entry : removed)
      if (source.find_record(entry.c_str()) == nullptr) run.notes.removed(shown_pack + "\\" + entry);
  }
}

// Step: merges each configured pack in order, moving the progress bar after each. The
// last merge takes its pack's removals when every write before it succeeded: nothing
// is written after it, and its rebuild replaces the pack in one step.
void merge_packs(RunTarget& run, const RunPlan& plan, Package& package, const GuardPlan& guard,
                 const pak::PackRemovalIndex& removal_index) {
  const int merge_count = int(plan.merges.size());
  for (int n = 0; n < merge_count; ++n) {
    const bool takes_removals = n == merge_count - 1 && run.notes.problems() == 0;
    merge_pack(run, plan.merges[n], *package.merges[n], takes_removals ? &removal_index : nullptr, guard);
    run.view.set_progress_position(n + 1);
    run.view.pause(100);
  }
}

// Rebuilds the game's pack name without the entries listed for it.
void remove_pack_entries(RunTarget& run, const std::string& name, const pak::PackRemovalIndex& removals) {
  PakArchive target;
  target.reporter = &run.notes;
  target.progress = &run.progress;
  if (target.open_in(run.folder, name, SLOT_COUNT, 0) != 1) {
    run.notes.problem(RunProblem::game_pack_unreadable, run.folder_path + "\\" + name + ".pak");
    return;
  }
  const auto removed = stage_pack_removals(target, removals, name);
  if (removed.empty()) return;
  const std::string shown_pack = target.base_path + ".pak";
  if (target.rebuild((target.base_path + "temp").c_str(), 1) == 1)
    for (const std::string& entry : removed) run.notes.removed(shown_pack + "\\" + entry);
}

// Deletes the listed loose files, then the listed folders that are empty by then. A
// file that is not there is no error; one that cannot be deleted is a problem like a
// file that cannot be written, and the run goes on. A folder that still holds
// something stays.
void delete_loose_files(RunTarget& run, const pak::RemovalPlan& plan) {
  auto remove = [&](platform::WriteFolder::RemoveStatus status, const std::string& relative) {
    const std::string path = run.folder_path + "\\" + relative;
    if (RunProblem problem; problem_of(status, problem))
      run.notes.problem(problem, path);
    else if (status == platform::WriteFolder::RemoveStatus::removed)
      run.notes.removed(path);
  };
  run.folder.keep_listings_for_removals(true);
  for (const std::string& file : plan.files) remove(run.folder.remove_file(file), file);
  for (const std::string& directory : plan.directories) remove(run.folder.remove_empty_directory(directory), directory);
  run.folder.keep_listings_for_removals(false);
}

// Step: the removals, only when every write before them succeeded, so that no file
// or entry goes whose replacement was not written; otherwise they wait for the next
// run. position is the progress bar's position after the merges.
void remove_old(RunTarget& run, const RunPlan& plan, const pak::PackRemovalIndex& index, int position) {
  if (plan.removals.empty()) return;
  if (run.notes.problems() > 0) {
    run.notes.problem(RunProblem::removals_not_done, run.folder_path);
    return;
  }
  run.progress.set_prefix(MERGING_TEXT);
  for (const std::string& name : plan.removal_packs) {
    remove_pack_entries(run, name, index);
    run.view.set_progress_position(++position);
  }
  delete_loose_files(run, plan.removals);
}

}  // namespace

std::function<bool()> game_still_running = [] { return platform::game_window_exists(GAME_WINDOW_CLASS); };

std::vector<std::string> merge_pack_names() {
  std::vector<std::string> names;
  while (const char* name = merge_pack_name(int(names.size()))) names.emplace_back(name);
  return names;
}

void join_path(std::string& buffer, std::string_view name) {
  if (!buffer.empty() && !ends_in_separator(buffer)) buffer += '\\';
  buffer += name;
}

int run_update(DialogView& view) {
  RunNotes notes(view);
  RunPlan plan;
  read_plan(plan);
  const pak::PackRemovalIndex removal_index(plan.removals);
  plan.removal_packs = packs_rebuilt_for_removals(plan, removal_index);
  const int merge_count = int(plan.merges.size());
  // Packs rebuilt for removals count as merges on the progress bar.
  view.set_progress_range(merge_count + int(plan.removal_packs.size()));

  platform::WriteFolder folder;
  std::string folder_path;
  if (!settle_folder(notes, folder, folder_path)) return RUN_DONE;
  Package package;
  if (!check_package(notes, plan, package)) return RUN_DONE;
  GuardPlan guard;
  switch (check_install(view, notes, folder, folder_path, package, guard)) {
    case GuardVerdict::refused:
      return RUN_REFUSED;
    case GuardVerdict::up_to_date:
      return RUN_DONE;
    case GuardVerdict::apply:
      if (package.patch) platform::request_game_close(GAME_WINDOW_CLASS);
      break;
  }
  // The game's files are not touched while it runs; once writing starts, the run
  // cannot be stopped.
  if (!wait_for_game(view)) return RUN_STOPPED;
  view.enable_control(IDCANCEL, false);

  RunProgress progress(view, planned_bytes(folder, plan, package));
  RunTarget run{view, notes, progress, folder, folder_path};
  write_payload(run, package.payload, guard);
  write_delta_packs(run, plan, guard);
  merge_packs(run, plan, package, guard, removal_index);
  remove_old(run, plan, removal_index, merge_count);
  // Report: "done", or the number of problems.
  progress.finish(notes.problems());
  return RUN_DONE;
}
