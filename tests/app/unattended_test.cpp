// Unattended installs: the command line, the install without a window and its exit
// code and log, and the integrity check of the package made before the run.
//
// LAYOUT
//   InstallOptions, RunReport   the command line; the exit code from the worst outcome
//   UnattendedTest              installs without a window: folder, game, files, removals
//   LogFile, InstallUsage       the log (where asked, refused, a failed write) and usage
//   SealedPackage, PackageCheck the package's own record of its files, checked first

#include "app/unattended.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/package_check.h"
#include "app/program.h"
#include "app/run_messages.h"
#include "app/run_report.h"
#include "app/update_run.h"
#include "pak/write_messages.h"
#include "pakupdate_version.h"
#include "patch/guard_record.h"
#include "platform/files.h"
#include "platform/package_record.h"
#include "platform/system.h"
#include "tests/app/test_files.h"

namespace {

// Each row is one argument list and the options it must give; an empty optional means that option
// stays unset. /S and --silent set silent. /D= (in either case) and --dir, joined or as a separate
// argument, set the folder. /LOG= and --log set the log file. Because /D= joins the remaining
// arguments with single spaces, "/S /D=C:\Program Files\QRM /LOG=x" gives that whole tail as the
// folder and leaves the log unset.
TEST(InstallOptions, FollowTheConventionsOfWindowsInstallers) {
  struct Case {
    std::vector<std::string> arguments;
    bool silent;
    std::optional<std::string> folder, log;
  };
  const Case cases[] = {
      {{}, false, {}, {}},
      {{"/S"}, true, {}, {}},
      {{"--silent"}, true, {}, {}},
      {{"/S", "/D=C:\\Games\\QRM"}, true, "C:\\Games\\QRM", {}},
      // /D= takes the rest of the line, spaces included.
      {{"/S", "/D=C:\\Program", "Files\\QRM", "/LOG=x"}, true, "C:\\Program Files\\QRM /LOG=x", {}},
      {{"/d=C:\\QRM"}, false, "C:\\QRM", {}},
      {{"--dir", "/opt/qrm", "--silent"}, true, "/opt/qrm", {}},
      {{"--dir=/opt/q r m"}, false, "/opt/q r m", {}},
      {{"/LOG=install.log", "/S"}, true, {}, "install.log"},
      {{"/log=C:\\x.log"}, false, {}, "C:\\x.log"},
      {{"--log", "a b.log"}, false, {}, "a b.log"},
      {{"--log=a.log", "--dir", "\xB9\x43\xC0\xB8\\\xA5\x5C"}, false, "\xB9\x43\xC0\xB8\\\xA5\x5C", "a.log"},
  };
  for (const Case& c : cases) {
    const ParsedOptions parsed = parse_install_options(c.arguments);
    // ASSERT rather than EXPECT: a refused list ends the test with the parser's reason, before the
    // lines below dereference an empty optional.
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->silent, c.silent);
    EXPECT_EQ(parsed.options->folder, c.folder);
    EXPECT_EQ(parsed.options->log_file, c.log);
  }
  // The help and version forms are dereferenced directly, so each must parse into options and must
  // not be refused.
  EXPECT_TRUE(parse_install_options({"/?"}).options->help);
  EXPECT_TRUE(parse_install_options({"--help"}).options->help);
  // The version, from the build's one version number, and /? shows it first.
  EXPECT_TRUE(parse_install_options({"--version"}).options->version);
  // The expected text is built from PAKUPDATE_VERSION by literal concatenation, so the check
  // follows whatever version the build carries; the trailing newline is part of the text.
  EXPECT_EQ(std::string(INSTALL_VERSION), "updater (pakupdate " PAKUPDATE_VERSION ")\n");
  EXPECT_TRUE(std::string(INSTALL_USAGE).starts_with(INSTALL_VERSION));
}

// Every list here must give no options and a non-empty error. The lists cover wrong-case or
// unknown switches, any option given twice (also under its two spellings), a value that is empty
// or missing, a stray word, an empty argument, and a switch placed after /D=.
TEST(InstallOptions, AnythingElseIsRefusedWithAReason) {
  const std::vector<std::vector<std::string>> cases = {
      {"/s"},  // /S is case-sensitive, as Windows installers take it
      {"/silent"},
      {"-S"},
      {"/S", "/S"},
      {"--silent", "/S"},
      {"/D="},
      {"--dir"},
      {"--dir", ""},
      {"--dir=a", "--dir=b"},
      {"--dir=a", "/D=b"},
      {"/LOG="},
      {"--log"},
      {"/LOG=a", "--log", "b"},
      {"install"},
      {""},
      // /D= takes the rest of the line: an /S after it would be part of the folder.
      {"/D=C:\\Games\\QRM", "/S"},
      {"/D=C:\\Program", "Files", "--silent"},
  };
  for (const auto& arguments : cases) {
    const ParsedOptions parsed = parse_install_options(arguments);
    // The first argument is streamed so that a failing row can be told apart; the emptiness guard
    // keeps front() off an empty list.
    EXPECT_FALSE(parsed.options) << (arguments.empty() ? "" : arguments.front());
    EXPECT_FALSE(parsed.error.empty());
  }
}

