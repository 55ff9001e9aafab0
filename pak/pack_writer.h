#pragma once
// The one way to write a pack from entries: a new pack of the entries added, or the
// edits (entries added, replaced, removed) of a pack already open. Either is written
// by a rebuild of an archive into a temporary file beside the pack, which then
// replaces the pack in one step. The archive owns the staged entries: it destroys
// them once written, or when it goes.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "pak/archive.h"

namespace pak {

class PackWriter {
 public:
  // A new pack, of the entries added alone.
  PackWriter();
  // Edits of the pack open in base (open(), is_open 1), written over it; a name it
  // refuses is told to base's reporter. base must outlive the writer.
  explicit PackWriter(PakArchive& base);
  PackWriter(const PackWriter&) = delete;
  PackWriter& operator=(const PackWriter&) = delete;

  // How raw entries are compressed, and by how many threads (0: one per core). The
  // pack is the same whatever the number.
  void set_encoding(EncodeLevel level, unsigned threads);
  // What follows the base in a new pack's file name (".pak" unless set).
  void set_extension(const std::string& extension);

  // Every add takes path as folded system bytes (the edits of a base pack fold it
  // again) and adds the directories on its way. They return false when the base
  // pack's archive refuses a name (its reporter is told why); a new pack refuses none
  // here, its names are checked when it is written. An entry added again takes the
  // last content given.
  //
  // A file entry of path. raw_to_encode: data is a file's bytes, compressed when the
  // pack is written; else stored bytes copied as they are.
  bool add(const std::string& path, std::vector<std::uint8_t> data, bool raw_to_encode);
  // A file entry of path whose bytes are the file at file_path (system bytes), read and
  // compressed only when the pack is written, so that a pack of many files is written
  // in bounded memory; size is the file's size now.
  bool add_file(const std::string& path, const std::string& file_path, std::uint32_t size);
  // A file entry of path whose stored bytes are the file at file_path (system bytes),
  // copied as they are when the pack is written; size is the file's size now.
  bool add_stored_file(const std::string& path, const std::string& file_path, std::uint32_t size);
  // A file entry of path whose stored bytes are the EnCode stream in the file at
  // stream_path (system bytes), copied as they are when the pack is written; size is
  // the decoded size.
  bool add_stream_file(const std::string& path, const std::string& stream_path, std::uint32_t size);
  // Every directory on the way to and including directory (ending in a backslash)
  // that the pack lacks.
  bool add_directories(const std::string& directory);
  // Leaves the entry path (folded; a directory with all below it) of the base pack out.
  // False, with nothing staged, when there is no such entry or no base pack.
  bool remove(const std::string& path);

  // New pack: writes base + extension (base as system bytes), telling progress how
  // far it has come (null: nobody). False, with error (one line naming the file),
  // when it cannot; the pack is then not there.
  bool write(const std::string& base, ProgressListener* progress, std::string& error);
  // The same, with every problem told to reporter.
  bool write(const std::string& base, ProgressListener* progress, WriteProblemReporter& reporter);
  // Edits: writes the base pack with them over itself; problems go to its reporter.
  bool write(ProgressListener* progress);

 private:
  enum class Content { raw_bytes, stored_bytes, raw_file, stored_file, stream_file };
  bool add_entry(const std::string& path, Content content, std::vector<std::uint8_t> data, const std::string& file_path,
                 std::uint32_t size);
  // path as it is staged: folded for the base pack's archive, which folds the names
  // it stages (a new pack takes it as given).
  std::string name_of(const std::string& path) const;
  // The staged entry of name (from name_of) whose content the caller sets; null when
  // the base pack's archive refuses the name.
  PendingEntry* entry_for(const std::string& name);
  // A new pack's staged entry of name, without content, at the head of the list.
  PendingEntry* push(const std::string& name);
  bool add_directory(const std::string& level);
  bool rebuild(ProgressListener* progress);

  PakArchive own_;  // a new pack's archive, without a pack
  PakArchive& archive_;
  const bool edits_;
  std::set<std::string> directories_;  // a new pack's directories
};

}  // namespace pak
