// The rules of a write batch, written once above the primitives of each platform
// (write_primitives.h): each file is written beside its final name and left there; at
// commit the data of all are made durable, each is moved over its final name, and the
// directories whose names changed are made durable.

#include "platform/write_batch.h"

#include "platform/codepage.h"
#include "platform/write_primitives.h"

namespace platform {

using namespace primitives;

namespace {

// From this many files on, one flush of the whole file system is cheaper than one of
// each file: ext4 and xfs commit their journal once for all of them, where successive
// flushes of freshly written files commit it again for every file.
constexpr std::size_t FILE_SYSTEM_FLUSH_MIN_FILES = 16;

// Tries for a free temporary name before the directory counts as unwritable.
constexpr int TEMP_NAME_ATTEMPTS = 100;

// Counts what a producer writes into a file.
class CountingWriter final : public FileWriter {
 public:
  explicit CountingWriter(std::intptr_t file) : file_(file) {}
  bool write(const void* data, std::size_t size) override {
    if (!write_all(file_, data, size)) return false;
    written += size;
    return true;
  }
  std::uint64_t written = 0;

 private:
  std::intptr_t file_;
};

// Creates a temporary file for name in directory under a fresh name (to temp).
WriteStatus create_temp(const Level& directory, const std::string& name, unsigned mode, std::string& temp,
                        std::intptr_t& file) {
  const std::string prefix = temp_prefix(name);
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    temp = temp_file_name(prefix);
    switch (create_temporary(directory, temp, mode, file)) {
      case Created::ok:
        return WriteStatus::ok;
      case Created::exists:
        continue;
      case Created::too_long:
        return WriteStatus::bad_path;
      case Created::failed:
        return WriteStatus::cannot_open;
    }
  }
  return WriteStatus::cannot_open;
}

}  // namespace

WriteBatch::WriteBatch(WriteFolder& folder) : folder_(folder) {}

WriteBatch::~WriteBatch() {
  discard();
  close_directory();
}

void WriteBatch::close_directory() {
  open_.close();
  open_relative_.clear();
}

WriteStatus WriteBatch::open_directory(const std::string& relative) {
  if (open_.is_open() && open_relative_ == relative) return WriteStatus::ok;
  close_directory();
  if (!folder_.open_) return WriteStatus::cannot_open;
  Level directory;
  if (const WriteStatus status = primitives::open_directory(folder_.root_, relative, directory);
      status != WriteStatus::ok)
    return status;
  open_ = std::move(directory);
  open_relative_ = relative;
  if (remove_stale_ && cleaned_directories_.insert(relative).second) remove_stale_in_open_directory();
  return WriteStatus::ok;
}

void WriteBatch::remove_stale_in_open_directory() {
  std::vector<std::string> names;
  if (!list_names(open_, names, true)) return;
  std::vector<std::string> legacy;
  for (const std::string& name : names) {
    if (is_own_temp_name(name) || is_legacy_temp_name(name, "~"))
      remove_temporary(open_, name);
    else if (name.ends_with(TEMP_FILE_SUFFIX))
      legacy.push_back(name);
  }
  if (!legacy.empty()) legacy_temps_[open_relative_] = std::move(legacy);
}

void WriteBatch::remove_legacy_temps_of(const std::string& name) {
  const auto found = legacy_temps_.find(open_relative_);
  if (found == legacy_temps_.end()) return;
  // The earlier scheme named a temporary file with the same prefix and eight hex digits.
  const std::string prefix = temp_prefix(name);
  std::erase_if(found->second, [&](const std::string& temp) {
    if (!is_legacy_temp_name(temp, prefix)) return false;
    remove_temporary(open_, temp);
    return true;
  });
}

WriteStatus WriteBatch::make_directories(std::string_view relative) {
  if (!folder_.open_) return WriteStatus::cannot_open;
  if (known_directories_.count(std::string(relative)) != 0) return WriteStatus::ok;
  std::vector<std::string> levels;
  if (!split_native_levels(relative, levels)) return WriteStatus::bad_path;
  Level current;
  if (!duplicate(folder_.root_, current)) return WriteStatus::cannot_open;
  std::size_t start = 0;
  for (const std::string& level : levels) {
    const std::size_t end = find_separator(relative, start);
    const std::string name = existing_name(current, level, &names_);
    Level next;
    bool created = false;
    if (const WriteStatus status = make_level(current, name, created, next); status != WriteStatus::ok) return status;
    if (created) {
      made_in_.emplace(relative.substr(0, start == 0 ? 0 : start - 1));
      note_made(names_, current, name);
    }
    known_directories_.emplace(relative.substr(0, end));
    current = std::move(next);
    start = end + 1;
  }
  return WriteStatus::ok;
}

