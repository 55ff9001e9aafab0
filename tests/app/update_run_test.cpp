// The update run: which merge packs are counted, what the progress bar shows, and
// what lands on disk with real packs.
//
// LAYOUT
//   UpdateRunTest             a scratch game folder and a stand-in package: merges,
//                             progress, the folder refused, links, the game's window
//   RemovalRunTest            removal records: files, folders, pack entries, unsafe ones
//   RemovalAfterFailureTest   removals wait for every write before them; a full disk at
//                             each write of a run leaves each file old or new

#include "app/update_run.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/resource.h"
#include "app/run_messages.h"
#include "app/update_dialog.h"
#include "pak/write_messages.h"
#include "platform/files.h"
#include "platform/write_faults.h"
#include "platform/write_folder.h"
#include "tests/app/recording_view.h"
#include "tests/app/test_files.h"

namespace {

// Runs in a scratch folder with a stand-in for the update package. Packs of the same
// names in the current folder must never be taken for the package's.
class UpdateRunTest : public ::testing::Test {
 protected:
  // The current folder becomes scratch for the test and is restored in TearDown.
  // game_still_running starts as false, so runs do not wait. install_dir ends in a backslash on
  // every platform, and the run joins paths to it with backslashes, as pack_path shows.
  void SetUp() override {
    previous_dir = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    game_still_running = [] { return false; };
    update_ini.clear();
    install_dir = (scratch.path() / "game").string() + "\\";
    std::filesystem::create_directories(scratch.path() / "game");
  }
  // Clears each global a test may change: the game query, the root set by set_stand_in_root, the
  // current folder, update_ini, install_dir and pack_path.
  void TearDown() override {
    game_still_running = [] { return false; };
    platform::set_stand_in_root("");
    std::filesystem::current_path(previous_dir);
    update_ini.clear();
    install_dir.clear();
    pack_path.clear();
  }

  void configure(const std::string& text) { update_ini.parse(text.data(), static_cast<std::int32_t>(text.size())); }

  ScratchDir scratch;
  std::filesystem::path previous_dir;
  // Records the events, messages and progress the run sends, in order.
  RecordingView view;
  PackageStandIn package;
};

// merge_pack_names counts [pack0], [pack1] and so on while each has a name. A gap ends the count
// (pack0 then pack2 gives 1). So does a nameless pack0, even with a named pack1 after it. [pack00]
// is not pack0.
TEST_F(UpdateRunTest, CountsPackSectionsUpToTheFirstWithoutName) {
  struct Case {
    const char* what;
    std::string config;
    int count;
  };
  const Case cases[] = {
      {"no pack section", "[inst]\r\ndir=C:\\Game\r\n", 0},
      {"gap after pack0", "[pack0]\r\nname=a\r\n[pack2]\r\nname=c\r\n", 1},
      {"pack0 without name", "[pack0]\r\nfile=a\r\n[pack1]\r\nname=b\r\n", 0},
      {"three packs", "[pack0]\r\nname=a\r\n[pack1]\r\nname=b\r\n[pack2]\r\nname=c\r\n", 3},
      {"numbers are decimal without leading zeros", "[pack00]\r\nname=a\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update_ini.clear();
    configure(c.config);
    EXPECT_EQ(merge_pack_names().size(), std::size_t(c.count));
    // Counting adds nothing to the store.
    EXPECT_EQ(update_ini.get("[pack0]", "name", nullptr) == nullptr, c.count == 0);
  }
}

// There is no payload pack, and the run still returns 0. The range is set once to the number of
// merges; each merge then moves the position by one and pauses 100 ms.
TEST_F(UpdateRunTest, ProgressMovesOncePerMergeWithAPause) {
  for (const char* name : {"a.pak", "b.pak", "c.pak"}) package.add(name, make_pack({}));
  configure("[pack0]\r\nname=a\r\n[pack1]\r\nname=b\r\n[pack2]\r\nname=c\r\n");
  EXPECT_EQ(run_update(view), 0);
  const std::vector<std::string> expected = {"range 0..3", "position 1", "pause 100", "position 2",
                                             "pause 100",  "position 3", "pause 100"};
  EXPECT_EQ(view.events, expected);
}

// With no merge packs, no position or pause follows the range.
TEST_F(UpdateRunTest, WithoutMergePacksOnlyTheRangeIsSet) {
  configure("[inst]\r\ndir=C:\\Game\r\n");
  run_update(view);
  EXPECT_EQ(view.events, std::vector<std::string>{"range 0..0"});
}

// OK hides one control and shows two, then runs the update, then ends the dialog with 0, in that
// order.
TEST_F(UpdateRunTest, OkRunsTheUpdateThenEndsWithZero) {
  package.add("a.pak", make_pack({}));
  configure("[inst]\r\ndir=C:\\Game\r\n[pack0]\r\nname=a\r\n");
  update_dialog_command(view, IDOK);
  const std::vector<std::string> expected = {"hide 1004",  "show 1001", "show 1002", "range 0..1",
                                             "position 1", "pause 100", "end 0"};
  EXPECT_EQ(view.events, expected);
}

// "bin\\tool.dat" creates the subfolder. The merge replaces a.txt, keeps keep.txt and adds
// maps\new.map inside the game pack. pack_path is the pack's base path, without ".pak".
TEST_F(UpdateRunTest, WritesThePayloadAndMergesIntoTheGamePack) {
  package.add("DLL.PAK", make_pack({{"readme.txt", "payload readme"}, {"bin\\tool.dat", "tool bytes"}}));
  package.add("data.pak", make_pack({{"a.txt", "new a"}, {"maps\\new.map", "new map"}}));
  write_bytes(scratch.path() / "game" / "data.pak", make_pack({{"a.txt", "old a"}, {"keep.txt", "kept"}}));
  configure("[inst]\r\ndir=C:\\Game\r\n[pack0]\r\nname=data\r\n");

  run_update(view);

  EXPECT_EQ(read_bytes(scratch.path() / "game" / "readme.txt"), "payload readme");
  EXPECT_EQ(read_bytes(scratch.path() / "game" / "bin" / "tool.dat"), "tool bytes");
  const auto game_pack = scratch.path() / "game" / "data.pak";
  EXPECT_EQ(entry_of(game_pack, "a.txt"), "new a");
  EXPECT_EQ(entry_of(game_pack, "keep.txt"), "kept");
  EXPECT_EQ(entry_of(game_pack, "maps\\new.map"), "new map");
  EXPECT_EQ(pack_path, (scratch.path() / "game").string() + "\\data");
  EXPECT_TRUE(view.messages.empty());
}

// Without a game pack, the entries land under a folder named after the pack, and no pack file is
// created.
TEST_F(UpdateRunTest, WithoutAGamePackTheMergeWritesLooseFiles) {
  package.add("data.pak", make_pack({{"a.txt", "new a"}, {"maps\\new.map", "new map"}}));
  configure("[pack0]\r\nname=data\r\n");

  run_update(view);

  EXPECT_EQ(read_bytes(scratch.path() / "game" / "data" / "a.txt"), "new a");
  EXPECT_EQ(read_bytes(scratch.path() / "game" / "data" / "maps" / "new.map"), "new map");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "game" / "data.pak"));
}

