// Win32 primitives of the write rules: a level is the full path of a directory whose
// attributes were read, and a reparse point (a junction, a symbolic link, a mount
// point) is refused instead of passed. Paths go to the wide calls through wide_path.h
// and stay within MAX_PATH bytes, since the ANSI calls take no longer ones. A written
// temporary file stays open until FlushFileBuffers; MoveFileExA writes the move through
// and NTFS journals it, so no directory is flushed.

#include "platform/write_primitives.h"

#include <windows.h>

#include "platform/codepage.h"
#include "platform/win32/folder_levels.h"
#include "platform/win32/handle_io.h"
#include "platform/win32/wide_path.h"

namespace platform::primitives {
namespace {

HANDLE handle_of(std::intptr_t file) { return reinterpret_cast<HANDLE>(file); }

void adopt(Level& level, std::string path) {
  level.close();
  level.path = std::move(path);
  level.open = true;
}

// ok for attributes of a directory that is no reparse point.
WriteStatus directory_status(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return WriteStatus::cannot_open;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return WriteStatus::link_in_way;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? WriteStatus::ok : WriteStatus::not_a_folder;
}

bool is_missing_error(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

void Level::close() {
  handle = -1;
  path.clear();
  open = false;
}

const bool MOVES_NEED_DIRECTORY_FLUSH = false;

bool split_native_levels(std::string_view relative, std::vector<std::string>& levels) {
  return split_relative_levels(relative, levels);
}

std::string system_name(const std::string& native) { return native; }

WriteFolder::Status open_folder(const std::string& path, Level& root) {
  const DWORD attributes = win32::get_file_attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return is_missing_error(GetLastError()) ? WriteFolder::Status::missing : WriteFolder::Status::failed;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return WriteFolder::Status::not_a_folder;
  adopt(root, path);
  return WriteFolder::Status::ok;
}

bool duplicate(const Level& level, Level& out) {
  if (!level.is_open()) return false;
  adopt(out, level.path);
  return true;
}

std::string existing_name(const Level&, const std::string& given, NameLookup*) { return given; }

void note_made(NameLookup&, const Level&, const std::string&) {}

WriteStatus open_level(const Level& parent, const std::string& name, Level& out, bool* missing) {
  std::string full = win32::full_path(parent.path, name);
  if (full.size() >= MAX_PATH) return WriteStatus::bad_path;
  const DWORD attributes = win32::get_file_attributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES && missing != nullptr) *missing = true;
  const WriteStatus status = directory_status(attributes);
  if (status == WriteStatus::ok) adopt(out, std::move(full));
  return status;
}

WriteStatus make_level(const Level& parent, const std::string& name, bool& created, Level& out) {
  created = false;
  std::string full = win32::full_path(parent.path, name);
  if (full.size() >= MAX_PATH) return WriteStatus::bad_path;
  DWORD attributes = win32::get_file_attributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    created = win32::create_directory(full);
    attributes = win32::get_file_attributes(full);
  }
  const WriteStatus status = directory_status(attributes);
  if (status == WriteStatus::ok) adopt(out, std::move(full));
  return status;
}

WriteStatus check_name(const Level& directory, const std::string& name) {
  return win32::full_path(directory.path, name).size() >= MAX_PATH ? WriteStatus::bad_path : WriteStatus::ok;
}

bool list_names(const Level& directory, std::vector<std::string>& names, bool files_only) {
  names.clear();
  const auto pattern = win32::wide_path(win32::full_path(directory.path, "*"));
  if (!pattern) return false;
  WIN32_FIND_DATAW item;
  HANDLE search = FindFirstFileW(pattern->c_str(), &item);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    const std::string name = win32::system_path(item.cFileName);
    if (name == "." || name == ".." || (files_only && (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) continue;
    names.push_back(name);
  } while (FindNextFileW(search, &item));
  FindClose(search);
  return true;
}

WriteStatus prepare_replacement(const Level& directory, const std::string& name, Replacement& out) {
  const std::string full = win32::full_path(directory.path, name);
  if (full.size() >= MAX_PATH) return WriteStatus::bad_path;
  const DWORD attributes = win32::get_file_attributes(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return WriteStatus::link_in_way;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return WriteStatus::not_a_file;
  win32::set_file_attributes(full, FILE_ATTRIBUTE_NORMAL);
  out = Replacement{attributes != INVALID_FILE_ATTRIBUTES, 0};
  return WriteStatus::ok;
}

void set_mode(const Level&, const std::string&, unsigned) {}

std::string temp_prefix(const std::string&) { return "~"; }

MappedFile::Status open_for_mapping(const Level& directory, const std::string& name, std::intptr_t& file) {
  const std::string full = win32::full_path(directory.path, name);
  const DWORD attributes = win32::get_file_attributes(full);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return MappedFile::Status::failed;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return MappedFile::Status::missing;
  HANDLE handle = win32::create_file(full, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return is_missing_error(GetLastError()) ? MappedFile::Status::missing : MappedFile::Status::failed;
  file = reinterpret_cast<std::intptr_t>(handle);
  return MappedFile::Status::ok;
}

namespace {

Created create_exclusive(const Level& directory, const std::string& name, DWORD share, std::intptr_t& file) {
  const std::string full = win32::full_path(directory.path, name);
  if (full.size() >= MAX_PATH) return Created::too_long;
  HANDLE handle = win32::create_file(full, GENERIC_WRITE, share, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS ? Created::exists : Created::failed;
  file = reinterpret_cast<std::intptr_t>(handle);
  return Created::ok;
}

}  // namespace

Created create_temporary(const Level& directory, const std::string& name, unsigned, std::intptr_t& file) {
  return create_exclusive(directory, name, 0, file);
}

Created create_output(const Level& directory, const std::string& name, std::intptr_t& file) {
  return create_exclusive(directory, name, FILE_SHARE_READ, file);
}

bool write_all(std::intptr_t file, const void* data, std::size_t size) {
  return win32::write_all(handle_of(file), data, size);
}

bool end_write(std::intptr_t&) { return true; }

void close_file(std::intptr_t& file) {
  if (file != -1) CloseHandle(handle_of(file));
  file = -1;
}

bool flush_written(const Level&, const std::string&, std::intptr_t& file) {
  if (file == -1) return false;
  const bool flushed = win32::flush_file(handle_of(file));
  const bool closed = CloseHandle(handle_of(file)) != FALSE;
  file = -1;
  return flushed && closed;
}

bool flush_file_system(const Level&) { return false; }

WriteStatus move_over(const Level& from_directory, const std::string& from, const Level& to_directory,
                      const std::string& to) {
  const bool moved =
      win32::move_file(win32::full_path(from_directory.path, from), win32::full_path(to_directory.path, to),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return moved ? WriteStatus::ok : WriteStatus::cannot_open;
}

bool flush_directory(const Level&) { return true; }

void settle_directory(const Level&) {}

void remove_temporary(const Level& directory, const std::string& name) {
  win32::delete_file(win32::full_path(directory.path, name));
}

bool remove_file(const Level& directory, const std::string& name) {
  const std::string full = win32::full_path(directory.path, name);
  const DWORD attributes = win32::get_file_attributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  win32::set_file_attributes(full, FILE_ATTRIBUTE_NORMAL);
  return win32::delete_file(full);
}

WriteFolder::RemoveStatus remove_entry(const Level& directory, const std::string& name, bool directory_wanted) {
  using RemoveStatus = WriteFolder::RemoveStatus;
  const std::string full = win32::full_path(directory.path, name);
  const DWORD attributes = win32::get_file_attributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return is_missing_error(GetLastError()) ? RemoveStatus::missing : RemoveStatus::failed;
  if (directory_wanted) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return RemoveStatus::link_in_way;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveStatus::not_a_folder;
    if (win32::remove_directory(full)) return RemoveStatus::removed;
    return GetLastError() == ERROR_DIR_NOT_EMPTY ? RemoveStatus::not_empty : RemoveStatus::failed;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveStatus::not_a_file;
  // A symbolic link to a file is deleted itself.
  if (attributes & FILE_ATTRIBUTE_READONLY) win32::set_file_attributes(full, FILE_ATTRIBUTE_NORMAL);
  if (win32::delete_file(full)) return RemoveStatus::removed;
  return GetLastError() == ERROR_FILE_NOT_FOUND ? RemoveStatus::missing : RemoveStatus::failed;
}

}  // namespace platform::primitives

namespace platform {

bool is_system_root(const std::string& path) {
  const auto wide = win32::wide_path(path);
  wchar_t volume[MAX_PATH];
  if (!wide || !GetVolumePathNameW(wide->c_str(), volume, MAX_PATH)) return false;
  std::string folder = path;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/') &&
         find_last_separator(folder, true) == folder.size() - 1)
    folder.pop_back();
  std::wstring root = volume;
  while (!root.empty() && root.back() == L'\\') root.pop_back();
  const auto wide_folder = win32::wide_path(folder);
  return !folder.empty() && wide_folder &&
         CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wide_folder->c_str(), -1, root.c_str(), -1) == CSTR_EQUAL;
}

}  // namespace platform
