/*
 * Stages the entries of one pack as a list on a PakArchive and writes them through its rebuild.
 * Each staged file first stages its directory levels, which directories_ keeps from being staged
 * twice. push links every entry at the head of archive_.pending and counts only files. write hooks
 * progress and a FirstProblem reporter into the archive for one rebuild and unhooks them
 * afterwards.
 */
#include "patch/staged_pack.h"

#include "pak/entry_path.h"
#include "patch/shown_paths.h"
#include "platform/codepage.h"

namespace patch {
namespace {

// Keeps the first problem the rebuild reports.
class FirstProblem final : public WriteProblemReporter {
 public:
  void report(const std::string& text, const std::string& path) override {
    // Only the first report is kept, shown as "path: text"; later reports are dropped.
    if (line.empty()) line = shown_system(path) + ": " + shown_system(text);
  }
  std::string line;
};

}  // namespace

void StagedPack::add(const std::string& path, std::vector<std::uint8_t> data, bool raw_to_encode) {
  add_directories(std::string(pak::directory_part(path)));
  // The second constructor argument is 1 for bytes stored as they are and 0 for bytes compressed
  // on write, the same as in add_from_file.
  auto* entry = new PendingEntry(path.c_str(), raw_to_encode ? 0 : 1);
  entry->data = std::move(data);
  entry->size = std::uint32_t(entry->data.size());
  push(entry);
}

void StagedPack::add_file(const std::string& path, const std::string& file_path, std::uint32_t size) {
  add_from_file(path, file_path, size, false);
}

void StagedPack::add_stored_file(const std::string& path, const std::string& file_path, std::uint32_t size) {
  add_from_file(path, file_path, size, true);
}

void StagedPack::add_stream_file(const std::string& path, const std::string& stream_path, std::uint32_t size) {
  add_from_file(path, stream_path, size, true);
  // push has just put the new entry at the head of pending, so this marks that entry and no other.
  archive_.pending->data_is_stream = true;
}

void StagedPack::add_from_file(const std::string& path, const std::string& file_path, std::uint32_t size, bool stored) {
  add_directories(std::string(pak::directory_part(path)));
  auto* entry = new PendingEntry(path.c_str(), stored ? 1 : 0);
  entry->data_path = file_path;
  entry->size = size;
  push(entry);
}

void StagedPack::add_directories(const std::string& directory) {
  for (std::size_t i = 0; i < directory.size(); ++i) {
    // A code page 950 lead byte starts a two-byte character whose second byte can equal a
    // backslash, so both bytes are skipped.
    if (platform::starts_double_byte(directory, i)) {
      ++i;
      continue;
    }
    if (directory[i] != '\\') continue;
    // Each backslash ends one level: "a\b\" stages "a\" and then "a\b\". A level already in
    // directories_ is not staged again.
    const std::string level = directory.substr(0, i + 1);
    if (directories_.insert(level).second) push(new PendingEntry(level.c_str(), 0));
  }
}

bool StagedPack::write(const std::string& base, ProgressListener* progress, std::string& error) {
  FirstProblem problem;
  archive_.base_path = base;
  archive_.progress = progress;
  archive_.reporter = &problem;
  const bool written = archive_.rebuild((base + "temp").c_str(), 1) == 1;
  // The reporter is a local and progress belongs to the caller, so neither is left on the archive
  // once this call returns.
  archive_.progress = nullptr;
  archive_.reporter = nullptr;
  if (written) return true;
  error = problem.line.empty() ? shown_system(base) + ".pak: cannot write the pack" : problem.line;
  return false;
}

void StagedPack::push(PendingEntry* entry) {
  if (!pak::is_directory_path(entry->name)) ++files_;
  entry->next = archive_.pending;
  archive_.pending = entry;
}

}  // namespace patch