// If the merge opened its target before the payload was written, it would find no pack and write
// loose files under data, which the last check rules out.
TEST_F(UpdateRunTest, ThePayloadIsWrittenBeforeTheMergesOpenTheirTargets) {
  // The payload brings the game pack itself; the merge then finds it and rebuilds it.
  package.add("dll.pak", make_pack({{"data.pak", make_pack({{"old.txt", "old"}})}}));
  package.add("data.pak", make_pack({{"new.txt", "new"}}));
  configure("[pack0]\r\nname=data\r\n");

  run_update(view);

  const auto game_pack = scratch.path() / "game" / "data.pak";
  EXPECT_EQ(entry_of(game_pack, "old.txt"), "old");
  EXPECT_EQ(entry_of(game_pack, "new.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "game" / "data"));
}

// Each case plants an obstacle at the entry's path in an emptied game folder. It expects exactly
// one message: the matching pak:: text, with the full path joined by a backslash as the caption.
TEST_F(UpdateRunTest, WhatStandsInAFilesWayIsNamedAsSuch) {
  const auto game = scratch.path() / "game";
  struct Case {
    const char* what;
    std::string entry;
    std::function<void()> plant;
    const char* text;
  };
  const Case cases[] = {
      {"a folder where the file should be", "blocked.txt",
       [&] { std::filesystem::create_directories(game / "blocked.txt" / "inside"); }, pak::FOLDER_IN_WAY_TEXT},
      {"a file where a folder should be", "bin\\tool.dat", [&] { write_bytes(game / "bin", "stray"); },
       pak::FILE_IN_WAY_TEXT},
#ifndef _WIN32
      {"a link where the file should be", "linked.txt",
       [&] { std::filesystem::create_symlink(scratch.path() / "elsewhere", game / "linked.txt"); },
       pak::LINK_IN_WAY_TEXT},
      {"a FIFO where the file should be", "piped.txt",
       [&] { ASSERT_EQ(::mkfifo((game / "piped.txt").c_str(), 0600), 0); }, pak::SPECIAL_IN_WAY_TEXT},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(game);
    std::filesystem::create_directories(game);
    c.plant();
    package.add("dll.pak", make_pack({{c.entry, "x"}}));
    // A fresh view per case, so messages do not accumulate.
    RecordingView run;
    run_update(run);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, c.text);
    EXPECT_EQ(run.messages[0].caption, game.string() + "\\" + c.entry);
  }
}

// A failed file is shown with its name in the caption; it does not end the run, and free.txt is
// still written.
TEST_F(UpdateRunTest, AFileThatCannotBeWrittenGoesToTheMessageBoxAndTheRunGoesOn) {
  package.add("dll.pak", make_pack({{"blocked.txt", "x"}, {"free.txt", "written"}}));
  // A folder where the file should go: it can be neither created nor replaced.
  std::filesystem::create_directories(scratch.path() / "game" / "blocked.txt" / "inside");
  configure("[inst]\r\n");

  run_update(view);

  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].caption.find("blocked.txt"), std::string::npos);
  EXPECT_FALSE(view.messages[0].text.empty());
  EXPECT_EQ(read_bytes(scratch.path() / "game" / "free.txt"), "written");
}

