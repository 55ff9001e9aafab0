#include "app/guard.h"

#include <algorithm>
#include <map>
#include <memory>

#include "app/package_check.h"
#include "app/removals.h"
#include "delta/delta.h"
#include "encode/decoded_sink.h"
#include "pak/archive.h"
#include "pak/entry_decoding.h"
#include "pak/entry_path.h"
#include "pak/path_lookup.h"

namespace {

constexpr std::uint32_t SLOT_COUNT = 5;

// The file entry path of the pack bytes, or nothing.
std::optional<std::span<const std::uint8_t>> pack_entry(std::span<const std::uint8_t> pack, const std::string& path) {
  const auto found = pak::lookup_path(pack.data(), pack.size(), path);
  if (!found || found->kind != pak::NameKind::file) return std::nullopt;
  return found->directory.stretch(found->index);
}

// Hashes what the decoder gives.
class HashingSink final : public DecodedSink {
 public:
  explicit HashingSink(delta::ContentHasher& hasher) : hasher_(hasher) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    hasher_.update({data, size});
    return true;
  }

 private:
  delta::ContentHasher& hasher_;
};

// Whether size is that of a content the item can be found with; a file of another
// size is other without being read.
bool size_expected(const patch::GuardItem& item, std::uint64_t size) {
  if (item.new_content && item.new_content->size == size) return true;
  return std::any_of(item.old_contents.begin(), item.old_contents.end(),
                     [&](const delta::ContentId& old) { return old.size == size; });
}

// The state of an item found with content (nothing: absent).
ItemState state_of(const patch::GuardItem& item, const std::optional<delta::ContentId>& content) {
  if (!content) {
    if (!item.new_content) return ItemState::new_release;
    return item.old_may_be_absent ? ItemState::old_release : ItemState::other;
  }
  if (item.new_content && *content == *item.new_content) return ItemState::new_release;
  if (std::find(item.old_contents.begin(), item.old_contents.end(), *content) != item.old_contents.end())
    return ItemState::old_release;
  return ItemState::other;
}

// Looks at the loose file relative below folder.
ItemLook look_at_file(const patch::GuardItem& item, platform::WriteFolder& folder, const std::string& relative) {
  ItemLook look;
  platform::MappedFile file;
  switch (folder.map(relative, file)) {
    case platform::MappedFile::Status::missing:
      look.state = state_of(item, std::nullopt);
      return look;
    case platform::MappedFile::Status::failed:
      look.unreadable = true;
      return look;
    case platform::MappedFile::Status::ok:
      break;
  }
  if (!size_expected(item, file.size())) return look;
  look.found = delta::content_id({file.data(), file.size()});
  look.state = state_of(item, look.found);
  return look;
}

// Looks at the entry of an open game pack.
ItemLook look_at_entry(const patch::GuardItem& item, const PakArchive& pack) {
  ItemLook look;
  const auto found = pak::lookup_path(pack.view, pack.view_size, folded_name(item.path));
  if (!found) {
    look.state = state_of(item, std::nullopt);
    return look;
  }
  // Only a file entry is a content of the item; a path that finds a directory is other.
  const auto entry = found->kind == pak::NameKind::file ? found->directory.stretch(found->index) : std::nullopt;
  if (!entry) return look;
  if (!pak::looks_encoded(*entry)) {
    if (!size_expected(item, entry->size())) return look;
    look.found = delta::content_id(*entry);
  } else {
    if (!size_expected(item, pak::encoded_size(*entry))) return look;
    delta::ContentHasher hasher;
    HashingSink sink(hasher);
    if (!pak::decode_entry_to(*entry, sink).ok) {
      look.unreadable = true;
      return look;
    }
    look.found = hasher.finish();
  }
  look.state = state_of(item, look.found);
  return look;
}

}  // namespace

std::span<const std::uint8_t> PatchPack::find_delta(const delta::ContentId& old_content,
                                                    const delta::ContentId& new_content) const {
  const auto entry = pack_entry(bytes, patch::delta_entry_name(old_content, new_content));
  return entry ? *entry : std::span<const std::uint8_t>();
}

