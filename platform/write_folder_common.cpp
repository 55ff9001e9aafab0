// The write folder's names (levels, joins, temporary names, roots), whole-buffer
// writes, and the replacement of a file named by its own path.

#include <cstdio>
#include <random>
#include <utility>

#include "platform/codepage.h"
#include "platform/write_batch.h"
#include "platform/write_folder.h"

namespace platform {
namespace {

// Wraps one byte buffer as a FileProducer, so that each overload below that takes a ByteView
// builds one on its stack and hands it to the producer overload, which does the writing.
class BytesProducer final : public FileProducer {
 public:
  explicit BytesProducer(ByteView data) : data_(data) {}
  // Writes the whole buffer in one call and passes on the writer's result.
  bool produce(FileWriter& writer) override { return writer.write(data_.data(), data_.size()); }

 private:
  ByteView data_;
};

}  // namespace

// Every level must be non-empty, not "." or "..", and free of '/'; so a leading, trailing or
// doubled separator fails, and an empty relative fails at once because its only level is empty. On
// false, levels keeps the levels accepted before the bad one.
bool split_relative_levels(std::string_view relative, std::vector<std::string>& levels) {
  levels.clear();
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t end = find_separator(relative, start);
    const std::string_view level = relative.substr(start, end - start);
    if (level.empty() || level == "." || level == ".." || level.find('/') != std::string_view::npos) return false;
    levels.emplace_back(level);
    start = end + 1;
  }
  return true;
}

// Switching either way clears removal_names_, so no names gathered under the earlier setting are
// looked up afterwards.
void WriteFolder::keep_listings_for_removals(bool on) {
  keep_listings_ = on;
  removal_names_.clear();
}

WriteStatus WriteFolder::write_file(std::string_view relative, ByteView data, FileMode mode) {
  BytesProducer producer(data);
  return write_file(relative, producer, mode);
}

// Writes through a batch of one file with an empty label. A refusal before commit returns the
// batch's own status. A failed commit returns the first recorded failure's status, or write_failed
// when the batch recorded none.
WriteStatus WriteFolder::write_file(std::string_view relative, FileProducer& producer, FileMode mode) {
  WriteBatch batch(*this);
  const WriteStatus status = batch.write_file(relative, producer, {}, mode);
  if (status != WriteStatus::ok) return status;
  if (batch.commit()) return WriteStatus::ok;
  const std::vector<WriteBatch::Failure> failures = batch.take_failures();
  return failures.empty() ? WriteStatus::write_failed : failures.front().status;
}

// Splits path at its last separator. With none, the folder is "." and the whole path is the name.
// With the separator at index 0, the folder keeps that one character, so it is the root and not
// "".
WriteStatus write_file_replacing(const std::string& path, FileProducer& producer, FileMode mode) {
  // The file's own folder confines the write; its name is one level below it.
  const std::size_t last = find_last_separator(path, true);
  std::string directory = last == std::string::npos ? "." : path.substr(0, last == 0 ? 1 : last);
  // Makes "C:" "C:\" so the drive's root is opened rather than that drive's current directory. For
  // example, "C:\f.txt" gives last 2, folder "C:\" and name "f.txt".
  if (directory.size() == 2 && directory[1] == ':') directory += '\\';
  WriteFolder folder;
  // When the folder cannot be opened, nothing is written and cannot_open is returned.
  if (folder.open(directory) != WriteFolder::Status::ok) return WriteStatus::cannot_open;
  return folder.write_file(std::string_view(path).substr(last == std::string::npos ? 0 : last + 1), producer, mode);
}

WriteStatus write_file_replacing(const std::string& path, ByteView data, FileMode mode) {
  BytesProducer producer(data);
  return write_file_replacing(path, producer, mode);
}

WriteStatus WriteBatch::write_file(std::string_view relative, ByteView data, std::string label, FileMode mode) {
  BytesProducer producer(data);
  return write_file(relative, producer, std::move(label), mode);
}

// Finds or adds the entry. The index maps each relative to its position in directories_, so
// entries stay in the order they were first asked for. A later call that adds may move the
// vector's elements, so the returned reference must not be held across it.
WriteBatch::Directory& WriteBatch::directory_entry(const std::string& relative) {
  auto [found, added] = directory_index_.try_emplace(relative, directories_.size());
  if (added) directories_.push_back(Directory{relative, {}});
  return directories_[found->second];
}

