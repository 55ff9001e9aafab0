// Runs of guarded packages: which install a patch applies to, what it refuses, what it
// skips as already done, and deltas that make loose files and game pack entries.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/guard.h"
#include "app/package_check.h"
#include "app/program.h"
#include "app/run_messages.h"
#include "app/run_report.h"
#include "app/update_dialog.h"
#include "app/update_run.h"
#include "platform/files.h"
#include "platform/write_folder.h"
#include "tests/app/recording_view.h"
#include "tests/app/test_files.h"
#include "tests/support/guarded_release.h"

namespace {

namespace fs = std::filesystem;
using test_support::FileMap;
using test_support::Release;

// OLD and NEW: loose files changed (a delta each), added, removed and kept; the game
// pack data.pak with an entry changed (a delta), one added (whole, in the merge pack)
// and one removed; the pack tex.pak that only a delta changes (no merge pack names it).
Release old_release() {
  Release release;
  // a.bin shares its first 3000 bytes with the new release's a.bin, so its delta is small.
  // gone.txt exists only here, so the patch removes it.
  release.files = {{"a.bin", std::string(3000, 'a') + "old tail"},
                   {"bin\\game.exe", "MZ old program " + std::string(500, 'x')},
                   {"gone.txt", "removed by the patch"},
                   {"keep.txt", "unchanged"}};
  // In data.pak, m1.map changes, text.txt stays, and gone.dat is absent from the new release's
  // pack, so the run removes that entry.
  release.packs["data"] = {{"maps\\m1.map", "old map one"}, {"text.txt", "old text"}, {"gone.dat", "old entry"}};
  // In tex.pak, t.img is changed by a delta, and u.img is the same in both releases.
  release.packs["tex"] = {{"t.img", std::string(2000, 't')}, {"u.img", "unchanged texture"}};
  return release;
}

Release new_release() {
  Release release;
  // a.bin gets a longer tail, game.exe's padding grows from 500 to 600 bytes, added\new.txt
  // appears, and keep.txt is byte for byte the old one.
  release.files = {{"a.bin", std::string(3000, 'a') + "new tail, longer"},
                   {"bin\\game.exe", "MZ new program " + std::string(600, 'y')},
                   {"added\\new.txt", "a file the patch adds"},
                   {"keep.txt", "unchanged"}};
  // m2.map is the entry added whole through the merge pack.
  release.packs["data"] = {{"maps\\m1.map", "new map one"}, {"maps\\m2.map", "added map"}, {"text.txt", "old text"}};
  // t.img keeps its size of 2000 bytes; only its second half changes.
  release.packs["tex"] = {{"t.img", std::string(1000, 't') + std::string(1000, 'T')}, {"u.img", "unchanged texture"}};
  return release;
}

// A third release, from another branch: a.bin differs from both.
Release other_release() {
  // Only a.bin differs from OLD, so a refusal of this install names a.bin alone.
  Release release = old_release();
  release.files["a.bin"] = std::string(3000, 'a') + "other tail";
  return release;
}

// Each test runs with the scratch folder as the current directory, and the game under
// scratch/game; install_dir is that folder with a trailing backslash. The program's globals
// (game_still_running, update_ini, install_dir, pack_path) are set here and reset in TearDown, so
// no test sees another's.
class GuardRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir = fs::current_path();
    fs::current_path(scratch.path());
    // The game counts as not running, so no run waits for it.
    game_still_running = [] { return false; };
    update_ini.clear();
    game = scratch.path() / "game";
    install_dir = game.string() + "\\";
    view = reported_view();
  }
  void TearDown() override {
    // Leaves the scratch folder before the members are destroyed, so ScratchDir does not remove
    // the current directory.
    fs::current_path(previous_dir);
    update_ini.clear();
    install_dir.clear();
    pack_path.clear();
  }

  // Makes the package between old_release() and new_release() the program's own.
  void carry_package(const test_support::GuardedPackageOptions& options = {}) {
    // write_guarded_package builds the package in scratch/package. Every file there is carried,
    // and its UPDATA.INI becomes the run's instructions. Clearing first makes a second call
    // replace the instructions rather than add to them.
    const fs::path dir = scratch.path() / "package";
    test_support::write_guarded_package(dir, old_release(), new_release(), options);
    for (const auto& item : fs::directory_iterator(dir))
      carry(item.path().filename().string(), read_bytes(item.path()));
    const std::string ini = read_bytes(dir / "UPDATA.INI");
    update_ini.clear();
    update_ini.parse(ini.data(), std::int32_t(ini.size()));
  }
  void carry(const std::string& name, std::string bytes) {
    package.add(name, bytes);
    // Keeps a copy of each carried file's bytes so tests can read or damage them. Carrying a name
    // again replaces the kept copy.
    carried[name] = std::move(bytes);
  }

  // What NEW laid out holds, byte for byte, packs included.
  FileMap new_tree() {
    // Lays NEW out in scratch/expected and reads it back, so packs are compared as the laid-out
    // bytes.
    test_support::lay_out(new_release(), scratch.path() / "expected");
    return test_support::files_below(scratch.path() / "expected");
  }

  // Returns the report's lines that begin with word, in report order.
  std::vector<std::string> lines_starting(const std::string& word) const {
    std::vector<std::string> found;
    for (const std::string& line : report.lines())
      if (line.starts_with(word)) found.push_back(line);
    return found;
  }

  // A fresh view whose runs feed the fixture's report.
  RecordingView reported_view() {
    // A new view per run, so messages and progress of earlier runs do not count, while all runs
    // write into the one fixture report.
    RecordingView fresh;
    fresh.report = &report;
    return fresh;
  }

  ScratchDir scratch;
  fs::path previous_dir;
  fs::path game;
  RecordingView view;
  PackageStandIn package;
  std::map<std::string, std::string> carried;
  RunReport report;
};

