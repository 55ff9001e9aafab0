// The update package of two installs, made in process: every file of it goes through
// the program's one write path, so a write that fails at any point is a refusal that
// names the file and leaves no package folder.

#include "patch/update_package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "tests/pak_write/pak_test_util.h"
#include "tests/support/pack_builder.h"

using namespace pak_test;
namespace fs = std::filesystem;

namespace {

TEST(UpdatePackage, AFailedWriteAnywhereLeavesNoPackage) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "old");
  fs::create_directories(dir.path() / "new" / "sub");
  write_bytes(dir / "old/a.txt", bytes_of("old text"));
  write_bytes(dir / "old/gone.txt", bytes_of("gone"));
  write_bytes(dir / "new/a.txt", bytes_of("new text, longer"));
  write_bytes(dir / "new/sub/b.bin", filled(3000, 9));
  patch::PackageRequest request;
  request.old_dir = dir.path() / "old";
  request.new_dir = dir.path() / "new";
  request.package_dir = dir.path() / "out";
  request.notes = "notes\r\n";
  for (const patch::Guard guard : {patch::Guard::none, patch::Guard::all}) {
    SCOPED_TRACE(guard == patch::Guard::none ? "plain" : "guarded");
    request.guard = guard;
    const bool guarded = guard != patch::Guard::none;

    // Each budget fails a write further on, until the package is whole: every byte
    // at first, then in steps smaller than the pack's writes.
    bool made = false;
    std::int64_t budget = 0;
    for (; !made && budget < 100000; budget += budget < 64 ? 1 : 29) {
      SCOPED_TRACE(budget);
      patch::PackageSummary summary;
      std::string error;
      platform::inject_write_failure_after(budget);
      made = patch::make_update_package(request, nullptr, summary, error);
      platform::inject_write_failure_after(-1);
      if (made) break;
      // The payload is written first, through the same path as the texts.
      if (budget == 0) {
        EXPECT_NE(error.find("DLL"), std::string::npos) << error;
      }
      EXPECT_TRUE(error.find("UPDATA.INI") != std::string::npos || error.find("NOTE.TXT") != std::string::npos ||
                  error.find("DLL") != std::string::npos || (guarded && error.find("PATCH") != std::string::npos))
          << error;
      ASSERT_FALSE(fs::exists(dir.path() / "out")) << error;
    }
    ASSERT_TRUE(made);
    EXPECT_GT(budget, 40);  // the texts and the pack were written
    if (guarded) {
      EXPECT_EQ(listing(dir.path() / "out"),
                (std::vector<std::string>{"DLL.pak", "NOTE.TXT", "PATCH.pak", "UPDATA.INI"}));
    } else {
      EXPECT_EQ(listing(dir.path() / "out"), (std::vector<std::string>{"DLL.pak", "NOTE.TXT", "UPDATA.INI"}));
    }
    const Bytes ini = read_bytes(dir / "out/UPDATA.INI");
    EXPECT_EQ(std::string(ini.begin(), ini.end()), "[inst]\r\n[remove]\r\nfile=gone.txt\r\n");
    EXPECT_EQ(read_bytes(dir / "out/NOTE.TXT"), bytes_of("notes\r\n"));
    fs::remove_all(dir.path() / "out");
  }
}

// What a run killed at the start of each of its writing steps leaves in the package
// folder.
class FolderAtEachStep final : public patch::PackageProgress {
 public:
  explicit FolderAtEachStep(fs::path folder) : folder_(std::move(folder)) {}
  ProgressListener* step(const std::string& label) override {
    if (fs::exists(folder_)) seen.emplace_back(label, listing(folder_));
    return nullptr;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;

 private:
  fs::path folder_;
};

// A folder holding UPDATA.INI is a package that pak bundle takes: until every pack is
// in place, a killed run must leave none. Otherwise a package without its PATCH.pak
// installs as a plain one that lacks the files its deltas make, and one without its
// DLL.pak does the removals alone.
TEST(UpdatePackage, AKilledRunLeavesNoFolderThatLooksLikeAPackage) {
  ScratchDir dir;
  Bytes big = filled(60000, 3);
  fs::create_directories(dir.path() / "old");
  fs::create_directories(dir.path() / "new");
  write_bytes(dir / "old/big.bin", big);
  big[30000] ^= 0xFF;
  write_bytes(dir / "new/big.bin", big);
  write_bytes(dir / "old/gone.txt", bytes_of("gone"));
  write_bytes(dir / "new/added.txt", bytes_of("added"));
  write_bytes(dir / "old/data.pak", PackBuilder::build({{"a.txt", bytes_of("a")}}));
  write_bytes(dir / "new/data.pak", PackBuilder::build({{"a.txt", bytes_of("a")}, {"b.txt", bytes_of("b")}}));
  patch::PackageRequest request;
  request.old_dir = dir.path() / "old";
  request.new_dir = dir.path() / "new";
  request.package_dir = dir.path() / "out";
  request.notes = "notes\r\n";
  for (const patch::Guard guard : {patch::Guard::none, patch::Guard::changes}) {
    SCOPED_TRACE(guard == patch::Guard::none ? "plain" : "guarded");
    request.guard = guard;
    FolderAtEachStep progress(request.package_dir);
    patch::PackageSummary summary;
    std::string error;
    ASSERT_TRUE(patch::make_update_package(request, &progress, summary, error)) << error;
    const std::vector<std::string> whole = listing(request.package_dir);
    EXPECT_EQ(std::count(whole.begin(), whole.end(), "PATCH.pak"), guard == patch::Guard::none ? 0 : 1);
    ASSERT_GE(progress.seen.size(), 2u);  // the payload and the merge pack at least
    for (const auto& [step, files] : progress.seen) {
      SCOPED_TRACE(step);
      if (std::find(files.begin(), files.end(), "UPDATA.INI") != files.end()) {
        EXPECT_EQ(files, whole);
      }
    }
    fs::remove_all(request.package_dir);
  }
}

}  // namespace
