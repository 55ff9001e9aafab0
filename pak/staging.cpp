// Staging entries on a target archive, and importing every entry of a source pack:
// staged for a rebuild, or written at once as files.

#include <cstring>
#include <string>

#include "pak/archive.h"
#include "pak/entry_path.h"
#include "pak/pack_walk.h"
#include "pak/write_messages.h"
#include "platform/codepage.h"

namespace {

bool begins_with_encode(const std::uint8_t* bytes, std::size_t length) {
  return bytes != nullptr && length >= 6 && std::memcmp(bytes, "EnCode", 6) == 0;
}

// Imports every entry of a source pack, walked by pak::walk_pack: the damage it finds
// is reported in the import's own words and the damaged record skipped. A pass with
// count_only counts the entries the import will write and reports nothing.
struct SourceWalk {
  PakArchive& target;
  bool count_only = false;
  bool borrow = false;  // stage the source's entries without a copy
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  void run(const PakArchive& source) {
    pak::WalkCallbacks callbacks;
    callbacks.on_record = [this](const pak::WalkRecord& record) { return on_record(record); };
    callbacks.on_entry = [this](const pak::WalkEntry& entry) { on_entry(entry); };
    callbacks.on_problem = [this](const pak::WalkProblem& problem) { on_problem(problem); };
    pak::walk_pack(source.view, source.view_size, callbacks);
  }

  void report(const char* text, const std::string& path) {
    if (!count_only && target.reporter != nullptr) target.reporter->report(text, path);
  }

  bool on_record(const pak::WalkRecord& record) {
    if (!record.directory || count_only || target.is_open != 1) return true;
    // A directory the target pack lacks is staged first, so that the files below it
    // are added; one it has is left alone (staging it without bytes would remove it).
    const std::string path(record.path);
    if (target.find_record(path.c_str()) == nullptr && target.find_pending(path.c_str()) == nullptr)
      target.stage_entry(path.c_str(), nullptr, 0);
    return true;
  }

  void on_entry(const pak::WalkEntry& entry) {
    const std::string full(entry.path);
    if (target.import_skips && target.import_skips(full)) return;
    if (count_only) {
      ++total;
      return;
    }
    // A target without a pack to rebuild writes the source's bytes straight into its
    // files; one with a pack stages them for the rebuild, referring to the source's
    // pack (import_pack's caller keeps it open). Imported into itself, the target
    // copies them: its own pack is closed when the rebuild replaces it.
    const auto length = std::uint32_t(entry.bytes.size());
    if (target.is_open == 1 && borrow)
      target.stage_borrowed_entry(full.c_str(), entry.bytes.data(), length);
    else if (target.is_open == 1)
      target.stage_entry(full.c_str(), entry.bytes.data(), length);
    else
      target.write_entry(full.c_str(), entry.bytes.data(), length);
    ++done;
    if (target.progress != nullptr) target.progress->progress(done, total);
  }

  void on_problem(const pak::WalkProblem& problem) {
    switch (problem.kind) {
      case pak::WalkDamage::name_without_nul:
      case pak::WalkDamage::empty_name:
        return report("damaged source pack: a record has no valid name", problem.path);
      case pak::WalkDamage::path_too_long:
        // A file's path is named below the target, as staging it would name it.
        return report("entry path is longer than 259 bytes",
                      pak::is_directory_path(problem.path) ? problem.path : target.file_path(problem.path));
      case pak::WalkDamage::block_outside:
        return report("damaged source pack: a directory lies past its end", problem.path);
      case pak::WalkDamage::block_without_end:
        return report("damaged source pack: a directory has no end record", problem.path);
      case pak::WalkDamage::root_table:
      case pak::WalkDamage::table_outside:
        return report("damaged source pack: a directory table runs past its end", problem.path);
      case pak::WalkDamage::loop:
        return report("damaged source pack: its directories loop", problem.path);
      case pak::WalkDamage::shared_blocks:
        return report("damaged source pack: its directories share blocks", problem.path);
      case pak::WalkDamage::entry_outside:
        return report("damaged source pack: an entry lies outside it", problem.path);
      case pak::WalkDamage::other:
        return;
    }
  }
};

}  // namespace

bool PakArchive::sound_entry_name(const char* name, std::string& folded) {
  if (name == nullptr) name = "";
  auto report_problem = [&](const std::string& text) {
    if (reporter != nullptr) reporter->report(text, file_path(name));
  };
  if (std::strlen(name) > PAK_MAX_PATH_LENGTH) {
    report_problem("entry path is longer than 259 bytes");
    return false;
  }
  folded = name;
  fold_name(folded);
  if (const char* reason = pak::unsafe_path_reason(folded)) {
    report_problem(reason);
    return false;
  }
  return true;
}