// For each problem kind, a fresh report that has only written files gives EXIT_DONE, and the first
// problem sets that kind's code. For the first row, the later file_not_written is the same kind,
// so the code stays EXIT_FILES_NOT_WRITTEN.
TEST(RunReport, TheWorstOutcomeDecidesTheExitCode) {
  struct Event {
    RunProblem problem;
    int code;
  };
  const Event events[] = {
      {RunProblem::file_not_written, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::link_in_way, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::folder_in_way, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::file_in_way, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::game_pack_unreadable, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::not_written, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::removals_not_done, EXIT_FILES_NOT_WRITTEN},
      {RunProblem::folder_missing, EXIT_FOLDER_NOT_SETTLED},
      {RunProblem::folder_refused, EXIT_FOLDER_NOT_SETTLED},
      {RunProblem::folder_too_long, EXIT_FOLDER_NOT_SETTLED},
      {RunProblem::package_damaged, EXIT_PACKAGE_DAMAGED},
  };
  for (const Event& event : events) {
    // The enum's integer value names the failing problem kind in the trace.
    SCOPED_TRACE(int(event.problem));
    RunReport report;
    report.written("C:\\QRM\\a.dll");
    EXPECT_EQ(report.exit_code(), EXIT_DONE);
    // The third argument is the reason text that goes into the problem line. It replaces the
    // kind's default text, as the log check below shows.
    report.problem(event.problem, "C:\\QRM\\b.dll", "file path is longer than 259 bytes");
    EXPECT_EQ(report.exit_code(), event.code);
    // A lesser problem afterwards leaves the code as it is.
    report.problem(RunProblem::file_not_written, "C:\\QRM\\c.dll");
    EXPECT_EQ(report.exit_code(), event.code);
    // Two problem calls give two problem lines, even though the second did not change the exit
    // code.
    EXPECT_EQ(report.problem_lines().size(), 2u);
  }
  // Pins the exact log format: one line per event in call order ("written", "merged", "removed",
  // then "failed <path>: <reason>"), closed by "result <exit code>".
  RunReport report;
  // The path's bytes appear in another form in the expected text below, so the log does not copy
  // path bytes unchanged.
  report.written("C:\\\xB9\x43\xC0\xB8\\a.dll");
  report.merged("C:\\QRM\\data.pak");
  report.removed("C:\\QRM\\data.pak\\old.map");
  // No reason is given, so the default text of file_not_written is used. The newline inside the
  // path is logged as a space ("b\ndll" becomes "b dll"), which keeps each event on one line.
  report.problem(RunProblem::file_not_written, "C:\\QRM\\b\ndll");
  report.problem(RunProblem::not_written, "C:\\QRM\\c.dll", "EnCode stream does not decode: cut short");
  // "result 4" is the number of EXIT_FILES_NOT_WRITTEN, which the second problem kept; the
  // blocked-file run below logs the same.
  EXPECT_EQ(report.log_text(),
            "written C:\\遊戲\\a.dll\n"
            "merged C:\\QRM\\data.pak\n"
            "removed C:\\QRM\\data.pak\\old.map\n"
            "failed C:\\QRM\\b dll: cannot be written (locked by a running program, no access or disk full)\n"
            "failed C:\\QRM\\c.dll: EnCode stream does not decode: cut short\n"
            "result 4\n");
}

// The unattended run in a scratch folder with a stand-in package.
class UnattendedTest : public ::testing::Test {
 protected:
  // update_ini and install_ini are not fixture members, so they outlive each test and are cleared
  // first. host.windows_directory points to the scratch "windows" folder, which is where a game
  // INI named by win_ini is looked for; the relative-folder test relies on this.
  void SetUp() override {
    update_ini.clear();
    install_ini.clear();
    game = scratch.path() / "game";
    std::filesystem::create_directories(game);
    host.windows_directory = [this] { return (scratch.path() / "windows").string(); };
    // The packs a test adds to package reach the run through this resource lookup.
    host.find_resource = [](std::string_view name) { return platform::find_resource(name); };
  }
  // Resets every global a run may leave set (both INI stores, system_archive, install_dir), so no
  // state carries over into the next test.
  void TearDown() override {
    update_ini.clear();
    install_ini.clear();
    system_archive.close();
    install_dir.clear();
  }
  // Parses the given INI text into update_ini. The length is passed as int32, so the text must fit
  // in that range.
  void configure(const std::string& text) { update_ini.parse(text.data(), std::int32_t(text.size())); }
  // Passes the fixture's host and report, so checks made after the call see exactly what this run
  // logged.
  int run(InstallOptions options) { return run_unattended(options, host, report); }