// Each case starts from a fresh report and view, carries the package again, lays its release over
// the game folder and runs once.
TEST_F(GuardRunTest, ThePatchAppliesToItsOldReleaseAndToNothingElse) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> lay_out;
    int run_result;
    int exit_code;
    std::vector<std::string> other_files;  // named by the refusal; empty: none
    bool ends_new;
  };
  // Flips the lowest bit of byte 7 of game.exe, inside its leading text, so the file keeps its
  // size but no longer matches OLD.
  const auto damaged = [](const fs::path& folder) {
    test_support::lay_out(old_release(), folder);
    std::string bytes = read_bytes(folder / "bin" / "game.exe");
    bytes[7] ^= 1;
    write_bytes(folder / "bin" / "game.exe", bytes);
  };
  // An install already at NEW is accepted with RUN_DONE and EXIT_DONE, not refused.
  const Case cases[] = {
      {"the old release: applied",
       [](const fs::path& f) { test_support::lay_out(old_release(), f); },
       RUN_DONE,
       EXIT_DONE,
       {},
       true},
      {"the new release: already up to date",
       [](const fs::path& f) { test_support::lay_out(new_release(), f); },
       RUN_DONE,
       EXIT_DONE,
       {},
       true},
      {"another release: refused",
       [](const fs::path& f) { test_support::lay_out(other_release(), f); },
       RUN_REFUSED,
       EXIT_WRONG_RELEASE,
       {"a.bin"},
       false},
      {"one byte changed in one old file: refused by name",
       damaged,
       RUN_REFUSED,
       EXIT_WRONG_RELEASE,
       {"bin\\game.exe"},
       false},
  };
  const FileMap expected_new = new_tree();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report = RunReport();
    view = reported_view();
    carry_package();
    c.lay_out(game);
    // For the refused cases, this snapshot must equal the folder after the run.
    const FileMap before = test_support::files_below(game);

    EXPECT_EQ(run_update(view), c.run_result);
    EXPECT_EQ(report.exit_code(), c.exit_code);
    const FileMap after = test_support::files_below(game);
    // Only the two accepted cases must end as NEW; the refused ones must end as they began.
    if (c.ends_new) {
      EXPECT_EQ(after, expected_new);
    }
    if (c.other_files.empty()) {
      EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
    } else {
      EXPECT_EQ(after, before) << "nothing is written";
      ASSERT_EQ(view.messages.size(), 1u);
      std::string named;
      // Joins the named files with ", ". Each refusal here names one file, so no separator
      // appears.
      for (const std::string& file : c.other_files) named += (named.empty() ? "" : ", ") + file;
      EXPECT_EQ(view.messages[0].text, "this patch is for release 1.0; these files are not of it: " + named);
      EXPECT_EQ(view.messages[0].caption, game.string());
      // The report holds exactly one line: "refused", the folder, and the message text.
      EXPECT_EQ(report.lines(), std::vector<std::string>{"refused " + game.string() + ": " + view.messages[0].text});
    }
  }
}