WriteStatus WriteBatch::write_file(std::string_view relative, FileProducer& producer, std::string label,
                                   FileMode file_mode) {
  if (!folder_.open_) return WriteStatus::cannot_open;
  std::vector<std::string> levels;
  if (!split_native_levels(relative, levels)) return WriteStatus::bad_path;
  const std::size_t last = find_last_separator(relative);
  const std::string directory(last == std::string_view::npos ? std::string_view() : relative.substr(0, last));
  if (const WriteStatus status = open_directory(directory); status != WriteStatus::ok) return status;
  // A file that the name stands for without regard to case is replaced under its own name.
  const std::string name = existing_name(open_, levels.back(), &names_);
  if (remove_stale_) remove_legacy_temps_of(name);
  Replacement replacement;
  if (const WriteStatus status = prepare_replacement(open_, name, replacement); status != WriteStatus::ok)
    return status;
  if (file_mode == FileMode::program) replacement.mode |= (replacement.mode & 0444) >> 2;
  std::string temp;
  std::intptr_t file = -1;
  if (const WriteStatus status = create_temp(open_, name, replacement.mode, temp, file); status != WriteStatus::ok)
    return status;
  CountingWriter writer(file);
  const bool written = producer.produce(writer);
  const bool ended = end_write(file);
  if (!written || !ended) {
    close_file(file);
    remove_temporary(open_, temp);
    return WriteStatus::write_failed;
  }
  note_made(names_, open_, name);
  File entry{temp, name, std::string(relative), std::move(label)};
  entry.handle = file;
  directory_entry(directory).files.push_back(std::move(entry));
  ++files_;
  bytes_ += writer.written;
  if (files_ >= MAX_FILES || bytes_ >= MAX_BYTES) commit();
  return WriteStatus::ok;
}

void WriteBatch::fail(File& file, WriteStatus status) {
  close_file(file.handle);
  if (!file.temp.empty() && open_.is_open()) remove_temporary(open_, file.temp);
  file.temp.clear();
  failures_.push_back(Failure{file.relative, file.label, status});
}

void WriteBatch::flush_files() {
  // One pass over the whole file system: every file's data and the metadata that
  // holds it, in one journal commit.
  if (files_ >= FILE_SYSTEM_FLUSH_MIN_FILES && flush_file_system(folder_.root_)) {
    for (Directory& directory : directories_)
      for (File& file : directory.files) close_file(file.handle);
    return;
  }
  for (Directory& directory : directories_) {
    const WriteStatus opened = open_directory(directory.relative);
    for (File& file : directory.files) {
      if (file.temp.empty()) continue;
      if (opened != WriteStatus::ok)
        fail(file, opened);
      else if (!flush_written(open_, file.temp, file.handle))
        fail(file, WriteStatus::write_failed);
    }
  }
}

bool WriteBatch::commit() {
  const std::size_t failures_before = failures_.size();
  if (files_ > 0) flush_files();
  // Each directory is reached again from the folder before files move into it: a link
  // put in its place while the batch ran is refused.
  close_directory();
  std::unordered_set<std::string> flushed;
  for (Directory& directory : directories_) {
    const WriteStatus opened = open_directory(directory.relative);
    bool moved = false;
    for (File& file : directory.files) {
      if (file.temp.empty()) continue;
      if (opened != WriteStatus::ok) {
        failures_.push_back(Failure{file.relative, file.label, opened});
        continue;
      }
      if (const WriteStatus status = move_over(open_, file.temp, open_, file.name); status != WriteStatus::ok) {
        fail(file, status);
        continue;
      }
      moved = true;
    }
    // The new names are durable once their directory is.
    if (moved && MOVES_NEED_DIRECTORY_FLUSH && !flush_directory(open_))
      for (File& file : directory.files)
        if (!file.temp.empty()) failures_.push_back(Failure{file.relative, file.label, WriteStatus::write_failed});
    flushed.insert(directory.relative);
  }
  // A directory made in the batch is durable once its parent is.
  if (MOVES_NEED_DIRECTORY_FLUSH)
    for (const std::string& parent : made_in_)
      if (flushed.count(parent) == 0 && open_directory(parent) == WriteStatus::ok) settle_directory(open_);
  directories_.clear();
  directory_index_.clear();
  made_in_.clear();
  files_ = 0;
  bytes_ = 0;
  return failures_.size() == failures_before;
}

void WriteBatch::discard() {
  for (Directory& directory : directories_) {
    const bool opened = open_directory(directory.relative) == WriteStatus::ok;
    for (File& file : directory.files) {
      close_file(file.handle);
      if (opened && !file.temp.empty()) remove_temporary(open_, file.temp);
    }
  }
  directories_.clear();
  directory_index_.clear();
  files_ = 0;
  bytes_ = 0;
}

}  // namespace platform