  ScratchDir scratch;
  std::filesystem::path game;
  // The packs added here, by name, form the update package the run reads.
  PackageStandIn package;
  DialogHost host;
  RunReport report;
};

// Each payload entry becomes a file under the game folder, and "bin\\b.dll" also creates the bin
// subfolder. data.pak is merged into the game's own data.pak, which [pack0] name=data names. With
// no folder option, the run takes the folder proposed by dir=.
TEST_F(UnattendedTest, InstallsIntoTheProposedFolderAndLogsEveryFile) {
  package.add("dll.pak", make_pack({{"a.txt", "new a"}, {"bin\\b.dll", "new b"}}));
  package.add("data.pak", make_pack({{"m.map", "new map"}}));
  write_bytes(game / "data.pak", make_pack({{"old.map", "kept"}}));
  // [inst] dir= proposes the folder; without a folder option, the run installs there.
  configure("[inst]\r\ndir=" + game.string() + "\r\n[pack0]\r\nname=data\r\n");
  InstallOptions options;
  options.silent = true;

  EXPECT_EQ(run(options), EXIT_DONE);
  EXPECT_EQ(read_bytes(game / "a.txt"), "new a");
  EXPECT_EQ(read_bytes(game / "bin" / "b.dll"), "new b");
  // Exactly three lines: old.map stays in the game pack untouched and gets no line of its own.
  ASSERT_EQ(report.lines().size(), 3u);
  // rfind(prefix, 0) == 0 is the starts-with check used throughout.
  EXPECT_EQ(report.lines()[0].rfind("written ", 0), 0u);
  EXPECT_NE(report.lines()[0].find("a.txt"), std::string::npos);
  EXPECT_NE(report.lines()[1].find("b.dll"), std::string::npos);
  EXPECT_EQ(report.lines()[2].rfind("merged ", 0), 0u);
  EXPECT_NE(report.lines()[2].find("data.pak"), std::string::npos);
  EXPECT_TRUE(report.problem_lines().empty());
}

// The game never closes and the wait limit is 300 ms. Both are globals, so they are restored right
// after the run and before any check. The ASSERT below would return early and would otherwise
// leave them set for later tests.
TEST_F(UnattendedTest, AGameThatDoesNotCloseInTimeGivesItsExitCodeAndNothingIsWritten) {
  package.add("dll.pak", make_pack({{"a.txt", "new a"}}));
  configure("[inst]\r\ndir=" + game.string() + "\r\n");
  game_still_running = [] { return true; };
  game_wait_limit = std::chrono::milliseconds(300);
  InstallOptions options;
  options.silent = true;
  // The code is captured first, so that the globals can be reset before it is checked.
  const int code = run(options);
  game_still_running = [] { return false; };
  game_wait_limit = std::chrono::milliseconds(60000);
  EXPECT_EQ(code, EXIT_GAME_RUNNING);
  EXPECT_FALSE(std::filesystem::exists(game / "a.txt"));
  ASSERT_EQ(report.problem_lines().size(), 1u);
  EXPECT_NE(report.problem_lines()[0].find("the game still ran"), std::string::npos);
  // The line names the folder the run waited to write into.
  EXPECT_EQ(report.problem_lines()[0].rfind("refused " + game.string() + ": ", 0), 0u) << report.problem_lines()[0];
}

// dir= proposes "elsewhere" but the folder option names game. The run writes into game and does
// not create the proposed folder.
TEST_F(UnattendedTest, TheFolderOptionWinsOverTheProposedOne) {
  package.add("dll.pak", make_pack({{"a.txt", "new a"}}));
  configure("[inst]\r\ndir=" + (scratch.path() / "elsewhere").string() + "\r\n");
  InstallOptions options;
  options.silent = true;
  options.folder = game.string();
  EXPECT_EQ(run(options), EXIT_DONE);
  EXPECT_EQ(read_bytes(game / "a.txt"), "new a");
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "elsewhere"));
}