// For each install_dir the run returns 0, shows one message with the dir as caption, and writes no
// probe. Empty values and roots are refused. A missing folder or a file gives FOLDER_MISSING_TEXT.
// A 250-character name gives FOLDER_TOO_LONG_TEXT.
TEST_F(UpdateRunTest, RefusesAnInstallFolderItCannotTrustAndWritesNothing) {
  const std::string probe = "pakupdate-refusal-probe.txt";
  package.add("dll.pak", make_pack({{probe, "x"}}));
  write_bytes(scratch.path() / "a-file", "not a folder");
  // The root of the file system is a folder of the scratch folder that stands in for
  // it, so that a run that failed to refuse it would write there, not in the real one.
  const std::filesystem::path root = scratch.path() / "root";
  std::filesystem::create_directories(root);
  platform::set_stand_in_root(root.string());
  struct Case {
    const char* what;
    std::string dir;
    const char* text;
  };
  const Case cases[] = {
      {"empty, as the opening leaves it", "\\", FOLDER_REFUSED_TEXT},
      {"empty", "", FOLDER_REFUSED_TEXT},
      {"the file system root", root.string() + "\\", FOLDER_REFUSED_TEXT},
      {"a drive root", "C:\\", FOLDER_REFUSED_TEXT},
      {"a drive root without separator", "d:", FOLDER_REFUSED_TEXT},
      {"a folder that does not exist", (scratch.path() / "none").string() + "\\", FOLDER_MISSING_TEXT},
      {"a file", (scratch.path() / "a-file").string(), FOLDER_MISSING_TEXT},
      {"a path too long for the files below it", (scratch.path() / std::string(250, 'x')).string(),
       FOLDER_TOO_LONG_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingView refused;
    install_dir = c.dir;
    configure("[inst]\r\n");
    EXPECT_EQ(run_update(refused), 0);
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_EQ(refused.messages[0].text, c.text);
    EXPECT_EQ(refused.messages[0].caption, c.dir);
    // scratch is the current folder, so a path resolved relative to it would have put the probe
    // here.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / probe));
  }
  platform::set_stand_in_root("");
  // scratch holds only what the test made itself, so no case wrote anywhere.
  EXPECT_EQ(names_below(scratch.path()), (std::set<std::string>{"a-file", "game", "root"}));
}

// Each name must make the run refuse with PACKAGE_DAMAGED_TEXT and a caption naming [pack0]. The
// names include climbs, separators, a device name, an empty name, a colon and a trailing space.
// The payload probe is not written either, so the refusal comes before any write.
TEST_F(UpdateRunTest, AMergePackNameIsOnePlainFileName) {
  package.add("dll.pak", make_pack({{"probe.txt", "x"}}));
  const std::string victim = make_pack({{"v.txt", "victim"}});
  write_bytes(scratch.path() / "victim.pak", victim);
  const std::string names[] = {"..\\..\\escaped", "..\\victim", "sub\\data", "x/y", "CON", "", "a:b", "data "};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    package.add(name + ".pak", make_pack({{"e.txt", "merged"}}));
    RecordingView refused;
    update_ini.clear();
    configure("[pack0]\r\nname=" + name + "\r\n");
    run_update(refused);
    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_EQ(refused.messages[0].text, PACKAGE_DAMAGED_TEXT);
    EXPECT_NE(refused.messages[0].caption.find("[pack0]"), std::string::npos);
  }
  EXPECT_EQ(read_bytes(scratch.path() / "victim.pak"), victim);
  EXPECT_EQ(names_below(scratch.path()), (std::set<std::string>{"game", "victim.pak"}));
}

// First, data.pak and dll.pak exist only in the current folder. The run names data.pak as damaged
// and writes nothing. Once the package has data.pak, it is merged as loose files, and the stray
// dll.pak's file never appears. names_below lists recursively, with "/".
TEST_F(UpdateRunTest, PacksComeFromThePackageOnly) {
  // Packs of the package's names in the current folder are strangers.
  write_bytes(scratch.path() / "dll.pak", make_pack({{"stray.txt", "x"}}));
  write_bytes(scratch.path() / "data.pak", make_pack({{"stray.txt", "x"}}));
  configure("[pack0]\r\nname=data\r\n");
  run_update(view);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, PACKAGE_DAMAGED_TEXT);
  EXPECT_EQ(view.messages[0].caption, "data.pak");
  EXPECT_TRUE(names_below(scratch.path() / "game").empty());

  package.add("data.pak", make_pack({{"e.txt", "merged"}}));
  RecordingView second;
  run_update(second);
  EXPECT_TRUE(second.messages.empty());
  EXPECT_EQ(names_below(scratch.path() / "game"), (std::set<std::string>{"data", "data/e.txt"}));
}

// A damaged payload refuses the package and writes nothing. A damaged game pack gives
// GAME_PACK_UNREADABLE_TEXT with caption pack_path + ".pak", while the payload's p.txt is still
// written. A later add under the same name replaces the damaged payload, as p.txt shows.
TEST_F(UpdateRunTest, DamagedPacksAreReportedNotTakenForEmpty) {
  std::string damaged = make_pack({{"a.txt", "a"}});
  damaged[0] = '\x7F';  // a root table far past the end
  {
    SCOPED_TRACE("the payload");
    package.add("dll.pak", damaged);
    run_update(view);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, PACKAGE_DAMAGED_TEXT);
    EXPECT_TRUE(names_below(scratch.path() / "game").empty());
  }
  {
    SCOPED_TRACE("the game's pack");
    package.add("dll.pak", make_pack({{"p.txt", "payload"}}));
    package.add("data.pak", make_pack({{"e.txt", "merged"}}));
    write_bytes(scratch.path() / "game" / "data.pak", damaged);
    configure("[pack0]\r\nname=data\r\n");
    RecordingView run;
    run_update(run);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0].text, GAME_PACK_UNREADABLE_TEXT);
    EXPECT_EQ(run.messages[0].caption, pack_path + ".pak");
    // Not written as loose files instead, and the pack left as it was.
    EXPECT_EQ(names_below(scratch.path() / "game"), (std::set<std::string>{"data.pak", "p.txt"}));
    EXPECT_EQ(read_bytes(scratch.path() / "game" / "data.pak"), damaged);
  }
}

