// The rules of a write folder, written once above the primitives of each platform
// (write_primitives.h): every level is reached from the folder without passing a link,
// and every write, move and removal is made in the directory so reached.

#include "platform/write_folder.h"

#include "platform/write_primitives.h"

namespace platform {

using namespace primitives;

namespace primitives {

// Walks relative from the folder one level at a time and returns the directory that holds the last
// level, with that level's name as found on disk. For "a\b\c" it reaches a, then b, and gives back
// b with the name c. When create is set, missing levels on the way are made. Otherwise open_level
// sets missing when a level is absent. The walk stops at the first level that fails and returns
// its status.
Parent resolve_parent(const Level& root, std::string_view relative, bool create, NameLookup* names) {
  Parent parent;
  std::vector<std::string> levels;
  if (!split_native_levels(relative, levels)) {
    parent.status = WriteStatus::bad_path;
    return parent;
  }
  // The walk moves parent.directory from level to level, so it starts from a duplicate and the
  // folder's own root stays open.
  if (!duplicate(root, parent.directory)) {
    parent.status = WriteStatus::cannot_open;
    return parent;
  }
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    // existing_name may swap the spelling for a name already on disk that matches without regard
    // to case, using the listings in names when given, so a level is reused rather than made again
    // under a second spelling.
    const std::string name = existing_name(parent.directory, levels[i], names);
    Level next;
    bool created = false;
    // Whether make_level created the level is not needed here; only the status and the opened
    // level are used.
    parent.status = create ? make_level(parent.directory, name, created, next)
                           : open_level(parent.directory, name, next, &parent.missing);
    if (parent.status != WriteStatus::ok) return parent;
    parent.directory = std::move(next);
  }
  // The last level is only named and checked by check_name, never opened, so the caller chooses to
  // open, create, move or remove it.
  parent.name = existing_name(parent.directory, levels.back(), names);
  parent.status = check_name(parent.directory, parent.name);
  return parent;
}

WriteStatus open_directory(const Level& root, std::string_view relative, Level& out) {
  // An empty path stands for the folder itself and needs no walk.
  if (relative.empty()) return duplicate(root, out) ? WriteStatus::ok : WriteStatus::cannot_open;
  Parent parent = resolve_parent(root, relative, false);
  if (parent.status != WriteStatus::ok) return parent.status;
  return open_level(parent.directory, parent.name, out);
}

}  // namespace primitives

WriteFolder::Status WriteFolder::open(const std::string& path) {
  // Closing first means a failed open leaves the folder closed rather than still on the old path.
  close();
  if (const Status status = open_folder(path, root_); status != Status::ok) return status;
  path_ = path;
  open_ = true;
  return Status::ok;
}

void WriteFolder::close() {
  root_.close();
  path_.clear();
  open_ = false;
}

WriteStatus WriteFolder::make_directories(std::string_view relative) {
  if (!open_) return WriteStatus::cannot_open;
  // The walk makes every level but the last, and make_level then makes the last. Unlike
  // WriteBatch::make_directories, nothing is remembered between calls.
  Parent parent = resolve_parent(root_, relative, true);
  if (parent.status != WriteStatus::ok) return parent.status;
  Level last;
  bool created = false;
  return make_level(parent.directory, parent.name, created, last);
}

OutputFile::Status WriteFolder::create_new(std::string_view relative, OutputFile& file) {
  file.close();
  if (!open_) return OutputFile::Status::failed;
  Parent parent = resolve_parent(root_, relative, false);
  if (parent.status != WriteStatus::ok) return OutputFile::Status::failed;
  std::intptr_t handle = -1;
  // Exclusive creation: an existing name gives exists, and any other failure, a name that is too
  // long included, gives failed.
  switch (create_output(parent.directory, parent.name, handle)) {
    case Created::ok:
      break;
    case Created::exists:
      return OutputFile::Status::exists;
    default:
      return OutputFile::Status::failed;
  }
  file.handle_ = handle;
  file.position_ = 0;
  file.end_ = 0;
  return OutputFile::Status::ok;
}