TEST_F(GuardRunTest, AnInstallAlreadyNewEndsAtOnceWithNothingWritten) {
  carry_package();
  test_support::lay_out(new_release(), game);
  // The pack's write time must stay unchanged too, since a rebuild with the same bytes would pass
  // the files_below comparison.
  const auto stamp = fs::last_write_time(game / "data.pak");
  const FileMap before = test_support::files_below(game);
  EXPECT_EQ(run_update(view), RUN_DONE);
  EXPECT_EQ(test_support::files_below(game), before);
  EXPECT_EQ(fs::last_write_time(game / "data.pak"), stamp) << "the pack was rewritten";
  // The run reports one "current" line and nothing else.
  EXPECT_EQ(report.lines(),
            std::vector<std::string>{"current " + game.string() + ": already up to date; nothing written"});
  EXPECT_EQ(report.exit_code(), EXIT_DONE);
  // The game was never waited for: nothing was going to be written.
  EXPECT_TRUE(std::none_of(view.progress.begin(), view.progress.end(),
                           [](const auto& p) { return p.activity == GAME_RUNNING_TEXT; }));
}

TEST_F(GuardRunTest, AnInstallOfAnotherReleaseIsRefusedBeforeTheGameIsWaitedFor) {
  carry_package();
  test_support::lay_out(other_release(), game);
  bool asked = false;
  // Records any question whether the game runs. The refusal must come before it, so asked stays
  // false.
  game_still_running = [&] { return asked = true; };
  EXPECT_EQ(run_update(view), RUN_REFUSED);
  EXPECT_FALSE(asked);
  // The dialog's result says so, and the installer's exit code follows from it.
  view = RecordingView();
  // On a fresh view, OK after the refused run ends the dialog with DIALOG_WRONG_RELEASE, which
  // dialog_exit_code maps to EXIT_WRONG_RELEASE; a result of 0 maps to EXIT_DONE.
  update_dialog_command(view, IDOK);
  ASSERT_TRUE(view.ended);
  EXPECT_EQ(*view.ended, DIALOG_WRONG_RELEASE);
  EXPECT_EQ(dialog_exit_code(*view.ended), EXIT_WRONG_RELEASE);
  EXPECT_EQ(dialog_exit_code(0), EXIT_DONE);
}

TEST_F(GuardRunTest, ARefusalNamesTheFirstFewFilesAndCountsTheRest) {
  carry_package();
  Release many = old_release();
  // Appends "!" to every loose file and every entry, so nothing matches OLD. The message still
  // names five items and counts one more, leaving keep.txt, text.txt and u.img out, though they
  // were changed too.
  for (auto& [path, bytes] : many.files) bytes += "!";
  for (auto& [name, entries] : many.packs)
    for (auto& [path, bytes] : entries) bytes += "!";
  test_support::lay_out(many, game);
  EXPECT_EQ(run_update(view), RUN_REFUSED);
  ASSERT_EQ(view.messages.size(), 1u);
  // Items in the record's order: loose files first, then each pack's entries.
  EXPECT_EQ(view.messages[0].text,
            "this patch is for release 1.0; these files are not of it: a.bin, bin\\game.exe, gone.txt, "
            "data.pak\\maps\\m1.map, data.pak\\gone.dat (and 1 more)");
}