TEST_F(UpdateRunTest, AGamePackPathTooLongStopsThatMergeOnly) {
  // The folder fits, the pack's base path does not.
  const std::string long_name(220 - scratch.path().string().size(), 'g');
  std::filesystem::create_directories(scratch.path() / long_name);
  install_dir = (scratch.path() / long_name).string() + "\\";
  const std::string pack_name = "data_long_name_" + std::string(25, 'x');
  package.add("dll.pak", make_pack({{"p.txt", "payload"}}));
  package.add(pack_name + ".pak", make_pack({{"e.txt", "merged"}}));
  configure("[pack0]\r\nname=" + pack_name + "\r\n");
  run_update(view);
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, GAME_PACK_UNREADABLE_TEXT);
  // Only the payload is written; the merge that cannot open its pack writes nothing, and nothing
  // lands at the file system root either.
  EXPECT_EQ(names_below(scratch.path() / long_name), (std::set<std::string>{"p.txt"}));
  EXPECT_FALSE(std::filesystem::exists(scratch.path().root_path() / "e.txt"));
}

// Without a trailing separator, "game" + ".pak" names a sibling, not a pack inside game. The
// sibling stays untouched and the payload goes inside game.
TEST_F(UpdateRunTest, ASiblingPackNamedAfterTheFolderIsLeftAlone) {
  // As the folder browser leaves it: no trailing separator.
  install_dir = (scratch.path() / "game").string();
  const std::string sibling = make_pack({{"x.txt", "sibling"}});
  write_bytes(scratch.path() / "game.pak", sibling);
  package.add("dll.pak", make_pack({{"p.txt", "payload"}}));
  run_update(view);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(read_bytes(scratch.path() / "game.pak"), sibling);
  EXPECT_EQ(read_bytes(scratch.path() / "game" / "p.txt"), "payload");
}

#ifndef _WIN32
TEST_F(UpdateRunTest, AFolderEndingInATrailByteIsTheFolderItself) {
  // 許 is B3 5C: its trail byte is no separator.
  const auto folder = scratch.path() / "out\xE8\xA8\xB1";
  const std::string old_pack = make_pack({{"old.txt", "old"}});
  write_bytes(folder / "data.pak", old_pack);
  // The run must not strip the final 0x5C of install_dir as a separator. The expected names show
  // that it writes into the folder created above and nowhere else.
  install_dir = scratch.path().string() + "/out\xB3\x5C";
  package.add("dll.pak", make_pack({{"p.txt", "payload"}}));
  package.add("data.pak", make_pack({{"new.txt", "new"}}));
  configure("[pack0]\r\nname=data\r\n");
  run_update(view);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(entry_of(folder / "data.pak", "new.txt"), "new");
  EXPECT_EQ(entry_of(folder / "data.pak", "old.txt"), "old");
  EXPECT_EQ(read_bytes(folder / "p.txt"), "payload");
  EXPECT_EQ(names_below(scratch.path()),
            (std::set<std::string>{"game", "out\xE8\xA8\xB1", "out\xE8\xA8\xB1/data.pak", "out\xE8\xA8\xB1/p.txt"}));
}

// lstat reads a link's own mode, not its target's. The 07777 mask keeps setuid, setgid and sticky
// along with the permissions, and 0 means lstat failed.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A folder link, a file link and a pack link inside game all point outside. Both payload entries
// reached through links get LINK_IN_WAY_TEXT, and the linked pack gets GAME_PACK_UNREADABLE_TEXT.
// Outside keeps its names, bytes and mode. free.txt is written, and readme.txt stays a link.
TEST_F(UpdateRunTest, NothingIsWrittenThroughALink) {
  namespace fs = std::filesystem;
  const fs::path outside = scratch.path() / "outside";
  const fs::path game = scratch.path() / "game";
  const std::string outside_pack = make_pack({{"old.txt", "old"}});
  write_bytes(outside / "data.pak", outside_pack);
  write_bytes(outside / "target.txt", "outside");
  ::chmod((outside / "target.txt").c_str(), 0640);
  fs::create_directory_symlink(outside, game / "sub");
  fs::create_symlink(outside / "target.txt", game / "readme.txt");
  fs::create_symlink(outside / "data.pak", game / "data.pak");
  package.add("dll.pak", make_pack({{"sub\\new.txt", "x"}, {"readme.txt", "y"}, {"free.txt", "z"}}));
  package.add("data.pak", make_pack({{"e.txt", "merged"}}));
  configure("[pack0]\r\nname=data\r\n");

  run_update(view);

  ASSERT_EQ(view.messages.size(), 3u);
  std::set<std::string> refused;
  for (const auto& message : view.messages) refused.insert(message.caption);
  EXPECT_EQ(view.messages[0].text, pak::LINK_IN_WAY_TEXT);
  EXPECT_EQ(view.messages[1].text, pak::LINK_IN_WAY_TEXT);
  EXPECT_EQ(view.messages[2].text, GAME_PACK_UNREADABLE_TEXT);
  EXPECT_EQ(names_below(outside), (std::set<std::string>{"data.pak", "target.txt"}));
  EXPECT_EQ(read_bytes(outside / "data.pak"), outside_pack);
  EXPECT_EQ(read_bytes(outside / "target.txt"), "outside");
  EXPECT_EQ(mode_of(outside / "target.txt"), 0640u);
  EXPECT_EQ(read_bytes(game / "free.txt"), "z");
  EXPECT_TRUE(fs::is_symlink(game / "readme.txt"));
}