// Hands over the recorded failures and leaves the list empty, so a second call returns none.
std::vector<WriteBatch::Failure> WriteBatch::take_failures() { return std::exchange(failures_, {}); }

namespace {

constexpr std::size_t TAG_DIGITS = 8;

// Takes exactly eight lower-case hex digits, the form "%08x" prints. Upper-case digits are
// refused.
bool is_tag(std::string_view digits) {
  if (digits.size() != TAG_DIGITS) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Zero-pads to eight digits, so 255 gives "000000ff". The ninth char holds snprintf's terminator.
std::string tag_of(std::uint32_t value) {
  char digits[TAG_DIGITS + 1];
  std::snprintf(digits, sizeof digits, "%08x", unsigned(value));
  return digits;
}

// The check digits of a temporary name: FNV-1a over the name before them (prefix and
// random digits), offset by a constant of this program's own.
std::string check_of(std::string_view covered) {
  // Each byte is read as unsigned char, so bytes above 0x7F hash alike whether plain char is
  // signed or not.
  std::uint32_t hash = 0x811C9DC5u ^ 0x70616B75u;  // "paku"
  for (unsigned char c : covered) hash = (hash ^ c) * 0x01000193u;
  return tag_of(hash);
}

}  // namespace

// Takes the form prefix, eight random digits, eight check digits, suffix; the prefix may be empty,
// so the shortest such name is 16 characters plus the suffix. The check digits must equal check_of
// over everything before them, so a user's file that only ends in the suffix is not taken for
// ours. For example, "~entry.notes" plus the suffix is refused at once as too short.
bool is_own_temp_name(std::string_view name) {
  const std::string_view suffix = TEMP_FILE_SUFFIX;
  if (name.size() < 2 * TAG_DIGITS + suffix.size() || !name.ends_with(suffix)) return false;
  const std::string_view body = name.substr(0, name.size() - suffix.size());
  const std::string_view check = body.substr(body.size() - TAG_DIGITS);
  const std::string_view covered = body.substr(0, body.size() - TAG_DIGITS);
  return is_tag(covered.substr(covered.size() - TAG_DIGITS)) && is_tag(check) && check == check_of(covered);
}

// A legacy name is exactly prefix, one eight-digit tag and suffix, with no check digits to test.
bool is_legacy_temp_name(std::string_view name, std::string_view prefix) {
  const std::string_view suffix = TEMP_FILE_SUFFIX;
  return name.size() == prefix.size() + TAG_DIGITS + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix) && is_tag(name.substr(prefix.size(), TAG_DIGITS));
}

namespace {

// The stand-in of set_stand_in_root, without trailing separators; empty: none.
std::string stand_in_root;

// Drops one separator at a time while the last separator is the final character, so "a\\" becomes
// "a" and a path of separators only becomes empty.
std::string without_trailing_separators(std::string path) {
  while (!path.empty() && find_last_separator(path, true) == path.size() - 1) path.pop_back();
  return path;
}

}  // namespace

void set_stand_in_root(const std::string& path) { stand_in_root = without_trailing_separators(path); }

bool is_file_system_root(const std::string& path) {
  return (!stand_in_root.empty() && without_trailing_separators(path) == stand_in_root) || is_system_root(path);
}

// Joins with a backslash and leaves both parts as given. An empty side yields the other, so "a"
// and "b" give "a\b", and "" and "b" give "b".
std::string join_relative(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (name.empty()) return std::string(base);
  std::string joined(base);
  joined += '\\';
  joined += name;
  return joined;
}

// Each thread seeds its own generator once. The cast keeps the low 32 bits of each draw. The check
// digits cover prefix plus random tag, so the result passes is_own_temp_name: "~entry." gives
// "~entry." followed by sixteen hex digits and the suffix.
std::string temp_file_name(std::string_view prefix) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name(prefix);
  name += tag_of(std::uint32_t(random()));
  name += check_of(name);
  name += TEMP_FILE_SUFFIX;
  return name;
}

}  // namespace platform
