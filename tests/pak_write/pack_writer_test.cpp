// The pack writer: every way of giving it the same pack, whether a new pack or the
// edits of one already written, gives the same bytes; a write it cannot do leaves no
// pack and says why in one line.

#include "pak/pack_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pak_test_util.h"

using namespace pak_test;
using test_support::to_hex;
namespace fs = std::filesystem;

namespace {

const Bytes kAlpha = bytes_of("alpha alpha alpha alpha");
const Bytes kBeta = bytes_of("beta");
const Bytes kGamma = bytes_of("gamma gamma");

// Writes a new pack at base from what fill adds.
void write_new(const std::string& base, const std::function<void(pak::PackWriter&)>& fill) {
  // An ASSERT in a void helper only returns from this helper, so callers must check
  // HasFatalFailure themselves before using the pack.
  pak::PackWriter writer;
  fill(writer);
  std::string error;
  ASSERT_TRUE(writer.write(base, nullptr, error)) << error;
}

// Edits the pack at base with what edit does, written over it.
void write_edit(const std::string& base, const std::function<void(pak::PackWriter&)>& edit) {
  // The archive has to be open before the writer is built from it. A failed ASSERT here returns
  // before edit runs, so no half-made edit is written.
  PakArchive archive;
  RecordingReporter reporter;
  archive.reporter = &reporter;
  ASSERT_EQ(archive.open(base.c_str(), 5, 0), 1);
  ASSERT_EQ(archive.is_open, 1);
  pak::PackWriter writer(archive);
  edit(writer);
  // Passing nullptr writes the edit over the pack at base, so both recipes of a case end up at the
  // same kind of path.
  ASSERT_TRUE(writer.write(nullptr));
  // The streamed message is evaluated only when the expectation fails, that is when problems is
  // non-empty, so reading element 0 is in range.
  EXPECT_TRUE(reporter.problems.empty()) << reporter.problems[0].path << ": " << reporter.problems[0].text;
}

// Two recipes for one pack: each writes it at the base it is given (files it needs go
// into the scratch folder).
struct SamePackCase {
  // Shown through SCOPED_TRACE so that a byte mismatch names the case it came from.
  const char* what;
  // Each recipe gets a base without the .pak extension. The loop then reads base + ".pak" for
  // both.
  std::function<void(const ScratchDir&, const std::string&)> one, other;
};

TEST(PackWriterTest, TwoWaysToTheSamePackGiveTheSameBytes) {
  // Each case builds the same pack twice, once directly and once by a route that must converge on
  // it: a file source, implied directories, an edit, a replacement or a removal.
  const SamePackCase cases[] = {
      {"raw bytes, or a file read when written",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("d\\alpha.bin", kAlpha, true); });
       },
       [](const ScratchDir& dir, const std::string& base) {
         write_bytes(dir / "alpha.src", kAlpha);
         // The file is read only when write runs, so it must still exist then. The size given must
         // match the bytes, or the two packs would differ.
         write_new(base, [&](pak::PackWriter& w) { w.add_file("d\\alpha.bin", dir / "alpha.src", kAlpha.size()); });
       }},
      {"stored bytes, or a stored file",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("alpha.bin", kAlpha, false); });
       },
       [](const ScratchDir& dir, const std::string& base) {
         write_bytes(dir / "alpha.src", kAlpha);
         write_new(base, [&](pak::PackWriter& w) { w.add_stored_file("alpha.bin", dir / "alpha.src", kAlpha.size()); });
       }},
      {"a stream's bytes, or the stream's file",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("s\\alpha.bin", literal_stream(kAlpha), false); });
       },
       [](const ScratchDir& dir, const std::string& base) {
         write_bytes(dir / "alpha.enc", literal_stream(kAlpha));
         write_new(base,
                   [&](pak::PackWriter& w) { w.add_stream_file("s\\alpha.bin", dir / "alpha.enc", kAlpha.size()); });
       }},
      {"directories named, or made on the way",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) {
           // Naming a deep directory, then its parent, then adding the file must give the same
           // bytes as creating those directories implicitly from the file's path.
           w.add_directories("a\\b\\c\\");
           w.add_directories("a\\");
           w.add("a\\b\\c\\beta.bin", kBeta, true);
         });
       },
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("a\\b\\c\\beta.bin", kBeta, true); });
       }},
      {"a pack at once, or entries added to it later",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) {
           w.add("alpha.bin", kAlpha, true);
           w.add("d\\beta.bin", kBeta, true);
           w.add("n\\m\\gamma.bin", kGamma, false);
         });
       },
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("alpha.bin", kAlpha, true); });
         write_edit(base, [](pak::PackWriter& w) {
           w.add("d\\beta.bin", kBeta, true);
           w.add("n\\m\\gamma.bin", kGamma, false);
         });
       }},
      {"an entry written anew, or replaced (its name given in capitals)",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) {
           w.add("alpha.bin", kGamma, true);
           w.add("d\\beta.bin", kBeta, true);
         });
       },
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) {
           w.add("alpha.bin", kAlpha, true);
           w.add("d\\beta.bin", kBeta, true);
         });
         // Names match without regard to case. The expected pack keeps the lowercase spelling, so
         // a replacement keeps the stored name and takes only the new bytes.
         write_edit(base, [](pak::PackWriter& w) { w.add("ALPHA.BIN", kGamma, true); });
       }},
      {"entries never written, or removed (a directory with all below it)",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("alpha.bin", kAlpha, true); });
       },
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) {
           w.add("alpha.bin", kAlpha, true);
           w.add("beta.bin", kBeta, true);
           w.add("d\\e\\gamma.bin", kGamma, true);
         });
         write_edit(base, [](pak::PackWriter& w) {
           EXPECT_TRUE(w.remove("beta.bin"));
           EXPECT_TRUE(w.remove("d\\"));
           EXPECT_FALSE(w.remove("missing.bin"));  // staged without bytes, it would be added
         });
       }},
      {"an edit naming a directory the pack has keeps what is below it",
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) {
           w.add("d\\alpha.bin", kAlpha, true);
           w.add("d\\beta.bin", kBeta, true);
         });
       },
       [](const ScratchDir&, const std::string& base) {
         write_new(base, [](pak::PackWriter& w) { w.add("d\\alpha.bin", kAlpha, true); });
         write_edit(base, [](pak::PackWriter& w) {
           // The edit names d\, which the pack already holds. The expected pack keeps alpha.bin
           // beside beta.bin, so naming a directory must not empty it.
           w.add_directories("d\\");
           w.add("d\\beta.bin", kBeta, true);
         });
       }},
  };
  for (const SamePackCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case keeps one case's packs from being read by the next.
    ScratchDir dir;
    c.one(dir, dir / "one");
    c.other(dir, dir / "other");
    // A fatal failure inside write_new or write_edit only leaves that helper, so stop here rather
    // than compare packs that were never written.
    if (HasFatalFailure()) return;
    const Bytes one = read_bytes(dir / "one.pak");
    // Without this check, two missing packs would read as empty and compare equal.
    ASSERT_FALSE(one.empty());
    // Hex strings make a mismatch print as readable differing bytes.
    EXPECT_EQ(to_hex(read_bytes(dir / "other.pak")), to_hex(one));
  }
}

TEST(PackWriterTest, FailedWriteLeavesNoPackAndOneLine) {
  struct Case {
    const char* what;
    std::string base;   // below the scratch folder
    std::string entry;  // added as raw bytes
    std::string named;  // what the line names
  };
  // The first case has an existing folder and fails on the name alone. The second fails on the
  // folder, and its line names the pack file, pack.pak, rather than the entry.
  const Case cases[] = {
      {"an unsafe entry name", "pack", "d\\..\\x.bin", "d\\..\\x.bin"},
      {"a folder that is not there", "missing/pack", "x.bin", "pack.pak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    pak::PackWriter writer;
    writer.add(c.entry, kAlpha, true);
    std::string error;
    EXPECT_FALSE(writer.write(dir / c.base, nullptr, error));
    EXPECT_NE(error.find(c.named), std::string::npos) << error;
    // Searching for '\n' holds the error to a single line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // An empty folder shows that neither the pack nor any temporary file was left behind.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