// The replaced tool keeps 0755 but loses its setuid bit (04755 becomes 0755). The game pack keeps
// 0600 through the merge's rebuild. A new file gets 0666 minus the umask.
TEST_F(UpdateRunTest, ReplacedFilesKeepTheirPermissionsWithoutSetIds) {
  const auto game = scratch.path() / "game";
  write_bytes(game / "tool", "old tool");
  ::chmod((game / "tool").c_str(), 04755);
  write_bytes(game / "data.pak", make_pack({{"old.txt", "old"}}));
  ::chmod((game / "data.pak").c_str(), 0600);
  package.add("dll.pak", make_pack({{"tool", "new tool"}, {"fresh", "new file"}}));
  package.add("data.pak", make_pack({{"new.txt", "new"}}));
  configure("[pack0]\r\nname=data\r\n");
  run_update(view);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(read_bytes(game / "tool"), "new tool");
  EXPECT_EQ(mode_of(game / "tool"), 0755u);
  EXPECT_EQ(entry_of(game / "data.pak", "new.txt"), "new");
  EXPECT_EQ(mode_of(game / "data.pak"), 0600u);
  // umask has no read-only call: set it to 0 to learn the mask, then put the mask back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(game / "fresh"), 0666u & ~mask);
}
#endif

// done never goes down, never passes total, and ends equal to it. The total must cover the 200000
// payload bytes plus the 5000 bytes of the old pack's entry, 205000 at least, so bytes the rebuild
// copies count too.
TEST_F(UpdateRunTest, ProgressCountsBytesToTheEndAndSaysWhatIsWritten) {
  const std::string big(200000, 'b');
  package.add("dll.pak", make_pack({{"a.txt", "payload a"}, {"sub\\big.bin", big}}));
  package.add("data.pak", make_pack({{"new.txt", "new"}}));
  write_bytes(scratch.path() / "game" / "data.pak", make_pack({{"old.txt", std::string(5000, 'o')}}));
  configure("[pack0]\r\nname=data\r\n");
  run_update(view);
  EXPECT_TRUE(view.messages.empty());
  ASSERT_FALSE(view.progress.empty());
  std::uint64_t last = 0;
  std::set<std::string> activities;
  for (const auto& step : view.progress) {
    EXPECT_GE(step.done, last);
    EXPECT_LE(step.done, step.total);
    last = step.done;
    activities.insert(step.activity);
  }
  EXPECT_EQ(view.progress.back().done, view.progress.back().total);
  EXPECT_GE(view.progress.back().total, big.size() + 5000);
  EXPECT_EQ(view.progress.back().activity, RUN_DONE_TEXT);
  const std::string game = (scratch.path() / "game").string();
  // One separator between the folder and the file, as on disk.
  EXPECT_EQ(activities.count(std::string(WRITING_TEXT) + game + "\\sub\\big.bin"), 1u);
  EXPECT_EQ(activities.count(std::string(MERGING_TEXT) + game + "\\data.pak"), 1u);
}

// A stand-in for the game's window that goes away after some looks.
struct GameWindow {
  int looks_left;
  std::filesystem::path game;
  bool wrote_while_running = false;
  bool operator()() {
    if (looks_left == 0) return false;
    --looks_left;
    if (!names_below(game).empty()) wrote_while_running = true;
    return true;
  }
};

// Three looks give three 250 ms pauses and no write during the wait; the payload follows. std::ref
// is needed because std::function copies its callable, and the checks read this window object.
TEST_F(UpdateRunTest, WaitsForTheGameToCloseBeforeWritingAnything) {
  package.add("dll.pak", make_pack({{"a.txt", "payload a"}}));
  GameWindow window{3, scratch.path() / "game"};
  game_still_running = std::ref(window);
  EXPECT_EQ(run_update(view), RUN_DONE);
  game_still_running = [] { return false; };
  EXPECT_FALSE(window.wrote_while_running);
  EXPECT_EQ(window.looks_left, 0);
  EXPECT_EQ(view.events, (std::vector<std::string>{"range 0..0", "pause 250", "pause 250", "pause 250"}));
  ASSERT_FALSE(view.progress.empty());
  EXPECT_EQ(view.progress.front().activity, GAME_RUNNING_TEXT);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(read_bytes(scratch.path() / "game" / "a.txt"), "payload a");
}

