// pak diff OLD_DIR NEW_DIR PACKAGE_DIR, or pak diff --from OLD_DIR... NEW_DIR
// PACKAGE_DIR: the update package that turns one install of the game (or any of
// several) into another (patch/update_package.h), and a summary of what it does.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pak/removal_records.h"
#include "patch/release_notes.h"
#include "patch/update_package.h"
#include "tools/command_registry.h"
#include "tools/display_path.h"
#include "tools/progress_bar.h"
#include "tools/regular_file.h"
#include "tools/utf8_paths.h"

namespace {

using patch::PackageSummary;
using patch::PackSummary;

// Filled by the diff command's options when the command line is parsed. The has_ flags and
// guard_given are set from option counts just before run_diff, because the string fields alone
// cannot tell an option left out from one given empty or given its default.
struct Options {
  std::vector<std::string> folders;  // OLD_DIR NEW_DIR PACKAGE_DIR, or NEW_DIR PACKAGE_DIR after --from
  std::vector<std::string> from;
  std::string win_ini, dir, notes, notes_encoding = "utf8";
  std::string guard = "changes", from_name, to_name;
  // Passed straight to the request; the option's help calls 0 one thread per core.
  unsigned threads = 0;
  bool has_win_ini = false, has_dir = false, json = false, no_guard = false, guard_given = false;
};

// One progress bar per step on stderr.
class StepBars final : public patch::PackageProgress {
 public:
  // The old bar is destroyed before label_ is reassigned, so the previous step's line ends first
  // and no live bar is left holding a pointer into a string being overwritten. The new bar gets
  // label_'s characters, which stay valid as long as the bar does.
  ProgressListener* step(const std::string& label) override {
    bar_.reset();  // ends the last step's line
    label_ = label;
    bar_ = std::make_unique<tools::ProgressBar>(label_.c_str());
    return bar_.get();
  }
  // Called once making is over, so the last bar's line ends before warnings and the summary are
  // printed.
  void finish() { bar_.reset(); }