bool read_patch_pack(std::span<const std::uint8_t> bytes, PatchPack& patch, std::string& error) {
  PakArchive pack;
  if (pack.open_memory(bytes.data(), bytes.size(), SLOT_COUNT) != 1) {
    error = "not a pack (its root table does not fit)";
    return false;
  }
  patch.bytes = bytes;
  const auto guard = pack_entry(bytes, patch::kGuardEntryName);
  if (!guard) {
    error = "no guard record";
    return false;
  }
  std::string why;
  if (!patch::read_guard_record(*guard, patch.record, why)) {
    error = "the guard record is damaged: " + why;
    return false;
  }
  for (const patch::GuardItem& item : patch.record.items) {
    // Every item lies inside the install folder: its path keeps to the rules of entry
    // names, and a pack is named as a merge pack is.
    if (const char* why_not = pak::unsafe_path_reason(item.path)) {
      error = "the guard record names " + item.path + ": " + why_not;
      return false;
    }
    if (item.in_pack() && !is_plain_pack_name(item.pack)) {
      error = "the guard record names the pack " + item.pack + ", which is no plain pack name";
      return false;
    }
    // A pack entry's offsets are 32-bit: an entry that claims more was never made by
    // a diff, and is refused before a delta could build it in memory.
    if (item.in_pack() && item.new_content && item.new_content->size > 0xFFFFFFFFu) {
      error = "the guard record gives " + shown_item_path(item) + " more bytes than a pack entry can hold";
      return false;
    }
    if (!item.new_content) continue;
    for (const delta::ContentId& old_content : item.old_contents) {
      const auto found = patch.find_delta(old_content, *item.new_content);
      if (found.empty()) continue;
      delta::DeltaHeader header;
      if (!delta::read_delta_header(found, header) || header.old_content != old_content ||
          header.new_content != *item.new_content) {
        error = "the delta of " + shown_item_path(item) + " is damaged";
        return false;
      }
    }
  }
  return true;
}

std::vector<ItemLook> look_at_install(const patch::GuardRecord& record, platform::WriteFolder& folder) {
  std::vector<ItemLook> looks;
  looks.reserve(record.items.size());
  // Each game pack is opened once; nothing: it is there but cannot be opened.
  struct GamePack {
    PakArchive archive;
    bool unreadable = false;  // there, but it cannot be opened
  };
  std::map<std::string, std::unique_ptr<GamePack>> packs;
  for (const patch::GuardItem& item : record.items) {
    if (!item.in_pack()) {
      looks.push_back(look_at_file(item, folder, item.path));
      continue;
    }
    auto& pack = packs[folded_name(item.pack)];
    if (!pack) {
      pack = std::make_unique<GamePack>();
      pack->unreadable = pack->archive.open_in(folder, item.pack, SLOT_COUNT, 0) != 1;
    }
    if (pack->unreadable) {
      ItemLook look;
      look.unreadable = true;
      looks.push_back(look);
    } else if (pack->archive.is_open == 1) {
      looks.push_back(look_at_entry(item, pack->archive));
    } else {
      // Without the pack, a merge writes its entries as loose files below its name.
      looks.push_back(look_at_file(item, folder, platform::join_relative(item.pack, item.path)));
    }
  }
  return looks;
}

std::string shown_item_path(const patch::GuardItem& item) {
  return item.in_pack() ? item.pack + ".pak\\" + item.path : item.path;
}

std::string wrong_release_text(const patch::GuardRecord& record, const std::vector<ItemLook>& looks) {
  // A package made without --from-name has no label: the release is then not named.
  std::string text = record.from_label.empty() ? std::string("this patch is for the release it was made from")
                                               : "this patch is for release " + record.from_label;
  text += "; these files are not of it: ";
  std::size_t named = 0, others = 0;
  for (std::size_t i = 0; i < looks.size() && i < record.items.size(); ++i) {
    if (looks[i].state != ItemState::other) continue;
    if (++others > WRONG_RELEASE_NAMED) continue;
    if (named++ > 0) text += ", ";
    text += shown_item_path(record.items[i]);
    if (looks[i].unreadable) text += " (cannot be read)";
  }
  if (others > named) text += " (and " + std::to_string(others - named) + " more)";
  return text;
}

bool wholly_new(const std::vector<ItemLook>& looks) {
  return std::all_of(looks.begin(), looks.end(),
                     [](const ItemLook& look) { return look.state == ItemState::new_release; });
}

bool any_other(const std::vector<ItemLook>& looks) {
  return std::any_of(looks.begin(), looks.end(), [](const ItemLook& look) { return look.state == ItemState::other; });
}