// Every case must end with EXIT_FOLDER_NOT_SETTLED, exactly one "refused" problem line, and
// nothing written. win_ini names an INI that is missing from the scratch windows folder, so the
// folder stays unsettled even though dir= is given. "\\" leaves nothing once its separators are
// stripped.
TEST_F(UnattendedTest, AFolderTheDialogWouldNotOfferIsRefusedAndNothingWritten) {
  package.add("dll.pak", make_pack({{"a.txt", "new a"}}));
  struct Case {
    const char* what;
    std::string config;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      // The game's INI is not found: the dialog hides OK until a folder is picked.
      {"game INI missing", "[inst]\r\nwin_ini=QRM.ini\r\ndir=" + game.string() + "\r\n", {}},
      {"folder option missing", "[inst]\r\n", (scratch.path() / "missing").string()},
      {"folder option empty after its separators", "[inst]\r\n", std::string("\\")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from empty stores and a fresh report; otherwise one case's problem line
    // would add to the next case's count.
    update_ini.clear();
    install_ini.clear();
    report = RunReport();
    configure(c.config);
    InstallOptions options;
    options.silent = true;
    options.folder = c.folder;
    EXPECT_EQ(run(options), EXIT_FOLDER_NOT_SETTLED);
    ASSERT_EQ(report.problem_lines().size(), 1u);
    EXPECT_EQ(report.problem_lines()[0].rfind("refused ", 0), 0u) << report.problem_lines()[0];
    EXPECT_FALSE(std::filesystem::exists(game / "a.txt"));
  }
}

// Each relative form and a plain file must give EXIT_FOLDER_NOT_SETTLED, with a reason naming why.
// The game INI's [inst_path] path=. is one way a relative folder can arrive.
TEST_F(UnattendedTest, ARelativeFolderOrAFileIsNoInstallFolder) {
  package.add("dll.pak", make_pack({{"a.txt", "new a"}}));
  const std::filesystem::path windows = scratch.path() / "windows";
  write_bytes(windows / "QRM.ini", "[inst_path]\r\npath=.\r\n");
  write_bytes(game / "file", "a file");
  struct Case {
    const char* what;
    std::string config;
    std::optional<std::string> folder;
    const char* reason;
  };
  const Case cases[] = {
      {"configuration dir=..", "[inst]\r\ndir=..\r\n", {}, "not an absolute path"},
      {"game INI path=.", "[inst]\r\nwin_ini=QRM.ini\r\n", {}, "not an absolute path"},
      {"relative folder option", "[inst]\r\n", std::string("game"), "not an absolute path"},
      {"a file as the folder", "[inst]\r\n", (game / "file").string(), "not a folder"},
  };
  // The current folder is where a relative folder would land.
  const auto previous = std::filesystem::current_path();
  // With game as the current folder, every relative form resolves inside scratch, so the checks
  // after the loop can find any stray write.
  std::filesystem::current_path(game);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    update_ini.clear();
    install_ini.clear();
    // Each case resets the same state that TearDown resets.
    system_archive.close();
    report = RunReport();
    configure(c.config);
    InstallOptions options;
    options.silent = true;
    options.folder = c.folder;
    EXPECT_EQ(run(options), EXIT_FOLDER_NOT_SETTLED);
    ASSERT_EQ(report.problem_lines().size(), 1u);
    EXPECT_NE(report.problem_lines()[0].find(c.reason), std::string::npos) << report.problem_lines()[0];
  }
  std::filesystem::current_path(previous);
  // These are where each relative form would land: "." is game, ".." from game is scratch, and
  // "game" is game/game.
  EXPECT_FALSE(std::filesystem::exists(game / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "a.txt"));
  EXPECT_FALSE(std::filesystem::exists(game / "game" / "a.txt"));
}

// Every query takes 400 ms and always reports the game running, and the limit is 3000 ms. The run
// must still finish within the limit. So the wait is measured against the clock, including the
// time spent inside queries, and not by counting queries or pauses.
TEST_F(UnattendedTest, TheWaitForTheGameEndsInTimeWhateverTheWindowQueryTakes) {
  package.add("dll.pak", make_pack({{"a.txt", "new a"}}));
  configure("[inst]\r\ndir=" + game.string() + "\r\n");
  // A window query that answers only after a long while, as against a stuck X server.
  game_still_running = [] {
    platform::sleep_milliseconds(400);
    return true;
  };
  game_wait_limit = std::chrono::milliseconds(3000);
  InstallOptions options;
  options.silent = true;
  // steady_clock is not moved by changes to the wall clock, so the measured time is the run's own.
  const auto started = std::chrono::steady_clock::now();
  const int code = run(options);
  const auto took = std::chrono::steady_clock::now() - started;
  // The globals are restored before the checks, for the same reason as in the test where the game
  // does not close.
  game_still_running = [] { return false; };
  game_wait_limit = std::chrono::milliseconds(60000);
  EXPECT_EQ(code, EXIT_GAME_RUNNING);
  EXPECT_LE(took, std::chrono::milliseconds(3000));
  EXPECT_FALSE(std::filesystem::exists(game / "a.txt"));
}