WriteStatus WriteFolder::replace(std::string_view from, std::string_view to) {
  if (!open_) return WriteStatus::cannot_open;
  // Both paths are resolved before anything changes, so a bad path on either side leaves both
  // files as they were.
  Parent source = resolve_parent(root_, from, false);
  if (source.status != WriteStatus::ok) return source.status;
  Parent target = resolve_parent(root_, to, false);
  if (target.status != WriteStatus::ok) return target.status;
  Replacement replacement;
  if (const WriteStatus status = prepare_replacement(target.directory, target.name, replacement);
      status != WriteStatus::ok)
    return status;
  // The mode is read from the file being replaced and set on the source before the move, so the
  // file under the final name already carries it.
  if (replacement.exists) set_mode(source.directory, source.name, replacement.mode);
  if (const WriteStatus status = move_over(source.directory, source.name, target.directory, target.name);
      status != WriteStatus::ok)
    return status;
  // The directory that received the new name is settled after the move.
  settle_directory(target.directory);
  return WriteStatus::ok;
}

bool WriteFolder::remove(std::string_view relative) {
  if (!open_) return false;
  Parent parent = resolve_parent(root_, relative, false);
  return parent.status == WriteStatus::ok && primitives::remove_file(parent.directory, parent.name);
}

namespace {

// What a removal reports when relative cannot be resolved: a level that is missing, or
// a file where a level should be, means that nothing stands there.
WriteFolder::RemoveStatus unresolved(const Parent& parent) {
  // A missing level takes precedence over every status.
  if (parent.missing) return WriteFolder::RemoveStatus::missing;
  switch (parent.status) {
    case WriteStatus::bad_path:
      return WriteFolder::RemoveStatus::bad_path;
    case WriteStatus::link_in_way:
      return WriteFolder::RemoveStatus::link_in_way;
    case WriteStatus::not_a_folder:
      // A file standing where a level should be means that nothing of the given name can stand
      // there, so it counts as missing.
      return WriteFolder::RemoveStatus::missing;
    default:
      return parent.missing ? WriteFolder::RemoveStatus::missing : WriteFolder::RemoveStatus::failed;
  }
}

}  // namespace

WriteFolder::RemoveStatus WriteFolder::remove_file(std::string_view relative) {
  if (!open_) return RemoveStatus::failed;
  // The kept listings are handed to the walk only while keep_listings_ is on, so each directory is
  // listed once for a whole run of removals.
  Parent parent = resolve_parent(root_, relative, false, keep_listings_ ? &removal_names_ : nullptr);
  if (parent.status != WriteStatus::ok) return unresolved(parent);
  return remove_entry(parent.directory, parent.name, false);
}

WriteFolder::RemoveStatus WriteFolder::remove_empty_directory(std::string_view relative) {
  if (!open_) return RemoveStatus::failed;
  Parent parent = resolve_parent(root_, relative, false, keep_listings_ ? &removal_names_ : nullptr);
  if (parent.status != WriteStatus::ok) return unresolved(parent);
  return remove_entry(parent.directory, parent.name, true);
}

MappedFile::Status WriteFolder::map(std::string_view relative, MappedFile& file) {
  file.close();
  if (!open_) return MappedFile::Status::failed;
  Parent parent = resolve_parent(root_, relative, false);
  if (parent.status != WriteStatus::ok)
    return parent.missing ? MappedFile::Status::missing : MappedFile::Status::failed;
  std::intptr_t handle = -1;
  if (const MappedFile::Status status = open_for_mapping(parent.directory, parent.name, handle);
      status != MappedFile::Status::ok)
    return status;
  return file.adopt(handle);
}

std::vector<std::string> WriteFolder::names(std::string_view relative) {
  std::vector<std::string> found;
  Level directory;
  // A closed folder or an unreachable directory gives an empty list.
  if (!open_ || primitives::open_directory(root_, relative, directory) != WriteStatus::ok) return found;
  // A failed listing returns empty even if some names were already read.
  if (!list_names(directory, found, false)) return {};
  for (std::string& name : found) name = system_name(name);
  return found;
}

}  // namespace platform
