#pragma once
// Guarded packages. A package may carry PATCH.pak: a guard record (what the patch
// applies to and what it makes, item by item: loose files and game pack entries) and
// deltas, each turning one old content into one new content. Before anything is
// written, the run looks at every item of the install and finds it old (the patch
// applies), new (already done) or other (neither); an install with anything other is
// refused as a whole, one that is wholly new needs nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "delta/content_hash.h"
#include "patch/guard_record.h"
#include "platform/write_folder.h"

// The package's PATCH.pak, read. bytes stay valid for as long as it is used (the
// program's own resource).
struct PatchPack {
  std::span<const std::uint8_t> bytes;
  patch::GuardRecord record;

  // The delta from old_content to new_content, or an empty span when the pack has none.
  std::span<const std::uint8_t> find_delta(const delta::ContentId& old_content,
                                           const delta::ContentId& new_content) const;
};

// Reads bytes as PATCH.pak: a pack whose "guard" entry is a sound guard record whose
// paths keep to the rules of entry names and whose packs are plain pack names, and
// in which every delta the record can name (from each old content of an item to its
// new content) that is there reads and names the same two contents. False, with error
// (English, one line), otherwise.
bool read_patch_pack(std::span<const std::uint8_t> bytes, PatchPack& patch, std::string& error);

enum class ItemState {
  old_release,  // as the patch's old release has it: the patch applies
  new_release,  // as the new release has it: nothing to do
  other,        // neither: another release, a damaged file, or one that cannot be read
};

struct ItemLook {
  ItemState state = ItemState::other;
  std::optional<delta::ContentId> found;  // the content found; nothing when absent or unreadable
  bool unreadable = false;                // there, but could not be read
};

// Looks at every item of record in the install folder, one look per item in the
// record's order. Loose files are mapped through folder and hashed (size first); a
// pack entry is looked up in the game's pack (decoded when it is EnCode-stored), or
// as a loose file below the folder named after the pack when the game has no such
// pack. Nothing is written.
std::vector<ItemLook> look_at_install(const patch::GuardRecord& record, platform::WriteFolder& folder);

// The item's path as the user sees it below the install folder: "PACK.pak\PATH" for a
// pack entry, PATH for a loose file.
std::string shown_item_path(const patch::GuardItem& item);

// How many items a refusal names before "and N more".
inline constexpr std::size_t WRONG_RELEASE_NAMED = 5;

// The refusal of an install with other items (system text): "this patch is for
// release FROM; these files are not of it: A, B (and N more)".
std::string wrong_release_text(const patch::GuardRecord& record, const std::vector<ItemLook>& looks);

// True when no item is other and every item is new.
bool wholly_new(const std::vector<ItemLook>& looks);
bool any_other(const std::vector<ItemLook>& looks);
