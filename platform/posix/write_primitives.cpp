// POSIX primitives of the write rules: a level is a descriptor opened with openat and
// O_NOFOLLOW, so a symbolic link where a directory or the file should be is refused
// instead of followed; names are looked up without regard to case (name_lookup.h), as
// Windows finds them; data are flushed with fsync (or one syncfs), names with an fsync
// of their directory.

#include "platform/write_primitives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/codepage.h"
#include "platform/posix/descriptor_io.h"
#include "platform/posix/name_lookup.h"
#include "platform/text.h"

namespace platform::primitives {
namespace {

int fd_of(const Level& level) { return int(level.handle); }

void adopt(Level& level, int fd) {
  level.close();
  level.handle = fd;
  level.open = true;
}

WriteStatus status_of_errno(int error) {
  switch (error) {
    case ELOOP:
      return WriteStatus::link_in_way;
    case ENAMETOOLONG:
      return WriteStatus::bad_path;
    case ENOTDIR:
      return WriteStatus::not_a_folder;
    default:
      return WriteStatus::cannot_open;
  }
}

// A name too long for the file system names nothing that could be there: a removal
// record written on a system with longer names (a Big5 name takes three bytes a
// character here, two there) has nothing to remove, and must not fail every run.
bool names_nothing(int error) { return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG; }

}  // namespace

void Level::close() {
  if (handle >= 0) ::close(int(handle));
  handle = -1;
  path.clear();
  open = false;
}

const bool MOVES_NEED_DIRECTORY_FLUSH = true;

bool split_native_levels(std::string_view relative, std::vector<std::string>& levels) {
  if (!split_relative_levels(relative, levels)) return false;
  for (std::string& level : levels) level = cp950_to_utf8(level).value_or(level);
  return true;
}

std::string system_name(const std::string& native) { return utf8_to_cp950(native).value_or(native); }

WriteFolder::Status open_folder(const std::string& path, Level& root) {
  const int fd = ::open(native_path(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return WriteFolder::Status::missing;
    return errno == ENOTDIR ? WriteFolder::Status::not_a_folder : WriteFolder::Status::failed;
  }
  adopt(root, fd);
  return WriteFolder::Status::ok;
}

bool duplicate(const Level& level, Level& out) {
  const int fd = ::fcntl(fd_of(level), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  adopt(out, fd);
  return true;
}

std::string existing_name(const Level& directory, const std::string& given, NameLookup* names) {
  return names != nullptr ? names->existing_name(directory.handle, given)
                          : posix::existing_name(fd_of(directory), given);
}

void note_made(NameLookup& names, const Level& directory, const std::string& name) {
  names.made(directory.handle, name);
}

WriteStatus open_level(const Level& parent, const std::string& name, Level& out, bool* missing) {
  const int fd = ::openat(fd_of(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    adopt(out, fd);
    return WriteStatus::ok;
  }
  const int error = errno;
  // A level too long for the file system is not there either.
  if (missing != nullptr) *missing = error == ENOENT || error == ENAMETOOLONG;
  // O_DIRECTORY on a link gives ENOTDIR on some systems: tell a link from a file.
  struct stat info;
  if (::fstatat(fd_of(parent), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
    return WriteStatus::link_in_way;
  return status_of_errno(error);
}

WriteStatus make_level(const Level& parent, const std::string& name, bool& created, Level& out) {
  created = false;
  const WriteStatus status = open_level(parent, name, out);
  if (status == WriteStatus::ok) return status;
  if (::mkdirat(fd_of(parent), name.c_str(), 0777) == 0)
    created = true;
  else if (errno != EEXIST)
    return status_of_errno(errno);
  return open_level(parent, name, out);
}

WriteStatus check_name(const Level&, const std::string&) { return WriteStatus::ok; }

bool list_names(const Level& directory, std::vector<std::string>& names, bool files_only) {
  return posix::list_directory(fd_of(directory), names, files_only);
}

WriteStatus prepare_replacement(const Level& directory, const std::string& name, Replacement& out) {
  struct stat info;
  if (::fstatat(fd_of(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return status_of_errno(errno);
    out = Replacement{false, unsigned(posix::default_file_mode())};
    return WriteStatus::ok;
  }
  if (S_ISLNK(info.st_mode)) return WriteStatus::link_in_way;
  if (S_ISDIR(info.st_mode)) return WriteStatus::not_a_file;
  if (!S_ISREG(info.st_mode)) return WriteStatus::not_regular;
  out = Replacement{true, unsigned(info.st_mode & 0777)};
  return WriteStatus::ok;
}

void set_mode(const Level& directory, const std::string& name, unsigned mode) {
  ::fchmodat(fd_of(directory), name.c_str(), mode_t(mode), 0);
}

std::string temp_prefix(const std::string& name) {
  std::string prefix(1, '.');
  prefix.append(name, 0, 64);
  prefix += '.';
  return prefix;
}

MappedFile::Status open_for_mapping(const Level& directory, const std::string& name, std::intptr_t& file) {
  // Non-blocking, so that a FIFO in the file's place cannot hold the open.
  const int fd = ::openat(fd_of(directory), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return names_nothing(errno) ? MappedFile::Status::missing : MappedFile::Status::failed;
  file = fd;
  return MappedFile::Status::ok;
}

namespace {

Created create_exclusive(const Level& directory, const std::string& name, mode_t mode, std::intptr_t& file) {
  const int fd = ::openat(fd_of(directory), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno == EEXIST ? Created::exists : Created::failed;
  file = fd;
  return Created::ok;
}

}  // namespace

Created create_temporary(const Level& directory, const std::string& name, unsigned mode, std::intptr_t& file) {
  const Created created = create_exclusive(directory, name, 0600, file);
  if (created == Created::ok) ::fchmod(int(file), mode_t(mode));
  return created;
}

Created create_output(const Level& directory, const std::string& name, std::intptr_t& file) {
  return create_exclusive(directory, name, posix::default_file_mode(), file);
}

bool write_all(std::intptr_t file, const void* data, std::size_t size) {
  return posix::write_all(int(file), data, size);
}

bool end_write(std::intptr_t& file) {
  const bool closed = ::close(int(file)) == 0;
  file = -1;
  return closed;
}

void close_file(std::intptr_t& file) {
  if (file >= 0) ::close(int(file));
  file = -1;
}

bool flush_written(const Level& directory, const std::string& temp, std::intptr_t& file) {
  close_file(file);
  // fsync works on a descriptor opened for reading: the data are the file's.
  const int fd = ::openat(fd_of(directory), temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = posix::flush_file(fd);
  ::close(fd);
  return flushed;
}

bool flush_file_system([[maybe_unused]] const Level& level) {
#ifdef __linux__
  return posix::flush_file_system(fd_of(level));
#else
  return false;
#endif
}

WriteStatus move_over(const Level& from_directory, const std::string& from, const Level& to_directory,
                      const std::string& to) {
  if (::renameat(fd_of(from_directory), from.c_str(), fd_of(to_directory), to.c_str()) != 0)
    return status_of_errno(errno);
  return WriteStatus::ok;
}

bool flush_directory(const Level& directory) { return posix::flush_directory(fd_of(directory)); }

void settle_directory(const Level& directory) { ::fsync(fd_of(directory)); }

void remove_temporary(const Level& directory, const std::string& name) {
  ::unlinkat(fd_of(directory), name.c_str(), 0);
}

bool remove_file(const Level& directory, const std::string& name) {
  return ::unlinkat(fd_of(directory), name.c_str(), 0) == 0;
}

WriteFolder::RemoveStatus remove_entry(const Level& directory, const std::string& name, bool directory_wanted) {
  using RemoveStatus = WriteFolder::RemoveStatus;
  struct stat info;
  if (::fstatat(fd_of(directory), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return names_nothing(errno) ? RemoveStatus::missing : RemoveStatus::failed;
  if (directory_wanted && S_ISLNK(info.st_mode)) return RemoveStatus::link_in_way;
  if (S_ISDIR(info.st_mode) != directory_wanted)
    return directory_wanted ? RemoveStatus::not_a_folder : RemoveStatus::not_a_file;
  if (::unlinkat(fd_of(directory), name.c_str(), directory_wanted ? AT_REMOVEDIR : 0) == 0)
    return RemoveStatus::removed;
  if (directory_wanted && (errno == ENOTEMPTY || errno == EEXIST)) return RemoveStatus::not_empty;
  return errno == ENOENT ? RemoveStatus::missing : RemoveStatus::failed;
}

}  // namespace platform::primitives

namespace platform {

bool is_system_root(const std::string& path) {
  struct stat folder, root;
  if (::stat(native_path(path).c_str(), &folder) != 0 || ::stat("/", &root) != 0) return false;
  return folder.st_dev == root.st_dev && folder.st_ino == root.st_ino;
}

}  // namespace platform