 private:
  std::string label_;
  std::unique_ptr<tools::ProgressBar> bar_;
};

// The first paths of a list, one a line; --json gives them all.
void print_list(const char* label, const std::vector<std::string>& paths) {
  // With 25 paths, 20 lines are printed, then "... and 5 more".
  constexpr std::size_t SHOWN = 20;
  for (std::size_t i = 0; i < paths.size() && i < SHOWN; ++i)
    std::cerr << "  " << label << " " << display_path(paths[i]) << "\n";
  if (paths.size() > SHOWN) std::cerr << "  " << label << " ... and " << paths.size() - SHOWN << " more\n";
}

// The human summary goes to stderr, so stdout carries only the --json output. "No differences" is
// an extra line: the zero counts still follow.
void print_summary(const PackageSummary& outcome) {
  std::uintmax_t bytes = 0;
  for (const auto& file : outcome.package_files) bytes += file.second;
  if (outcome.same()) std::cerr << "pak diff: no differences: the package changes nothing\n";
  std::cerr << "pak diff: loose files: " << outcome.added.size() << " added, " << outcome.changed.size() << " changed, "
            << outcome.removed.size() << " removed; folders removed: " << outcome.folders_removed.size() << "\n";
  print_list("+", outcome.added);
  print_list("*", outcome.changed);
  print_list("-", outcome.removed);
  for (const PackSummary& pack : outcome.packs)
    std::cerr << "pak diff: " << display_path(pack.name) << ".pak: " << pack.added << " entries added, " << pack.changed
              << " changed, " << pack.removed << " removed\n";
  // The guard and delta lines appear only when there is something to count.
  if (outcome.guard_items > 0)
    std::cerr << "pak diff: guard: " << outcome.guard_items << " items (" << outcome.check_only_items
              << " checked only)\n";
  // Each large delta is shown beside its whole size: whole 1000 and deltas 300 print "saved 700".
  for (const patch::DeltaSaving& saving : outcome.large_deltas)
    std::cerr << "pak diff: delta " << display_path(saving.path) << ": " << saving.deltas << " bytes for "
              << saving.size << " (whole " << saving.whole << ", saved " << saving.whole - saving.deltas << ")\n";
  if (outcome.delta_items > 0)
    std::cerr << "pak diff: deltas: " << outcome.delta_items << " items in " << outcome.delta_bytes
              << " bytes instead of " << outcome.delta_whole_bytes << " whole (saved "
              << outcome.delta_whole_bytes - outcome.delta_bytes << ")\n";
  std::cerr << "pak diff: package: " << outcome.package_files.size() << " files, " << bytes << " bytes\n";
}

// Adds up the same byte counts print_summary totals; used for the cumulative package and for each
// single one.
std::uintmax_t package_bytes(const PackageSummary& outcome) {
  std::uintmax_t bytes = 0;
  for (const auto& file : outcome.package_files) bytes += file.second;
  return bytes;
}

// The packs, large and files arrays are opened here and closed by the "]" written in the final
// stream line, while list closes its own. Every element but the first is preceded by a comma.
void print_json(const PackageSummary& outcome) {
  auto list = [](const std::vector<std::string>& paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? "," : "") + json_string(display_path(paths[i]));
    return text + "]";
  };
  std::uintmax_t bytes = 0;
  std::string files = "[";
  for (std::size_t i = 0; i < outcome.package_files.size(); ++i) {
    bytes += outcome.package_files[i].second;
    files += std::string(i ? "," : "") + "{\"name\":" + json_string(outcome.package_files[i].first) +
             ",\"bytes\":" + std::to_string(outcome.package_files[i].second) + "}";
  }
  std::string packs = "[";
  for (std::size_t i = 0; i < outcome.packs.size(); ++i) {
    const PackSummary& pack = outcome.packs[i];
    packs += std::string(i ? "," : "") + "{\"name\":" + json_string(display_path(pack.name)) +
             ",\"added\":" + std::to_string(pack.added) + ",\"changed\":" + std::to_string(pack.changed) +
             ",\"removed\":" + std::to_string(pack.removed) + ",\"merge_pack\":" + (pack.merged ? "true" : "false") +
             "}";
  }
  std::string large = "[";
  for (std::size_t i = 0; i < outcome.large_deltas.size(); ++i) {
    const patch::DeltaSaving& saving = outcome.large_deltas[i];
    large += std::string(i ? "," : "") + "{\"path\":" + json_string(display_path(saving.path)) +
             ",\"size\":" + std::to_string(saving.size) + ",\"whole\":" + std::to_string(saving.whole) +
             ",\"deltas\":" + std::to_string(saving.deltas) + "}";
  }
  // One JSON object on a single line of stdout.
  std::cout << "{\"same\":" << (outcome.same() ? "true" : "false") << ",\"files\":{\"added\":" << list(outcome.added)
            << ",\"changed\":" << list(outcome.changed) << ",\"removed\":" << list(outcome.removed)
            << "},\"folders_removed\":" << list(outcome.folders_removed) << ",\"packs\":" << packs
            << "],\"guard\":{\"items\":" << outcome.guard_items << ",\"check_only\":" << outcome.check_only_items
            << "},\"deltas\":{\"items\":" << outcome.delta_items << ",\"bytes\":" << outcome.delta_bytes
            << ",\"whole_bytes\":" << outcome.delta_whole_bytes << ",\"large\":" << large << "]}"
            << ",\"package\":{\"files\":" << files << "],\"bytes\":" << bytes << "}}\n";
}

// An [inst] value given as an option, as system bytes; false, with the line to print,
// when the configuration cannot hold it.
bool inst_value(const char* option, const char* key, const std::string& given, std::optional<std::string>& value,
                std::string& error) {
  // Two checks in order: the option must convert to code page 950, then the converted bytes must
  // be acceptable to pak::ini_value_problem for this key. value is set only when both pass, so an
  // option not given leaves the request's optional empty.
  std::string system;
  if (!tools::to_system(given, system)) {
    error = std::string(option) + ": characters outside code page 950";
    return false;
  }
  if (const char* why = pak::ini_value_problem(key, system)) {
    error = std::string(option) + " " + given + ": " + why;
    return false;
  }
  value = std::move(system);
  return true;
}

// A guard label as system bytes; false, with the line to print, when code page 950
// cannot hold it.
bool guard_label(const char* option, const std::string& given, std::string& label, std::string& error) {
  // The limit is counted in converted bytes, so a character taking two bytes in code page 950
  // counts twice.
  constexpr std::size_t LONGEST = 200;  // a line of a message box
  if (!tools::to_system(given, label)) {
    error = std::string(option) + " " + given + ": characters outside code page 950";
    return false;
  }
  if (label.size() > LONGEST) {
    error = std::string(option) + ": longer than " + std::to_string(LONGEST) + " bytes";
    return false;
  }
  return true;
}