// With stop set in the view and a game that never closes, the dialog ends with -1 and the game
// folder stays empty.
TEST_F(UpdateRunTest, CancelWhileWaitingForTheGameWritesNothing) {
  package.add("dll.pak", make_pack({{"a.txt", "payload a"}}));
  game_still_running = [] { return true; };
  view.stop = true;
  update_dialog_command(view, IDOK);
  game_still_running = [] { return false; };
  EXPECT_EQ(view.ended, -1);
  EXPECT_TRUE(names_below(scratch.path() / "game").empty());
}

// Fixes make_pack's bytes at set offsets and the total size, so the tests' packs keep the layout
// of the packs the writer produces.
TEST(PackHelper, LaysOutThePackAsThePackWriterDoes) {
  const std::string pack = make_pack({{"alpha.bin", std::string(10, 'a')}, {"sub\\beta.bin", std::string(5, 'b')}});
  ASSERT_EQ(pack.size(), 203u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pack.data());
  EXPECT_EQ(load_u32(bytes), 3u);
  EXPECT_EQ(load_u32(bytes + 4), 112u);
  EXPECT_EQ(load_u32(bytes + 40), 122u);
  EXPECT_EQ(load_u32(bytes + 76), 203u);
  EXPECT_EQ(load_u32(bytes + 126), 198u);
  EXPECT_EQ(pack.substr(130, 9), std::string("beta.bin\0", 9));
}

}  // namespace

namespace {

class RemovalRunTest : public UpdateRunTest {};

// [remove] file= deletes loose files and skips a missing one. dir= deletes a folder that is left
// empty: olddir goes because a file= record removes its only file. [remove_pack0] entries leave
// during the rebuild, where "old\\" takes everything below old, and missing entries are skipped.
TEST_F(RemovalRunTest, EntriesLeaveInTheMergeRebuildAndLooseFilesAfterThePayload) {
  const auto game = scratch.path() / "game";
  package.add("dll.pak", make_pack({{"new.txt", "new"}}));
  package.add("data.pak", make_pack({{"a.txt", "new a"}}));
  write_bytes(game / "data.pak", make_pack({{"a.txt", "old a"}, {"gone.txt", "g"}, {"old\\x.txt", "x"}}));
  write_bytes(game / "sound.pak", make_pack({{"s1", "1"}, {"s2", "2"}}));
  write_bytes(game / "gone.txt", "g");
  write_bytes(game / "olddir" / "f.txt", "f");
  write_bytes(game / "kept" / "mine.txt", "the user's");
  configure(
      "[inst]\r\n[pack0]\r\nname=data\r\n"
      "[remove]\r\nfile=gone.txt\r\nfile=olddir\\f.txt\r\nfile=missing.txt\r\ndir=olddir\r\ndir=kept\r\n"
      "[remove_pack0]\r\nname=data\r\nentry=gone.txt\r\nentry=old\\\r\nentry=not_there.txt\r\n"
      "[remove_pack1]\r\nname=sound\r\nentry=s1\r\n");

  run_update(view);

  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(read_bytes(game / "new.txt"), "new");
  EXPECT_EQ(entry_of(game / "data.pak", "a.txt"), "new a");
  EXPECT_EQ(entry_of(game / "data.pak", "gone.txt"), "<missing>");
  EXPECT_EQ(entry_of(game / "data.pak", "old\\x.txt"), "<missing>");
  EXPECT_EQ(entry_of(game / "data.pak", "old\\"), "<missing>");
  // A pack with removals only is rebuilt too, and counts on the progress bar.
  EXPECT_EQ(entry_of(game / "sound.pak", "s1"), "<missing>");
  EXPECT_EQ(entry_of(game / "sound.pak", "s2"), "2");
  ASSERT_FALSE(view.events.empty());
  EXPECT_EQ(view.events.front(), "range 0..2");
  EXPECT_FALSE(std::filesystem::exists(game / "gone.txt"));
  EXPECT_FALSE(std::filesystem::exists(game / "olddir"));
  // A listed folder that still holds something stays, with what it holds.
  EXPECT_EQ(read_bytes(game / "kept" / "mine.txt"), "the user's");
  // Exactly these names, so no folder or extra file remains after the removals.
  EXPECT_EQ(names_below(game), (std::set<std::string>{"new.txt", "data.pak", "sound.pak", "kept", "kept/mine.txt"}));
}

// A folder where a file should be deleted is shown by its full path. The next record still runs,
// so free.txt is gone.
TEST_F(RemovalRunTest, AFolderWhereAFileIsToBeDeletedIsNamedAsSuch) {
  const auto game = scratch.path() / "game";
  std::filesystem::create_directories(game / "stuck.txt" / "inside");  // a folder: no file to delete
  write_bytes(game / "free.txt", "f");
  configure("[inst]\r\n[remove]\r\nfile=stuck.txt\r\nfile=free.txt\r\n");

  run_update(view);

  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].text, pak::FOLDER_IN_WAY_TEXT);
  EXPECT_EQ(view.messages[0].caption, game.string() + "\\stuck.txt");
  EXPECT_FALSE(std::filesystem::exists(game / "free.txt"));
}