// The refusal names the release by its label; a package made without one says so in
// words instead of leaving a gap.
TEST(WrongReleaseText, NamesTheReleaseOnlyByALabelItHas) {
  // The label alone changes the wording. The look given for a.bin makes the text end with "(cannot
  // be read)".
  struct Case {
    const char* label;
    const char* text;
  } cases[] = {
      {"1.0", "this patch is for release 1.0; these files are not of it: a.bin (cannot be read)"},
      {"", "this patch is for the release it was made from; these files are not of it: a.bin (cannot be read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // With an empty label, the text speaks of the release the patch was made from.
    patch::GuardRecord record{c.label, "", {}};
    record.items.push_back({"", "a.bin", {}, false, delta::ContentId{}, false, false});
    EXPECT_EQ(wrong_release_text(record, {ItemLook{ItemState::other, std::nullopt, true}}), c.text);
  }
}

TEST_F(GuardRunTest, AMixOfOldAndNewCompletesAndSaysWhatWasSkipped) {
  carry_package();
  // A run that ended half way: a.bin and the pack data.pak are new, the rest old.
  Release mixed = old_release();
  // Stands for a run cut off after a.bin and data.pak were written.
  mixed.files["a.bin"] = new_release().files["a.bin"];
  mixed.packs["data"] = new_release().packs["data"];
  mixed.packs["data"]["gone.dat"] = "old entry";  // its removal comes after the merge
  test_support::lay_out(mixed, game);
  EXPECT_EQ(run_update(view), RUN_DONE);
  EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
  EXPECT_EQ(test_support::files_below(game), new_tree());
  const std::string folder = game.string() + "\\";
  // Items already new are reported as skipped, in record order: the loose file first, then the
  // pack's entries. text.txt is not listed, and neither is gone.dat, whose removal is still done.
  EXPECT_EQ(lines_starting("skipped"),
            (std::vector<std::string>{"skipped " + folder + "a.bin: already done",
                                      "skipped " + folder + "data.pak\\maps\\m1.map: already done",
                                      "skipped " + folder + "data.pak\\maps\\m2.map: already done"}));
  EXPECT_EQ(report.exit_code(), EXIT_DONE);
}

TEST_F(GuardRunTest, WithoutDeltasTheWholeFilesComeFromThePackage) {
  // With deltas off, the package carries the whole new files, and the result must still be NEW
  // exactly.
  carry_package({.install_dir = {}, .from_label = "1.0", .to_label = "2.0", .deltas = false});
  test_support::lay_out(old_release(), game);
  EXPECT_EQ(run_update(view), RUN_DONE);
  EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
  EXPECT_EQ(test_support::files_below(game), new_tree());
}

TEST_F(GuardRunTest, ADeltaThatGivesAWrongResultFailsAndLeavesTheOldFile) {
  carry_package();
  // The delta of a.bin names the right contents but makes other bytes of the same size.
  const Release old_one = old_release(), new_one = new_release();
  const std::string& old_bytes = old_one.files.at("a.bin");
  const std::string& new_bytes = new_one.files.at("a.bin");
  // Flips the last bit of NEW's a.bin, so the wrong result has the right size.
  std::string wrong = new_bytes;
  wrong.back() ^= 1;
  auto delta = delta::make_delta(test_support::bytes_of_text(old_bytes), test_support::bytes_of_text(wrong));
  const auto wrong_hash = delta::content_id(test_support::bytes_of_text(wrong)).hash.bytes;
  const auto right_hash = delta::content_id(test_support::bytes_of_text(new_bytes)).hash.bytes;
  // Finds the hash of the wrong result inside the delta and overwrites it with the hash of the
  // right one. The delta then claims the right content but makes other bytes, and only a check of
  // what the run made can catch it.
  const auto at = std::search(delta.begin(), delta.end(), wrong_hash.begin(), wrong_hash.end());
  ASSERT_NE(at, delta.end()) << "the delta names the content it makes";
  std::copy(right_hash.begin(), right_hash.end(), at);
  // Rebuilds PATCH.pak from the carried one. Each delta it holds for an item with new content is
  // copied, along with the guard record.
  FileMap patch_entries;
  {
    const std::string& bytes = carried.at("PATCH.pak");
    PatchPack read;
    std::string why;
    ASSERT_TRUE(read_patch_pack({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, read, why)) << why;
    for (const auto& item : read.record.items) {
      if (!item.new_content) continue;
      for (const auto& old_content : item.old_contents) {
        const auto found = read.find_delta(old_content, *item.new_content);
        if (!found.empty())
          patch_entries[patch::delta_entry_name(old_content, *item.new_content)] =
              std::string(found.begin(), found.end());
      }
    }
    const auto guard = patch::write_guard_record(read.record);
    patch_entries[patch::kGuardEntryName] = std::string(guard.begin(), guard.end());
  }
  const auto a_old = delta::content_id(test_support::bytes_of_text(old_bytes));
  const auto a_new = delta::content_id(test_support::bytes_of_text(new_bytes));
  // Replaces a.bin's delta under the name the run looks it up by.
  patch_entries[patch::delta_entry_name(a_old, a_new)] = std::string(delta.begin(), delta.end());
  test_support::write_pack(scratch.path() / "lying" / "PATCH", patch_entries, true);
  // Carrying the rebuilt pack replaces the genuine PATCH.pak in the package.
  carry("PATCH.pak", read_bytes(scratch.path() / "lying" / "PATCH.pak"));

  test_support::lay_out(old_release(), game);
  // The run still returns RUN_DONE. The failure shows as a message captioned with the file's full
  // path and as EXIT_FILES_NOT_WRITTEN.
  EXPECT_EQ(run_update(view), RUN_DONE);
  EXPECT_EQ(read_bytes(game / "a.bin"), old_bytes) << "the old file is kept";
  ASSERT_FALSE(view.messages.empty());
  EXPECT_EQ(view.messages[0].caption, game.string() + "\\a.bin");
  EXPECT_EQ(view.messages[0].text, delta::delta_status_text(delta::DeltaStatus::wrong_result));
  EXPECT_EQ(report.exit_code(), EXIT_FILES_NOT_WRITTEN);
  // The removals wait for a run in which every write succeeded.
  EXPECT_TRUE(fs::exists(game / "gone.txt"));
  // No temporary file is left beside it.
  for (const auto& [path, bytes] : test_support::files_below(game))
    EXPECT_FALSE(path.ends_with(".pakupdate-temp")) << path;
}

// Writes that fail at any point of a run (a full disk, after more and more bytes) leave
// every loose file and every pack entry old or new and no temporary or scratch file;
// the next run then finishes the install.
TEST_F(GuardRunTest, WritesThatFailAnywhereLeaveEachItemOldOrNewAndTheNextRunFinishes) {
  // Runs the update again and again with a write failure injected after fail_after. Each failed
  // run is followed by a clean one that must finish.
  carry_package();
  const Release old_one = old_release(), new_one = new_release();
  const FileMap expected_new = new_tree();
  // path with "/" or "\\" between its levels, as the release names it.
  auto old_or_new = [](const FileMap& old_files, const FileMap& new_files, std::string path, const std::string& bytes) {
    std::replace(path.begin(), path.end(), '/', '\\');
    const auto old_file = old_files.find(path);
    const auto new_file = new_files.find(path);
    return (old_file != old_files.end() && old_file->second == bytes) ||
           (new_file != new_files.end() && new_file->second == bytes);
  };
  bool finished = false;
  // fail_after runs 0, 97, 242, 460, 787 and so on: half as much again plus 97 each time. The loop
  // stops once a run gets through whole or the count reaches one million.
  for (std::int64_t fail_after = 0; !finished && fail_after < 1000000; fail_after = fail_after * 3 / 2 + 97) {
    SCOPED_TRACE(fail_after);
    test_support::lay_out(old_one, game);
    report = RunReport();
    view = reported_view();
    // Switched off with -1 before the checks, so the follow-up run has room on the disk.
    platform::inject_write_failure_after(fail_after);
    EXPECT_EQ(run_update(view), RUN_DONE);
    platform::inject_write_failure_after(-1);
    // The loop ends once the injected run itself completed with EXIT_DONE.
    finished = report.exit_code() == EXIT_DONE;
    for (const auto& [path, bytes] : test_support::files_below(game)) {
      EXPECT_FALSE(path.ends_with(platform::TEMP_FILE_SUFFIX)) << path;
      // A ".pak" file whose stem is a pack of NEW is checked entry by entry: "data.pak" gives
      // "data". Every other file is compared whole.
      const std::string pack = path.ends_with(".pak") ? path.substr(0, path.size() - 4) : std::string();
      if (pack.empty() || !new_one.packs.count(pack)) {
        EXPECT_TRUE(old_or_new(old_one.files, new_one.files, path, bytes)) << path;
        continue;
      }
      // Entry names of both releases. An entry may be missing, like gone.dat removed or m2.map not
      // yet added, and is then skipped.
      FileMap names = old_one.packs.at(pack);
      names.insert(new_one.packs.at(pack).begin(), new_one.packs.at(pack).end());
      for (const auto& [entry, unused] : names) {
        const std::string held = entry_of(game / path, entry);
        if (held == "<missing>") continue;
        EXPECT_TRUE(old_or_new(old_one.packs.at(pack), new_one.packs.at(pack), entry, held)) << path << "\\" << entry;
      }
    }
    // The next run, with room on the disk, finishes what this one left.
    report = RunReport();
    view = reported_view();
    EXPECT_EQ(run_update(view), RUN_DONE);
    EXPECT_EQ(report.exit_code(), EXIT_DONE);
    // With failures off, the next run must produce NEW exactly, whatever the failed run left.
    EXPECT_EQ(test_support::files_below(game), expected_new);
  }
  EXPECT_TRUE(finished) << "no run got through";
}

// Scratch files that a killed run left in the install folder are removed by the next
// run, also one that finds the install new throughout; a file of the user's that
// merely ends like one stays.
TEST_F(GuardRunTest, ScratchFilesOfAKilledRunAreRemovedByTheNextRun) {
  // In the first case the run does the work; in the second it finds the install new and reports
  // one "current" line.
  const struct Case {
    const char* what;
    Release (*release)();
    bool up_to_date;
  } cases[] = {
      {"killed while it made the entries: the install is old", old_release, false},
      {"killed after its last rebuild: the install is new", new_release, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report = RunReport();
    view = reported_view();
    carry_package();
    test_support::lay_out(c.release(), game);
    // A name from temp_file_name passes is_own_temp_name, so the run treats it as its own leftover
    // and removes it.
    const std::string stale = platform::temp_file_name("~entry.");
    write_bytes(game / stale, "a delta's result, half written");
    // This name ends in the suffix but lacks valid check digits, so it must stay.
    const std::string users = std::string("~entry.notes") + std::string(platform::TEMP_FILE_SUFFIX);
    write_bytes(game / users, "the user's");
    EXPECT_EQ(run_update(view), RUN_DONE);
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
    EXPECT_EQ(lines_starting("current").size(), c.up_to_date ? 1u : 0u);
    FileMap expected = new_tree();
    // The expected tree is NEW plus the user's file; the stale temporary is gone.
    expected[users] = "the user's";
    EXPECT_EQ(test_support::files_below(game), expected);
  }
}

// A PATCH.pak whose guard record has one item, new at (pack, path), with its last
// cut_short bytes left out.
std::string record_pack(const std::string& pack, const std::string& path, std::size_t cut_short = 0,
                        std::uint64_t size = 0) {
  // Builds a guard record with one item for (pack, path), whose default content id has only its
  // size set. The record is packed under the entry "guard".
  patch::GuardRecord record;
  delta::ContentId content{};
  content.size = size;
  record.items.push_back({pack, path, {}, true, content, false, false});
  auto bytes = patch::write_guard_record(record);
  // cut_short of 0 keeps the record whole; 1 drops its last byte.
  bytes.resize(bytes.size() - cut_short);
  return make_pack({{"guard", std::string(bytes.begin(), bytes.end())}});
}

// Each damaged PATCH.pak must fail read_patch_pack with a reason. The run then writes nothing and
// shows exactly one message, captioned "PATCH.pak", while still returning RUN_DONE.
TEST_F(GuardRunTest, APatchPackThatDoesNotReadIsADamagedPackage) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;  // of the PATCH.pak bytes
  };
  const Case cases[] = {
      {"no pack", [](const std::string&) { return std::string("not a pack"); }},
      {"no guard record",
       [](const std::string&) {
         return make_pack({{"other", "x"}});
       }},
      {"a guard record cut short", [](const std::string&) { return record_pack("", "a.bin", 1); }},
      {"a guard record naming a file outside the install folder",
       [](const std::string&) { return record_pack("", "..\\outside.txt"); }},
      {"a guard record naming a pack in another folder",
       [](const std::string&) { return record_pack("sub\\data", "a.txt"); }},
      {"a guard record giving a pack entry 4 GiB or more",
       [](const std::string&) { return record_pack("data", "text.txt", 0, std::uint64_t{1} << 32); }},
  };
  // The package is carried once; each case's carry replaces only PATCH.pak.
  carry_package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string patch_bytes = c.damage(carried.at("PATCH.pak"));
    carry("PATCH.pak", patch_bytes);
    // The start's check of the package, as pak verify makes it too.
    const auto lookup = [&](std::string_view name) -> std::optional<platform::ByteView> {
      const auto found = carried.find(std::string(name));
      if (found == carried.end()) return std::nullopt;
      return platform::ByteView(reinterpret_cast<const std::uint8_t*>(found->second.data()), found->second.size());
    };
    PatchPack read;
    std::string why;
    EXPECT_FALSE(read_patch_pack(*lookup("PATCH.pak"), read, why));
    EXPECT_FALSE(why.empty());
    // The run refuses it before anything is written.
    test_support::lay_out(old_release(), game);
    const FileMap before = test_support::files_below(game);
    view = reported_view();
    EXPECT_EQ(run_update(view), RUN_DONE);
    EXPECT_EQ(test_support::files_below(game), before);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].caption, "PATCH.pak");
  }
}