// log_file_problem returns "" for a path that can take the log, whether a new file or an existing
// file to be replaced. Otherwise it returns a reason: a missing folder, a folder, or (outside
// Windows) a link, even one that points nowhere.
TEST(LogFile, ALogThatCannotBeWrittenIsRefusedBeforehand) {
  ScratchDir scratch;
  write_bytes(scratch.path() / "old.log", "old");
  std::filesystem::create_directories(scratch.path() / "folder.log");
  struct Case {
    const char* what;
    std::filesystem::path path;
    const char* reason;  // empty: usable
  };
  std::vector<Case> cases = {
      {"a new log", scratch.path() / "new.log", ""},
      {"an existing log", scratch.path() / "old.log", ""},
      {"a missing folder", scratch.path() / "missing" / "install.log", "folder does not exist"},
      {"a folder", scratch.path() / "folder.log", "a folder"},
  };
#ifndef _WIN32
  std::filesystem::create_symlink(scratch.path() / "old.log", scratch.path() / "link.log");
  cases.push_back({"a link", scratch.path() / "link.log", "a link"});
  // The case is listed before its link exists. That is fine, because the vector holds only the
  // path and the check runs in the loop below.
  cases.push_back({"a dangling link", scratch.path() / "dangling.log", "a link"});
  std::filesystem::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling.log");
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string problem = log_file_problem(c.path.string());
    // *c.reason == 0 tests for the empty reason, which means the path must be usable.
    if (*c.reason == 0)
      EXPECT_EQ(problem, "");
    else
      EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}