// Records that would climb out of the game folder, to a file or to a folder beside it
// (empty, so that a removal would succeed): the package is refused before anything
// is written, and what is outside stays.
TEST_F(RemovalRunTest, AnUnsafeRecordRefusesThePackageBeforeAnythingIsWritten) {
  const auto game = scratch.path() / "game";
  package.add("dll.pak", make_pack({{"new.txt", "new"}}));
  // Each record climbs out of game: to a file, to a folder, through sub\..\.., or to the parent
  // itself.
  const char* records[] = {
      "[remove]\r\nfile=..\\outside.txt\r\n",
      "[remove]\r\ndir=..\\outside\r\n",
      "[remove]\r\ndir=sub\\..\\..\\outside\r\n",
      "[remove]\r\ndir=..\r\n",
  };
  for (const char* record : records) {
    SCOPED_TRACE(record);
    RecordingView refused;
    // Recreated for each case, so each removal would have succeeded had it run.
    write_bytes(scratch.path() / "outside.txt", "o");
    std::filesystem::create_directories(scratch.path() / "outside");
    update_ini.clear();
    configure(std::string("[inst]\r\n") + record);

    run_update(refused);

    ASSERT_EQ(refused.messages.size(), 1u);
    EXPECT_EQ(refused.messages[0].text, PACKAGE_DAMAGED_TEXT);
    EXPECT_TRUE(names_below(game).empty());
    EXPECT_EQ(read_bytes(scratch.path() / "outside.txt"), "o");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "outside"));
  }
}

// Seconds that a run takes on a configuration of sections [remove_pack0] to
// [remove_pack{count - 1}], each naming its own pack, none of them present.
double seconds_for_removal_packs(RecordingView& view, int count) {
  // Builds count sections, each naming a pack p<n> that does not exist. The timing covers
  // run_update only, not the parsing.
  std::string text = "[inst]\r\n";
  for (int n = 0; n < count; ++n)
    text += "[remove_pack" + std::to_string(n) + "]\r\nname=p" + std::to_string(n) + "\r\nentry=e.txt\r\n";
  update_ini.clear();
  update_ini.parse(text.data(), std::int32_t(text.size()));
  const auto start = std::chrono::steady_clock::now();
  run_update(view);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(RemovalRunTest, ManyRemovalPacksTakeTimeInProportionToTheirNumber) {
  RecordingView small, large;
  // No messages: removal sections for packs that are not there are no error.
  const double small_seconds = seconds_for_removal_packs(small, 10000);
  const double large_seconds = seconds_for_removal_packs(large, 80000);
  EXPECT_TRUE(small.messages.empty());
  EXPECT_TRUE(large.messages.empty());
  std::printf("removal packs: 10,000 in %.2f s, 80,000 in %.2f s\n", small_seconds, large_seconds);
  // Eight times the sections: about eight times the time, not sixty-four.
  EXPECT_LT(large_seconds, 20 * small_seconds + 0.5);
}

TEST_F(RemovalRunTest, RemovalSectionsAreNoMergePacks) {
  // [remove_pack0] is not [pack0], and [pack1] alone cannot start the count, so no merge pack is
  // listed.
  configure("[remove_pack0]\r\nname=data\r\n[pack1]\r\nname=x\r\n");
  EXPECT_TRUE(merge_pack_names().empty());
}

}  // namespace

namespace {

// A package that turns the game pack "old" into loose files and moves the loose file
// "loose.txt" into the game pack "data", on a game folder that has both.
class RemovalAfterFailureTest : public UpdateRunTest {
 protected:
  // A clean run puts old.pak's content out as loose files and loose.txt's content into the game
  // pack. The removals then delete old.pak and loose.txt and drop the gone.txt entry. They are
  // safe only once every write before them has succeeded.
  void SetUp() override {
    UpdateRunTest::SetUp();
    package.add("dll.pak", make_pack({{"old\\a.txt", "a from the old pack"}, {"bin\\tool.dat", "tool"}}));
    package.add("data.pak", make_pack({{"loose.txt", "now in the pack"}}));
    write_bytes(game() / "old.pak", old_pack);
    write_bytes(game() / "loose.txt", "loose");
    write_bytes(game() / "data.pak", data_pack);
    configure(
        "[pack0]\r\nname=data\r\n"
        "[remove]\r\nfile=old.pak\r\nfile=loose.txt\r\n"
        "[remove_pack0]\r\nname=data\r\nentry=gone.txt\r\n");
  }
  std::filesystem::path game() const { return scratch.path() / "game"; }