TEST_F(GuardRunTest, AnEntryTheNewReleaseStoresRawIsStoredRaw) {
  Release old_one, new_one;
  old_one.packs["snd"] = {{"a.wav", "RIFF old sound " + std::string(300, 's')}, {"b.wav", "RIFF kept"}};
  new_one.packs["snd"] = {{"a.wav", "RIFF new sound " + std::string(300, 's')}, {"b.wav", "RIFF kept"}};
  // snd is stored raw in both releases. The rebuilt snd.pak must equal NEW's laid-out pack byte
  // for byte, so the entries' storage must match as well as their contents.
  old_one.raw_packs = new_one.raw_packs = {"snd"};
  const fs::path dir = scratch.path() / "package";
  test_support::write_guarded_package(dir, old_one, new_one, {});
  for (const auto& item : fs::directory_iterator(dir)) carry(item.path().filename().string(), read_bytes(item.path()));
  const std::string ini = read_bytes(dir / "UPDATA.INI");
  update_ini.parse(ini.data(), std::int32_t(ini.size()));
  test_support::lay_out(old_one, game);
  test_support::lay_out(new_one, scratch.path() / "expected");
  EXPECT_EQ(run_update(view), RUN_DONE);
  EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
  EXPECT_EQ(read_bytes(game / "snd.pak"), read_bytes(scratch.path() / "expected" / "snd.pak"));
}

TEST_F(GuardRunTest, ThePatchPackIsNeverMergedIntoTheGame) {
  carry_package();
  // Names pack0 "Patch", which differs from the patch pack's name only in case.
  const std::string ini = "[inst]\r\ndir=x\r\n[pack0]\r\nname=Patch\r\n";
  update_ini.clear();
  update_ini.parse(ini.data(), std::int32_t(ini.size()));
  test_support::lay_out(old_release(), game);
  const FileMap before = test_support::files_below(game);
  EXPECT_EQ(run_update(view), RUN_DONE);
  EXPECT_EQ(test_support::files_below(game), before);
  // The run refuses before writing: one message captioned with the section and key, and
  // EXIT_PACKAGE_DAMAGED.
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].caption, "[pack0] name=Patch");
  EXPECT_EQ(report.exit_code(), EXIT_PACKAGE_DAMAGED);
  // The name test ignores case but takes the whole name only, so "patches" is not the patch pack.
  EXPECT_TRUE(is_patch_pack_name("patch"));
  EXPECT_FALSE(is_patch_pack_name("patches"));
}

}  // namespace
