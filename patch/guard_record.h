#pragma once
// The guard record: what a patch applies to and what it makes, item by item, so that
// the installer can tell, before it writes anything, whether the install is the
// release the patch was made from (old), is already patched (new), or is neither
// (other). It lives in the package's PATCH.pak (entry "guard"), beside the deltas (one
// entry per pair of old and new contents, named by delta_entry_name), where a reader
// that knows only the plain update flow never looks. Layout (numbers little-endian):
//
//   "PUGR" u8 version (1)
//   u16 length, from label (code page 950 bytes); u16 length, to label
//   u32 item count, then per item:
//     u8 flags     1 pack entry (else a loose file), 2 NEW has it, 4 some listed old
//                  release lacks it, 8 checked only (unchanged from OLD to NEW),
//                  16 NEW stores the entry EnCode-compressed (else raw)
//     u16 length, pack base name without ".pak" (empty for a loose file)
//     u16 length, path (backslashes; loose: below the install folder; entry: in the pack)
//     u8 count, then count old contents: u64 size, 16 hash bytes
//     when NEW has it: u64 size, 16 hash bytes

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "delta/content_hash.h"

namespace patch {

struct GuardItem {
  std::string pack;  // pack entry: the game pack's base name (system bytes, no ".pak"); loose: empty
  std::string path;  // system bytes, backslashes
  std::vector<delta::ContentId> old_contents;   // every content accepted as old
  bool old_may_be_absent = false;               // absence counts as old too (an added file)
  std::optional<delta::ContentId> new_content;  // none: NEW lacks it (a removal)
  bool check_only = false;                      // unchanged: must be old (== new), nothing to do
  bool new_encoded = false;                     // pack entry: NEW stores it EnCode-compressed

  bool in_pack() const { return !pack.empty(); }
};

struct GuardRecord {
  std::string from_label, to_label;  // code page 950 bytes, may be empty
  std::vector<GuardItem> items;
};

// The record's bytes.
std::vector<std::uint8_t> write_guard_record(const GuardRecord& record);

// Reads a record. False, with error (English, one line), when the bytes are not one:
// truncated, trailing bytes, an unknown version or flag, an empty path, a name over
// 259 bytes, an item that is neither old-present nor old-absent.
bool read_guard_record(std::span<const std::uint8_t> bytes, GuardRecord& record, std::string& error);

// Names in PATCH.pak.
inline constexpr const char* kPatchPackName = "PATCH.pak";
inline constexpr const char* kGuardEntryName = "guard";
// "delta\\O1\\O2\\N1\\N2": O1 O2 and N1 N2 the halves of the old and new hashes' hex
// digits, since a pack record name holds at most 31 bytes.
std::string delta_entry_name(const delta::ContentId& old_content, const delta::ContentId& new_content);

}  // namespace patch