  // Members, so that the cases can restore the old game packs byte for byte.
  const std::string old_pack = make_pack({{"a.txt", "a"}});
  const std::string data_pack = make_pack({{"gone.txt", "g"}, {"kept.txt", "k"}});
};

// The disk fills at the run's write n, and every write after it fails, for each n
// until a run meets no failure: after each run, every file of the game folder is its
// old or its new self (the game pack byte for byte) and nothing else is there; the
// failure is shown and the removals wait. The run that meets no failure leaves the
// new folder.
TEST_F(RemovalAfterFailureTest, AFullDiskAtAnyWriteLeavesEachFileOldOrNewAndIsReported) {
  // One clean run records the new state. Then, for each index from 0, the old state is restored
  // and every write from that index on fails. The cap of 10000 only ends the loop.
  const auto old_files = test_support::files_below(game());
  RecordingView clean;
  run_update(clean);
  ASSERT_TRUE(clean.messages.empty());
  const auto new_files = test_support::files_below(game());
  ASSERT_NE(new_files, old_files);
  for (std::int64_t from = 0; from < 10000; ++from) {
    SCOPED_TRACE(testing::Message() << "writes failing from " << from);
    std::filesystem::remove_all(game());
    for (const auto& [name, bytes] : old_files) write_bytes(game() / name, bytes);
    RecordingView failed;
    platform::inject_failure_from(platform::FaultPoint::write, from);
    run_update(failed);
    // Read before the injection is turned off, since that may reset the count.
    const std::int64_t passed = platform::fault_points_passed(platform::FaultPoint::write);
    platform::inject_failure_from(platform::FaultPoint::write, -1);
    const auto now = test_support::files_below(game());
    // Each file must equal its old or its new bytes. A partly written file or a temporary file
    // would match neither map.
    for (const auto& [name, bytes] : now) {
      const auto old_file = old_files.find(name), new_file = new_files.find(name);
      EXPECT_TRUE((old_file != old_files.end() && old_file->second == bytes) ||
                  (new_file != new_files.end() && new_file->second == bytes))
          << name << " is neither old nor new";
    }
    // The run reached no more write points than from, so the failure at index from never fired:
    // this is the clean run, and from is its number of writes.
    if (passed <= from) {
      EXPECT_GT(from, 0);
      // Writes the write count into the test's XML result.
      RecordProperty("writes_of_the_run", int(from));
      EXPECT_TRUE(failed.messages.empty());
      EXPECT_EQ(now, new_files);
      break;
    }
    ASSERT_GE(failed.messages.size(), 2u);
    EXPECT_EQ(failed.messages.back().text, REMOVALS_NOT_DONE_TEXT);
    ASSERT_FALSE(failed.progress.empty());
    EXPECT_EQ(failed.progress.back().activity, RUN_INCOMPLETE_TEXT + std::to_string(failed.messages.size()));
    // Every old file is still present, including old.pak and loose.txt, which are not in the new
    // state: the removals waited.
    for (const auto& [name, bytes] : old_files) EXPECT_EQ(now.count(name), 1u) << name << " was removed";
    // Stops at the first failing index, rather than repeating its failures up to the cap.
    if (HasFailure()) break;
  }
}

// Four faults before the removals: a full disk for the payload, a stray file where bin should be,
// a full disk during the merge's rebuild, and a damaged game pack. Each must end with
// REMOVALS_NOT_DONE_TEXT last and keep old.pak, loose.txt and the gone.txt entry. A second run
// after the repair writes everything and then removes.
TEST_F(RemovalAfterFailureTest, RemovalsWaitForEveryWriteBeforeThem) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::function<void()> repair;
  };
  const Case cases[] = {
      {"a payload file on a full disk", [] { platform::inject_write_failure_after(5); },
       [] { platform::inject_write_failure_after(-1); }},
      {"a stray file where the payload expects a folder", [&] { write_bytes(game() / "bin", "stray"); },
       [&] { std::filesystem::remove(game() / "bin"); }},
      {"the merge's rebuild on a full disk",
       // The payload's files are written whole, then the rebuilt pack runs out of room.
       [] { platform::inject_write_failure_after(std::int64_t(std::string("a from the old pack").size() + 4 + 20)); },
       [] { platform::inject_write_failure_after(-1); }},
      {"a damaged game pack", [&] { write_bytes(game() / "data.pak", "\x7F damaged"); },
       [&] { write_bytes(game() / "data.pak", data_pack); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A previous case's second run created old and bin, and removed old.pak and loose.txt, so each
    // case first puts the old state back.
    std::filesystem::remove_all(game() / "old");
    std::filesystem::remove_all(game() / "bin");
    write_bytes(game() / "old.pak", old_pack);
    write_bytes(game() / "loose.txt", "loose");
    write_bytes(game() / "data.pak", data_pack);
    RecordingView failed;
    c.fault();
    run_update(failed);
    // Repaired right after the run, so the checks and the second run see the cause gone; for the
    // full-disk cases this also ends the injection.
    c.repair();
    ASSERT_GE(failed.messages.size(), 2u);
    EXPECT_EQ(failed.messages.back().text, REMOVALS_NOT_DONE_TEXT);
    // The old files and entries stay.
    EXPECT_EQ(read_bytes(game() / "old.pak"), old_pack);
    EXPECT_EQ(read_bytes(game() / "loose.txt"), "loose");
    EXPECT_NE(entry_of(game() / "data.pak", "gone.txt"), "<missing>");
    ASSERT_FALSE(failed.progress.empty());
    EXPECT_EQ(failed.progress.back().activity, RUN_INCOMPLETE_TEXT + std::to_string(failed.messages.size()));

    // Run again once the cause is gone: everything is written, then removed.
    RecordingView again;
    run_update(again);
    EXPECT_TRUE(again.messages.empty());
    EXPECT_FALSE(std::filesystem::exists(game() / "old.pak"));
    EXPECT_FALSE(std::filesystem::exists(game() / "loose.txt"));
    EXPECT_EQ(read_bytes(game() / "old" / "a.txt"), "a from the old pack");
    EXPECT_EQ(entry_of(game() / "data.pak", "loose.txt"), "now in the pack");
    EXPECT_EQ(entry_of(game() / "data.pak", "gone.txt"), "<missing>");
    EXPECT_EQ(entry_of(game() / "data.pak", "kept.txt"), "k");
    ASSERT_FALSE(again.progress.empty());
    EXPECT_EQ(again.progress.back().activity, RUN_DONE_TEXT);
  }
}

}  // namespace