// The report holds 100 written lines and the write is made to fail partway. finish_report must
// return false and leave the old log byte for byte.
TEST(LogFile, AFailedWriteLeavesTheOldLog) {
  ScratchDir scratch;
  write_bytes(scratch.path() / "install.log", "the old log\n");
  RunReport report;
  for (int i = 0; i < 100; ++i) report.written("C:\\QRM\\file" + std::to_string(i));
  InstallOptions options;
  options.log_file = (scratch.path() / "install.log").string();
  std::string errors;
  platform::inject_write_failure_after(100);
  EXPECT_FALSE(finish_report(options, report, errors));
  // -1 ends the injected failure before the checks read files.
  platform::inject_write_failure_after(-1);
  EXPECT_EQ(read_bytes(scratch.path() / "install.log"), "the old log\n");
  // Only install.log remains in the folder: no partly written new log and no leftover file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

// The folder with content in blocked.txt's place makes the run end with EXIT_FILES_NOT_WRITTEN,
// yet free.txt is still written. The problem line joins the folder and the entry name with a
// backslash, on every platform.
TEST_F(UnattendedTest, AFileThatCannotBeWrittenIsLoggedAndTheOthersAreWritten) {
  package.add("dll.pak", make_pack({{"blocked.txt", "x"}, {"free.txt", "written"}}));
  // A folder where the file should go: it can be neither created nor replaced.
  std::filesystem::create_directories(game / "blocked.txt" / "inside");
  configure("[inst]\r\ndir=" + game.string() + "\r\n");
  InstallOptions options;
  options.silent = true;
  EXPECT_EQ(run(options), EXIT_FILES_NOT_WRITTEN);
  EXPECT_EQ(read_bytes(game / "free.txt"), "written");
  ASSERT_EQ(report.problem_lines().size(), 1u);
  EXPECT_EQ(report.problem_lines()[0],
            "refused " + game.string() + "\\blocked.txt: a folder stands where the file should be");
  // The full log text still holds the written line and closes with the same exit code, 4.
  EXPECT_NE(report.log_text().find("written "), std::string::npos);
  EXPECT_NE(report.log_text().find("result 4\n"), std::string::npos);
}

// [remove] file=gone.txt and [remove_pack0] entry=s1 run twice on one configuration. When a write
// fails (new.txt is blocked by a folder), removals are held back: gone.txt stays, and a second
// problem line "failed <game>: removals not done" follows the refusal.
TEST_F(UnattendedTest, RemovalsAreLoggedOrReportedAsNotDone) {
  package.add("dll.pak", make_pack({{"new.txt", "new"}}));
  write_bytes(game / "sound.pak", make_pack({{"s1", "1"}, {"s2", "2"}}));
  configure("[inst]\r\ndir=" + game.string() +
            "\r\n[remove]\r\nfile=gone.txt\r\n[remove_pack0]\r\nname=sound\r\nentry=s1\r\n");
  InstallOptions options;
  options.silent = true;
  {
    SCOPED_TRACE("a write before them failed");
    write_bytes(game / "gone.txt", "g");
    std::filesystem::create_directories(game / "new.txt");
    EXPECT_EQ(run(options), EXIT_FILES_NOT_WRITTEN);
    EXPECT_TRUE(std::filesystem::exists(game / "gone.txt"));
    ASSERT_EQ(report.problem_lines().size(), 2u);
    EXPECT_EQ(report.problem_lines()[0].rfind("refused " + game.string() + "\\new.txt: a folder stands", 0), 0u)
        << report.problem_lines()[0];
    EXPECT_EQ(report.problem_lines()[1].rfind("failed " + game.string() + ": removals not done", 0), 0u)
        << report.problem_lines()[1];
  }
  {
    SCOPED_TRACE("the cause gone");
    std::filesystem::remove(game / "new.txt");
    // A fresh report, so the second run's lines stand alone.
    report = RunReport();
    EXPECT_EQ(run(options), EXIT_DONE);
    EXPECT_FALSE(std::filesystem::exists(game / "gone.txt"));
    // Order is the payload write, then the pack entry removal, then the loose file removal.
    const std::vector<std::string> expected = {"written " + game.string() + "\\new.txt",
                                               "removed " + game.string() + "\\sound.pak\\s1",
                                               "removed " + game.string() + "\\gone.txt"};
    EXPECT_EQ(report.lines(), expected);
  }
}

TEST(InstallUsage, ListsEveryExitCode) {
  // Walks every integer from EXIT_DONE to EXIT_GAME_RUNNING, so the codes are taken to be
  // consecutive with EXIT_GAME_RUNNING the highest. Each must appear in the usage with a space on
  // both sides, such as " 4 ".
  for (int code = EXIT_DONE; code <= EXIT_GAME_RUNNING; ++code) {
    std::string listed = " ";
    listed += std::to_string(code);
    listed += ' ';
    EXPECT_NE(std::string(INSTALL_USAGE).find(listed), std::string::npos) << code;
  }
}

// The fixture is used only for its scratch folder; no run takes place. finish_report writes
// log_text to log_file and returns true with no errors. For a log in a missing folder it returns
// false and its error text mentions "log".
TEST_F(UnattendedTest, TheLogIsWrittenWhereAsked) {
  RunReport logged;
  logged.written("a.txt");
  InstallOptions options;
  options.log_file = (scratch.path() / "install.log").string();
  std::string errors;
  EXPECT_TRUE(finish_report(options, logged, errors));
  // "result 0" is the number of EXIT_DONE, the code of a report without problems.
  EXPECT_EQ(read_bytes(scratch.path() / "install.log"), "written a.txt\nresult 0\n");
  EXPECT_TRUE(errors.empty());

  options.log_file = (scratch.path() / "no such folder" / "install.log").string();
  EXPECT_FALSE(finish_report(options, logged, errors));
  EXPECT_NE(errors.find("log"), std::string::npos);
}

// A package as the program carries it, with the record pak bundle adds.
struct SealedPackage {
  // Name-to-bytes map. The checker finds files through resource_name_equal, not by exact key. The
  // duplicate-table case shows that "DLL.PAK" and "dll.pak" count as one file.
  std::map<std::string, std::string> files;
  // The tests fill this from files after sealing, so PACKAGE.CRC is listed as well.
  std::vector<std::string> table_names;  // as an appended table lists them
  // When set, the table is passed to the checker as damaged.
  bool table_damaged = false;

  // Records every file as it is now. Sealing again after a change makes the changed bytes match
  // the record, so only the check of their content can fail.
  void seal() {
    std::vector<platform::NamedBlob> blobs;
    for (const auto& [name, bytes] : files) blobs.push_back({name, {bytes.begin(), bytes.end()}});
    const auto record = platform::make_package_record(blobs);
    files["PACKAGE.CRC"] = std::string(record.begin(), record.end());
  }
  // Lends the checker views into this object's strings; files must not change while check_package
  // runs.
  PackageVerdict check() const {
    platform::OwnTable table{table_damaged, table_names};
    return check_package(
        [this](std::string_view name) -> std::optional<platform::ByteView> {
          // A linear scan with resource_name_equal, because the map's key order and lookup use
          // exact bytes.
          for (const auto& [file, bytes] : files)
            if (platform::resource_name_equal(file, name))
              return platform::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
          return std::nullopt;
        },
        table);
  }
};

// The base package has a configuration with [pack0] name=data, a payload DLL.PAK, the merge pack
// data.pak, and notes, all sealed and all in the table. Each case changes one thing and expects a
// state plus the file the verdict names. Every file the table lists and every pack the
// configuration names must be recorded and match. The configuration must hold a section, its
// records must pass the run's own checks, and payload and patch packs must parse.
TEST(PackageCheck, EveryFileTheInstallerReadsMustBeRecordedAndMatch) {
  using State = PackageVerdict::State;
  struct Case {
    const char* what;
    // Captureless lambdas convert to this function pointer.
    void (*change)(SealedPackage&);
    State state;
    std::string file;
  };
  const Case cases[] = {
      {"sound", [](SealedPackage&) {}, State::sound, ""},
      {"nothing at all",
       [](SealedPackage& p) {
         // With no files and no table entries, the verdict is none, not damaged.
         p.files.clear();
         p.table_names.clear();
       },
       State::none, ""},
      {"table damaged", [](SealedPackage& p) { p.table_damaged = true; }, State::damaged, "package table"},
      {"record missing", [](SealedPackage& p) { p.files.erase("PACKAGE.CRC"); }, State::damaged, "PACKAGE.CRC"},
      {"only a configuration, no record",
       [](SealedPackage& p) {
         // A configuration alone makes it a package to check, so the missing record gives damaged,
         // naming PACKAGE.CRC.
         p.files = {{"UPDATA.INI", "[inst]\r\n"}};
       },
       State::damaged, "PACKAGE.CRC"},
      {"notes flipped", [](SealedPackage& p) { p.files["NOTE.TXT"][1] ^= 0x01; }, State::damaged, "NOTE.TXT"},
      {"payload cut", [](SealedPackage& p) { p.files["DLL.PAK"].pop_back(); }, State::damaged, "DLL.PAK"},
      {"configuration changed", [](SealedPackage& p) { p.files["UPDATA.INI"] += "x"; }, State::damaged, "UPDATA.INI"},
      {"merge pack missing", [](SealedPackage& p) { p.files.erase("data.pak"); }, State::damaged, "data.pak"},
      {"notes not in the record",
       [](SealedPackage& p) {
         // NOTE.TXT is taken out before sealing and put back after, so the table lists it but the
         // record does not.
         const std::string notes = p.files["NOTE.TXT"];
         p.files.erase("NOTE.TXT");
         p.seal();
         p.files["NOTE.TXT"] = notes;
       },
       State::damaged, "NOTE.TXT"},
      {"a blob of the table not recorded", [](SealedPackage& p) { p.table_names.push_back("extra.pak"); },
       State::damaged, "extra.pak"},
      {"a table with no entries",
       [](SealedPackage& p) {
         p.files.clear();
         p.table_names.clear();
       },
       State::none, ""},
      {"the same file twice in the table", [](SealedPackage& p) { p.table_names.push_back("dll.pak"); }, State::damaged,
       "package table"},
      {"an empty configuration",
       [](SealedPackage& p) {
         // The empty configuration is sealed, so its bytes match. It gets its own state,
         // empty_configuration, and is not damaged.
         p.files["UPDATA.INI"] = "";
         p.seal();
       },
       State::empty_configuration, "UPDATA.INI"},
      {"a configuration without a section",
       [](SealedPackage& p) {
         // A blank line and a "//" line hold no section, so this counts as empty too.
         p.files["UPDATA.INI"] = "\r\n// notes\r\n";
         p.seal();
       },
       State::empty_configuration, "UPDATA.INI"},
      {"a removal record the run refuses",
       [](SealedPackage& p) {
         // The removal record climbs out of the game folder. The package check already refuses it,
         // naming UPDATA.INI, before any run.
         p.files["UPDATA.INI"] += "[remove]\r\nfile=..\\outside.txt\r\n";
         p.seal();
       },
       State::damaged, "UPDATA.INI"},
      {"a merge pack name that is no plain name",
       [](SealedPackage& p) {
         // A name with a folder part is no plain pack name.
         p.files["UPDATA.INI"] = "[pack0]\r\nname=sub\\data\r\n";
         p.seal();
       },
       State::damaged, "UPDATA.INI"},
      {"a merge pack neither there nor recorded",
       [](SealedPackage& p) {
         // [pack1] names "more", but no more.pak exists or is recorded; the verdict names the name
         // plus ".pak".
         p.files["UPDATA.INI"] += "[pack1]\r\nname=more\r\n";
         p.seal();
       },
       State::damaged, "more.pak"},
      {"a payload that is no pack",
       [](SealedPackage& p) {
         // Four bytes that do not parse as a pack: the payload's content is checked, not only its
         // record.
         p.files["DLL.PAK"] = "PACK";
         p.seal();
       },
       State::damaged, "DLL.PAK"},
      {"a patch pack with a sound guard record",
       [](SealedPackage& p) {
         // A guard record written from an empty record, carried as entry "guard" in PATCH.pak and
         // sealed, gives a sound package.
         const auto guard = patch::write_guard_record({});
         p.files["PATCH.pak"] = make_pack({{"guard", std::string(guard.begin(), guard.end())}});
         p.seal();
       },
       State::sound, ""},
      {"a patch pack not in the record (compiled in, so no table lists it)",
       [](SealedPackage& p) {
         const auto guard = patch::write_guard_record({});
         p.files["PATCH.pak"] = make_pack({{"guard", std::string(guard.begin(), guard.end())}});
       },
       State::damaged, "PATCH.pak"},
      {"a patch pack whose guard record does not read",
       [](SealedPackage& p) {
         // Guard bytes that do not read as a guard record make PATCH.pak damaged.
         p.files["PATCH.pak"] = make_pack({{"guard", "PUGR"}});
         p.seal();
       },
       State::damaged, "PATCH.pak"},
      {"a patch pack with a damaged delta",
       [](SealedPackage& p) {
         // The guard record names one delta, from the content {1} to the content {2}. The entry
         // under that delta's name holds no delta, so the check reads the deltas a guard record
         // names.
         patch::GuardRecord record;
         const delta::ContentId old_content = delta::content_id(std::vector<std::uint8_t>{1}),
                                new_content = delta::content_id(std::vector<std::uint8_t>{2});
         record.items.push_back({"", "a.bin", {old_content}, false, new_content, false, false});
         const auto guard = patch::write_guard_record(record);
         p.files["PATCH.pak"] = make_pack({{"guard", std::string(guard.begin(), guard.end())},
                                           {patch::delta_entry_name(old_content, new_content), "not a delta"}});
         p.seal();
       },
       State::damaged, "PATCH.pak"},
      {"a configuration that merges the patch pack",
       [](SealedPackage& p) {
         // Naming PATCH as a merge pack is refused, and the verdict names the configuration.
         p.files["UPDATA.INI"] = "[pack0]\r\nname=PATCH\r\n";
         const auto guard = patch::write_guard_record({});
         p.files["PATCH.pak"] = make_pack({{"guard", std::string(guard.begin(), guard.end())}});
         p.seal();
       },
       State::damaged, "UPDATA.INI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SealedPackage package;
    package.files = {{"UPDATA.INI", "[pack0]\r\nname=data\r\n"},
                     {"DLL.PAK", make_pack({{"a.txt", "a"}})},
                     {"data.pak", make_pack({})}};
    package.files["NOTE.TXT"] = "\xA7\xF3\xB7s";
    package.seal();
    // The table is filled after sealing, so PACKAGE.CRC is in it.
    for (const auto& [name, bytes] : package.files) package.table_names.push_back(name);
    // The change comes after the table is filled. A file it adds, such as PATCH.pak, stays off the
    // table, and a case that clears the files must clear the table too.
    c.change(package);
    const PackageVerdict verdict = package.check();
    EXPECT_EQ(verdict.state, c.state) << verdict.file << ": " << verdict.text;
    EXPECT_EQ(verdict.file, c.file);
  }
}

// end_without_package returns the exit code and says what is wrong in the log and on stderr. No
// package or an empty configuration is a silent EXIT_DONE under the dialog, but
// EXIT_PACKAGE_DAMAGED with a message when unattended. A damaged package is refused either way.
TEST(PackageCheck, WithoutAPackageToInstallOnlyAnUnattendedRunReportsIt) {
  using State = PackageVerdict::State;
  struct Case {
    const char* what;
    // {} is the verdict when there is no package at all.
    PackageVerdict verdict;
    bool silent;
    int code;
    const char* said;  // in the log and on stderr; empty: nothing said
  };
  const Case cases[] = {
      {"no package, dialog", {}, false, EXIT_DONE, ""},
      {"no package, unattended", {}, true, EXIT_PACKAGE_DAMAGED, "no update package"},
      {"empty configuration, dialog",
       {State::empty_configuration, "UPDATA.INI", "empty configuration", {}},
       false,
       EXIT_DONE,
       ""},
      {"empty configuration, unattended",
       {State::empty_configuration, "UPDATA.INI", "empty configuration", {}},
       true,
       EXIT_PACKAGE_DAMAGED,
       "refused UPDATA.INI: the update package is damaged: empty configuration"},
      {"damaged, dialog",
       {State::damaged, "DLL.PAK", "missing", {}},
       false,
       EXIT_PACKAGE_DAMAGED,
       "refused DLL.PAK: the update package is damaged: missing"},
      {"damaged, unattended",
       {State::damaged, "DLL.PAK", "missing", {}},
       true,
       EXIT_PACKAGE_DAMAGED,
       "refused DLL.PAK: the update package is damaged: missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    InstallOptions options;
    options.silent = c.silent;
    options.log_file = (scratch.path() / "install.log").string();
    RunReport report;
    std::string errors;
    EXPECT_EQ(end_without_package(options, c.verdict, report, errors), c.code);
    const std::string log = read_bytes(scratch.path() / "install.log");
    // When nothing is said, no log file is created, even though log_file is set.
    if (*c.said == 0) {
      EXPECT_TRUE(errors.empty()) << errors;
      EXPECT_FALSE(std::filesystem::exists(scratch.path() / "install.log"));
    } else {
      EXPECT_NE(errors.find(c.said), std::string::npos) << errors;
      EXPECT_NE(log.find(c.said), std::string::npos) << log;
      // "result 2" is the number of EXIT_PACKAGE_DAMAGED, which every case that says something
      // returns.
      EXPECT_NE(log.find("result 2\n"), std::string::npos) << log;
    }
  }
}

// data.pak is added after sealing and no table is listed. Only the configuration's [pack0] makes
// the pack required, and the verdict names it.
TEST(PackageCheck, AMergePackTheConfigurationNamesMustBeRecorded) {
  // Compiled-in resources cannot be listed: the configuration says which packs count.
  SealedPackage package;
  package.files = {{"UPDATA.INI", "[pack0]\r\nname=data\r\n"}, {"DLL.PAK", make_pack({})}};
  package.seal();
  package.files["data.pak"] = make_pack({});
  const PackageVerdict verdict = package.check();
  EXPECT_EQ(verdict.state, PackageVerdict::State::damaged);
  EXPECT_EQ(verdict.file, "data.pak");
}

}  // namespace
