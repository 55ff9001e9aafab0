#pragma once
// The system calls that writes below a write folder stand on, one small set per
// platform (posix/write_primitives.cpp, win32/write_primitives.cpp). The rules above
// them are written once: where a write may land (resolve_parent, write_folder.cpp) and
// how a batch writes, flushes and moves its files (write_batch.cpp).
//
// A name handed to a primitive is one level in native form (split_native_levels) in a
// directory reached by open_level or make_level, never a path; below the folder
// nothing here follows a link.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/folder_level.h"
#include "platform/name_match.h"
#include "platform/write_folder.h"

namespace platform::primitives {

// True when the new name of a moved file is durable only once its directory is flushed
// (POSIX); Windows journals the move itself.
extern const bool MOVES_NEED_DIRECTORY_FLUSH;

// The levels of relative as native names: split_relative_levels, and on POSIX each
// level in UTF-8 when it is code page 950.
bool split_native_levels(std::string_view relative, std::vector<std::string>& levels);
// A native name as system bytes (code page 950).
std::string system_name(const std::string& native);

// Opens the existing folder at path (a system path; links on the way are followed:
// the folder is what the user chose).
WriteFolder::Status open_folder(const std::string& path, Level& root);
// Another handle on the directory of level.
bool duplicate(const Level& level, Level& out);

// The name under which given exists in directory: on POSIX the entry it stands for
// without regard to case (name_match.h), looked up in names when given (kept listings),
// else in a listing of its own; on Windows, which folds case itself, given.
std::string existing_name(const Level& directory, const std::string& given, NameLookup* names);
// name now stands in directory: lookups in names agree with it.
void note_made(NameLookup& names, const Level& directory, const std::string& name);

// Opens the directory name below parent without following a link. missing is set when
// nothing of that name is there.
WriteStatus open_level(const Level& parent, const std::string& name, Level& out, bool* missing = nullptr);
// The same, making the directory first when it is missing; created tells whether it
// was made here.
WriteStatus make_level(const Level& parent, const std::string& name, bool& created, Level& out);
// ok when name in directory makes a path the system takes (Windows: MAX_PATH).
WriteStatus check_name(const Level& directory, const std::string& name);
// The names in directory, without "." and ".." (and without directories when
// files_only); false when it cannot be read.
bool list_names(const Level& directory, std::vector<std::string>& names, bool files_only);

// What a file that replaces name in directory needs. Refuses a link (link_in_way), a
// folder (not_a_file) or a pipe, device or socket (not_regular) there; otherwise gives
// whether a file is there and the permission bits to keep: its own without set-user-id and set-group-id,
// or the default for a new file. On Windows a read-only, hidden or system attribute of
// the file there is cleared, so that it does not stop the replacement.
struct Replacement {
  bool exists = false;
  unsigned mode = 0;
};
WriteStatus prepare_replacement(const Level& directory, const std::string& name, Replacement& out);
// Gives the file name in directory the permission bits mode (POSIX).
void set_mode(const Level& directory, const std::string& name, unsigned mode);

// The prefix of the temporary names (temp_file_name) of the file name: POSIX "." and
// the first 64 bytes of name and ".", a hidden file that tells whose it is; Windows "~".
std::string temp_prefix(const std::string& name);

// Opens the existing file name in directory for reading, to be mapped; never follows a
// link there (failed) nor waits on a FIFO. missing when nothing or a directory is there.
MappedFile::Status open_for_mapping(const Level& directory, const std::string& name, std::intptr_t& file);

// Results of an exclusive create.
enum class Created { ok, exists, failed, too_long };
// Creates name in directory exclusively, without following a link, as a temporary
// file of a write (readable by its owner only until set to mode) or as a new file that
// is written with seeks (the default permission bits, others may read it meanwhile).
Created create_temporary(const Level& directory, const std::string& name, unsigned mode, std::intptr_t& file);
Created create_output(const Level& directory, const std::string& name, std::intptr_t& file);

// Writes all size bytes to file; false when it fails (a write fault point).
bool write_all(std::intptr_t file, const void* data, std::size_t size);
// The writing of file is done. POSIX closes it at once (false when closing fails);
// Windows keeps it open for flush_written.
bool end_write(std::intptr_t& file);
// Closes file when it is still open.
void close_file(std::intptr_t& file);
// Makes the data of the written file temp in directory durable (a flush fault point)
// and closes what is open of it; false when it cannot.
bool flush_written(const Level& directory, const std::string& temp, std::intptr_t& file);
// Makes every file's data on the file system of level durable at once (a flush fault
// point); false when it fails or the system has no such call.
bool flush_file_system(const Level& level);

// Moves from in one step over to (both in directories of the folder).
WriteStatus move_over(const Level& from_directory, const std::string& from, const Level& to_directory,
                      const std::string& to);
// Makes the names in directory durable (POSIX: a directory flush fault point); false
// when it fails.
bool flush_directory(const Level& directory);
// The same where a failure changes nothing the caller reports: no fault point.
void settle_directory(const Level& directory);

// Removes the temporary file name of ours in directory.
void remove_temporary(const Level& directory, const std::string& name);
// Removes the file name in directory (a link is removed itself); false when there is
// none, it is a directory, or it cannot be removed.
bool remove_file(const Level& directory, const std::string& name);
// Removes what stands at name in directory: a file (a link there removed itself), or
// with directory_wanted an empty directory. The status of WriteFolder::remove_file and
// remove_empty_directory.
WriteFolder::RemoveStatus remove_entry(const Level& directory, const std::string& name, bool directory_wanted);

// The directory that holds the last level of relative below root, and that level's
// name: the existing entry's when there is one. Each level on the way is opened with
// open_level (made with make_level when create is set); missing tells that one was not
// there. names: listings to look names up in (null: a listing per miss).
struct Parent {
  WriteStatus status = WriteStatus::ok;
  Level directory;
  std::string name;
  bool missing = false;
};
Parent resolve_parent(const Level& root, std::string_view relative, bool create, NameLookup* names = nullptr);
// The directory relative below root ("" for root itself), opened.
WriteStatus open_directory(const Level& root, std::string_view relative, Level& out);

}  // namespace platform::primitives
