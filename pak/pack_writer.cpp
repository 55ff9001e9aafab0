/*
 * Stages entries into a PakArchive and has it rebuild a pack from them. With the default
 * constructor the writer fills its own archive: it pushes entries straight onto the pending list
 * and pushes each directory once. With a base archive, names are folded and staged through
 * stage_entry, and a directory is staged only when the pack lacks it. Every add goes through
 * add_entry, which adds the parent directories before the entry itself. Only the archive's rebuild
 * writes, and the progress listener and reporter it uses are attached only while it runs.
 */
#include "pak/pack_writer.h"

#include <string_view>

#include "pak/entry_path.h"
#include "platform/codepage.h"
#include "platform/text.h"

namespace pak {
namespace {

// System bytes (code page 950) as UTF-8; bytes that are not pass as they are.
std::string shown(std::string_view text) {
  // When the conversion gives nothing, the bytes are shown unchanged.
  if (auto utf8 = platform::cp950_to_utf8(text)) return *utf8;
  return std::string(text);
}

// Keeps the first problem the rebuild reports, as one line.
class FirstProblem final : public WriteProblemReporter {
 public:
  void report(const std::string& text, const std::string& path) override {
    // Later reports are dropped, so the message names the first problem only.
    if (line.empty()) line = shown(path) + ": " + shown(text);
  }
  std::string line;
};

}  // namespace

// edits_ false makes every method below take its new-pack branch against own_.
PackWriter::PackWriter() : archive_(own_), edits_(false) {}

PackWriter::PackWriter(PakArchive& base) : archive_(base), edits_(true) {}

void PackWriter::set_encoding(EncodeLevel level, unsigned threads) {
  archive_.encode_level = level;
  archive_.encode_threads = threads;
}

void PackWriter::set_extension(const std::string& extension) {
  // A base pack keeps the extension it was opened with.
  if (!edits_) archive_.pack_extension = extension;
}

bool PackWriter::add(const std::string& path, std::vector<std::uint8_t> data, bool raw_to_encode) {
  const auto size = std::uint32_t(data.size());
  return add_entry(path, raw_to_encode ? Content::raw_bytes : Content::stored_bytes, std::move(data), {}, size);
}

bool PackWriter::add_file(const std::string& path, const std::string& file_path, std::uint32_t size) {
  return add_entry(path, Content::raw_file, {}, file_path, size);
}

bool PackWriter::add_stored_file(const std::string& path, const std::string& file_path, std::uint32_t size) {
  return add_entry(path, Content::stored_file, {}, file_path, size);
}

bool PackWriter::add_stream_file(const std::string& path, const std::string& stream_path, std::uint32_t size) {
  return add_entry(path, Content::stream_file, {}, stream_path, size);
}

bool PackWriter::add_entry(const std::string& path, Content content, std::vector<std::uint8_t> data,
                           const std::string& file_path, std::uint32_t size) {
  const std::string name = name_of(path);
  if (!add_directories(std::string(directory_part(name)))) return false;
  PendingEntry* entry = entry_for(name);
  if (entry == nullptr) return false;
  // A raw entry is compressed by the rebuild whatever its bytes begin with.
  entry->encoded = content == Content::raw_bytes || content == Content::raw_file ? 0 : 1;
  entry->data = std::move(data);
  entry->data_path = file_path;
  entry->data_is_stream = content == Content::stream_file;
  entry->size = size;
  return true;
}

PendingEntry* PackWriter::entry_for(const std::string& name) {
  // A new pack's repeated name is pushed again at the head; rebuild keeps the first of each name
  // from the head, so the last add wins.
  if (!edits_) return push(name);
  // Staged as bytes of length 0 (an entry the pack has is then replaced), and given
  // its content by the caller.
  static const std::uint8_t nothing = 0;
  // The zero-length stage makes the archive create or replace the entry; find_pending then returns
  // it so the caller can fill it.
  if (archive_.stage_entry(name.c_str(), &nothing, 0) != 1) return nullptr;
  return archive_.find_pending(name.c_str());
}

PendingEntry* PackWriter::push(const std::string& name) {
  auto* entry = new PendingEntry(name.c_str(), 0);
  entry->next = archive_.pending;
  archive_.pending = entry;
  return entry;
}

std::string PackWriter::name_of(const std::string& path) const {
  std::string name = path;
  if (edits_) fold_name(name);
  return name;
}

bool PackWriter::add_directories(const std::string& directory) {
  const std::string name = name_of(directory);
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A trail byte may equal a backslash, so both bytes are skipped; for "a\b\" this adds "a\" and
    // then "a\b\".
    if (platform::starts_double_byte(name, i)) {
      ++i;
      continue;
    }
    if (name[i] == '\\' && !add_directory(name.substr(0, i + 1))) return false;
  }
  return true;
}

bool PackWriter::add_directory(const std::string& level) {
  if (!edits_) {
    // insert reports whether the name is new, so each directory is pushed once.
    if (directories_.insert(level).second) push(level);
    return true;
  }
  // A directory the pack has is left alone: staging it without bytes would remove it.
  if (archive_.find_record(level.c_str()) != nullptr || archive_.find_pending(level.c_str()) != nullptr) return true;
  return archive_.stage_entry(level.c_str(), nullptr, 0) == 1;
}

bool PackWriter::remove(const std::string& path) {
  if (!edits_) return false;
  const std::string name = name_of(path);
  // Staging a name the pack lacks without bytes would add it.
  if (archive_.find_record(name.c_str()) == nullptr) return false;
  return archive_.stage_entry(name.c_str(), nullptr, 0) == 1;
}

bool PackWriter::write(const std::string& base, ProgressListener* progress, std::string& error) {
  FirstProblem problem;
  if (write(base, progress, problem)) return true;
  error =
      problem.line.empty() ? shown(base) + shown(archive_.pack_extension) + ": cannot write the pack" : problem.line;
  return false;
}

bool PackWriter::write(const std::string& base, ProgressListener* progress, WriteProblemReporter& reporter) {
  if (edits_) {
    // An edited pack can only be written in place, through write(progress).
    reporter.report("an edited pack is written over itself", base + archive_.pack_extension);
    return false;
  }
  archive_.base_path = base;
  archive_.reporter = &reporter;
  const bool written = rebuild(progress);
  // Cleared so the archive keeps no pointer to a reporter that may be a local of the caller.
  archive_.reporter = nullptr;
  return written;
}

bool PackWriter::write(ProgressListener* progress) {
  if (!edits_) {
    if (archive_.reporter != nullptr) archive_.reporter->report("a new pack needs a base to be written", "");
    return false;
  }
  return rebuild(progress);
}

bool PackWriter::rebuild(ProgressListener* progress) {
  archive_.progress = progress;
  // The temporary base is the archive's base_path followed by "temp"; replace 1 asks rebuild to
  // put the result over the pack, and rebuild returns 1 on success.
  const bool written = archive_.rebuild((archive_.base_path + "temp").c_str(), 1) == 1;
  archive_.progress = nullptr;
  return written;
}

}  // namespace pak