// The package of one old release alone, made beside the cumulative one for its
// size, then removed; nothing when it cannot be made.
std::optional<std::uintmax_t> single_package_bytes(const patch::PackageRequest& cumulative, std::size_t old,
                                                   const std::filesystem::path& where) {
  // A copy of the cumulative request narrowed to one old release: old 0 keeps old_dir, old k takes
  // more_old_dirs[k - 1]. With --from A --from B --from C, old 2 builds from C alone into
  // where/single-2.
  patch::PackageRequest request = cumulative;
  if (old > 0) request.old_dir = cumulative.more_old_dirs[old - 1];
  request.more_old_dirs.clear();
  request.package_dir = where / ("single-" + std::to_string(old));
  PackageSummary summary;
  std::string error;
  // No progress listener, so no bars are shown. The folder is removed whether or not the package
  // was made, and removal errors are ignored.
  const bool made = patch::make_update_package(request, nullptr, summary, error);
  std::error_code ignored;
  std::filesystem::remove_all(request.package_dir, ignored);
  if (!made) return std::nullopt;
  return package_bytes(summary);
}

int run_diff(const Options& options) {
  patch::PackageRequest request;
  std::string error;
  // With --from, folders holds NEW_DIR PACKAGE_DIR (wanted 2); without, OLD_DIR NEW_DIR
  // PACKAGE_DIR (wanted 3). Indexing from the end, wanted - 2 and wanted - 1, picks NEW_DIR and
  // PACKAGE_DIR in both cases.
  const std::size_t wanted = options.from.empty() ? 3 : 2;
  if (options.folders.size() != wanted) {
    std::cerr << "pak: diff takes " << (options.from.empty() ? "OLD_DIR NEW_DIR PACKAGE_DIR" : "NEW_DIR PACKAGE_DIR")
              << (options.from.empty() ? "" : " after --from") << "\n";
    return 1;
  }
  // The old releases: every --from in order, or else the first folder. The first becomes old_dir
  // and the rest more_old_dirs.
  std::vector<std::string> old_dirs = options.from;
  if (options.from.empty()) old_dirs.push_back(options.folders[0]);
  request.old_dir = tools::utf8_path(old_dirs[0]);
  for (std::size_t i = 1; i < old_dirs.size(); ++i) request.more_old_dirs.push_back(tools::utf8_path(old_dirs[i]));
  request.new_dir = tools::utf8_path(options.folders[wanted - 2]);
  request.package_dir = tools::utf8_path(options.folders[wanted - 1]);
  // --no-guard wins over --guard; any other value than "all" means changes, and the option accepts
  // only those two.
  request.guard = options.no_guard         ? patch::Guard::none
                  : options.guard == "all" ? patch::Guard::all
                                           : patch::Guard::changes;
  request.threads = options.threads;
  bool ok = true;
  // The labels and an explicit --guard only matter to the guard, so they are refused with
  // --no-guard rather than silently dropped.
  if (options.no_guard && (options.guard_given || !options.from_name.empty() || !options.to_name.empty())) {
    error = "--no-guard: --guard, --from-name and --to-name need the guard";
    ok = false;
  }
  // The && chain stops at the first failed check, so error holds that check's message and no later
  // one overwrites it.
  ok = ok && guard_label("--from-name", options.from_name, request.from_label, error) &&
       guard_label("--to-name", options.to_name, request.to_label, error);
  ok = ok && (!options.has_win_ini || inst_value("--win-ini", "win_ini", options.win_ini, request.win_ini, error)) &&
       (!options.has_dir || inst_value("--dir", "dir", options.dir, request.dir, error));
  // Notes are read only when --notes is given; ok is reassigned inside the else-if so a conversion
  // failure stops the package from being made.
  if (ok && !options.notes.empty()) {
    std::vector<std::uint8_t> bytes;
    std::string notes;
    ok = tools::read_regular_file(tools::utf8_path(options.notes), bytes, error);
    if (!ok)
      error = options.notes + ": " + error;
    else if ((ok = patch::notes_as_cp950(bytes, options.notes_encoding == "cp950", options.notes, notes, error)))
      request.notes = std::move(notes);
  }
  PackageSummary summary;
  StepBars bars;
  // finish runs before the warnings so they do not share a line with a bar; warnings are printed
  // even when making failed.
  if (ok) ok = patch::make_update_package(request, &bars, summary, error);
  bars.finish();
  for (const std::string& warning : summary.warnings) std::cerr << "pak: warning: " << warning << "\n";
  if (!ok) {
    std::cerr << "pak: " << error << "\n";
    return 1;
  }
  print_summary(summary);
  // The size comparison runs only with more than one old release. The loop index runs from 0 to
  // more_old_dirs.size() inclusive, one single package per old release. For PACKAGE_DIR "out" the
  // scratch folder is "out.single".
  if (!request.more_old_dirs.empty()) {
    // Against one package per old release, made in a scratch folder beside the package.
    std::error_code failure;
    std::filesystem::path where = request.package_dir;
    where += ".single";
    std::uintmax_t singles = 0;
    // create_directory returns false when it cannot create the folder or the folder already
    // exists, and then the comparison is skipped and its failure line printed.
    bool all_made = std::filesystem::create_directory(where, failure);
    for (std::size_t old = 0; all_made && old <= request.more_old_dirs.size(); ++old) {
      const auto bytes = single_package_bytes(request, old, where);
      if (!bytes) {
        all_made = false;
        break;
      }
      // Names the release as typed, from old_dirs, which lines up with the single package's index.
      std::cerr << "pak diff: alone, from " << old_dirs[old] << ": " << *bytes << " bytes\n";
      singles += *bytes;
    }
    std::filesystem::remove_all(where, failure);
    if (all_made)
      std::cerr << "pak diff: cumulative package " << package_bytes(summary) << " bytes against " << singles
                << " bytes for one package per old release\n";
    else
      std::cerr << "pak diff: the packages of each old release alone could not be made for comparison\n";
  }
  // The JSON comes after all stderr output.
  if (options.json) print_json(summary);
  return 0;
}