int PakArchive::stage_entry(const char* name, const std::uint8_t* bytes, std::uint32_t length) {
  return stage_bytes(name, bytes, length, nullptr, false);
}

int PakArchive::stage_mapped_entry(const char* name, std::unique_ptr<platform::MappedFile> file, bool stored_as_is) {
  static const std::uint8_t none = 0;
  if (!file || !file->is_open() || file->size() > 0xFFFFFFFFu) return 0;
  const std::uint8_t* bytes = file->size() == 0 ? &none : file->data();
  return stage_bytes(name, bytes, std::uint32_t(file->size()), &file, stored_as_is);
}

int PakArchive::stage_borrowed_entry(const char* name, const std::uint8_t* bytes, std::uint32_t length) {
  return stage_bytes(name, bytes, length, nullptr, false, true);
}

int PakArchive::stage_bytes(const char* name, const std::uint8_t* bytes, std::uint32_t length,
                            std::unique_ptr<platform::MappedFile>* file, bool stored_as_is, bool borrow) {
  if (name == nullptr) name = "";
  std::string folded;
  if (!sound_entry_name(name, folded)) return 0;
  auto report_problem = [&](const std::string& text) {
    if (reporter != nullptr) reporter->report(text, file_path(name));
  };
  const bool write_now = is_open == 0 || direct == 1;
  // A stream headed for a pack is checked now; one written as a file is checked when
  // it is decoded.
  if (!write_now && begins_with_encode(bytes, length)) {
    std::string why;
    if (!pak::stream_decodes(bytes, length, why)) {
      report_problem(why);
      return 0;
    }
  }

  PendingEntry* entry = find_pending(folded.c_str());
  const bool created = entry == nullptr;
  if (created) entry = new PendingEntry(folded.c_str(), 0);
  if (find_record(folded.c_str()) != nullptr) entry->state = bytes != nullptr ? PENDING_REPLACE : PENDING_REMOVE;
  // A file written now needs its bytes only until it is written: a mapping or
  // borrowed bytes are copied.
  if (file != nullptr && !write_now) {
    entry->data.clear();
    entry->borrowed = {};
    entry->mapped = std::move(*file);
    entry->size = length;
  } else if (borrow && !write_now && length != 0 && bytes != nullptr) {
    std::vector<std::uint8_t>().swap(entry->data);
    entry->mapped.reset();
    entry->borrowed = {bytes, length};
    entry->size = length;
  } else if (length != 0 && bytes != nullptr) {
    entry->data.assign(bytes, bytes + length);
    entry->size = length;
    entry->mapped.reset();
    entry->borrowed = {};
  }
  bool held_stream = false;
  if (entry->mapped)
    held_stream = begins_with_encode(entry->mapped->data(), entry->mapped->size());
  else if (!entry->borrowed.empty())
    held_stream = begins_with_encode(entry->borrowed.data(), entry->borrowed.size());
  else
    held_stream = begins_with_encode(entry->data.data(), entry->data.size());
  entry->encoded = stored_as_is || held_stream ? 1 : 0;
  if (created) {
    const PendingEntry* old_head = pending;
    entry->next = pending;
    pending = entry;
    index_pushed_entry(entry, old_head);
  }
  if (write_now) {
    make_entry_directories(folded);
    write_entry_file(folded.c_str());
  }
  return 1;
}

void PakArchive::walk_directory(PakArchive& source) {
  // A first pass counts what the walk will write, so that its progress has a total.
  SourceWalk count{*this, true};
  count.run(source);
  SourceWalk walk{*this};
  walk.borrow = &source != this;
  walk.total = count.total;
  walk.run(source);
}

int PakArchive::import_pack(PakArchive& source) {
  // Files written at once go into one batch, made durable together at its end. Without
  // a pack to rebuild, each entry goes from the source's mapping straight into its
  // file: nothing is staged, and memory stays bounded whatever the source's size.
  const bool write_now = is_open == 0 || direct == 1;
  if (write_now) begin_write_batch();
  if (source.is_open == 1 && source.view != nullptr) walk_directory(source);
  if (write_now) end_write_batch();
  if (is_open != 1) return 1;
  const std::string temp_base = base_path + "temp";
  return rebuild(temp_base.c_str(), 1);
}