// options is static because the callback runs after this function has returned and still reads the
// parsed values.
void add_diff_command(CLI::App& app, int& exit_code) {
  static Options options;
  auto* diff = app.add_subcommand("diff", "Make the update package that turns the install OLD_DIR into NEW_DIR");
  // Either two or three folders are accepted here; whether the count fits with --from is decided
  // in run_diff.
  diff->add_option("OLD_DIR NEW_DIR PACKAGE_DIR", options.folders,
                   "the game as installed now (not with --from), the game as it is to become, and the folder to "
                   "create for the package (new or empty)")
      ->required()
      ->expected(2, 3);
  // One value per --from, so --from A NEW_DIR PACKAGE_DIR does not take the folders as more old
  // releases; several old releases need the option repeated.
  diff->add_option("--from", options.from,
                   "an old release the package brings to NEW_DIR; repeat it for a package that brings any of "
                   "several (or a mix of them, file by file)")
      ->allow_extra_args(false);
  diff->add_flag("--no-guard", options.no_guard, "the plain package: no guard, no deltas (no PATCH.pak)");
  diff->add_option("--guard", options.guard,
                   "what the guard checks before anything is written: changes (what the package changes) or all "
                   "(also every unchanged file and pack entry of OLD_DIR)")
      ->check(CLI::IsMember({"changes", "all"}));
  diff->add_option("--from-name", options.from_name, "the old release's label, shown when an install is refused");
  diff->add_option("--to-name", options.to_name, "the new release's label");
  diff->add_option("-j,--jobs", options.threads, "threads that hash files and make deltas (default: one per core)");
  diff->add_option("--win-ini", options.win_ini, "[inst] win_ini: the game's INI file in the Windows folder");
  diff->add_option("--dir", options.dir, "[inst] dir: the default install folder");
  diff->add_option("--notes", options.notes, "release notes (UTF-8 text) for NOTE.TXT");
  diff->add_option("--notes-encoding", options.notes_encoding, "encoding of the notes file")
      ->check(CLI::IsMember({"utf8", "cp950"}));
  diff->add_flag("--json", options.json, "print what the package does as JSON on stdout");
  // The counts are read here, after parsing, since they say whether an option appeared at all.
  diff->callback([&exit_code, diff] {
    options.has_win_ini = diff->count("--win-ini") > 0;
    options.has_dir = diff->count("--dir") > 0;
    options.guard_given = diff->count("--guard") > 0;
    exit_code = run_diff(options);
  });
}

CommandRegistration registration{35, add_diff_command};

}  // namespace
