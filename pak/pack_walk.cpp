/*
 * Walks a pack's directory tree depth first from the root block at offset 0, building each
 * record's full path in one shared string that is cut back after every record. Every piece of
 * damage clears the sound flag and goes to on_problem, and the walk's result says whether any was
 * found. The ancestor chain and a running total of table bytes bound the work: a block that
 * overlaps an enclosing table or nests too deep is skipped. Tables that together exceed the pack
 * size stop the whole walk.
 */
#include "pak/pack_walk.h"

namespace pak {
namespace {

class Walker {
 public:
  Walker(const std::uint8_t* view, std::size_t view_size, const WalkCallbacks& callbacks)
      : view_(view), view_size_(view_size), callbacks_(callbacks) {}

  bool run() {
    auto root = DirectoryView::at(view_, view_size_, 0);
    if (!root) {
      problem(0, WalkDamage::root_table, "root directory table does not fit in the pack");
      return false;
    }
    // Room for the longest allowed path plus one more name, which is as far as path_ grows before
    // the length check cuts it.
    path_.reserve(PAK_MAX_PATH_LENGTH + PAK_NAME_SIZE);
    // The root's stretch runs to the end of the pack.
    walk(*root, view_size_);
    return sound_;
  }

 private:
  void problem(std::uint64_t offset, WalkDamage kind, std::string text) {
    sound_ = false;
    // The problem copies path_ as it stands, so it names the record or directory being handled.
    if (callbacks_.on_problem) callbacks_.on_problem({path_, offset, std::move(text), kind});
  }

  // Walks block, whose stretch ends at stretch_end; path_ holds its full path.
  void walk(const DirectoryView& block, std::uint64_t stretch_end) {
    // Sound directories never share bytes, so their tables together fit in the pack;
    // more means shared blocks, which could make the walk take exponential time.
    table_bytes_ += block.table_end() - block.offset();
    if (table_bytes_ > view_size_) {
      problem(block.offset(), WalkDamage::shared_blocks, "directory tables overlap: blocks are shared");
      // stopped_ ends the record loops of every enclosing walk, not just this one.
      stopped_ = true;
      return;
    }
    if (!ancestors_.push(block)) {
      problem(block.offset(), WalkDamage::loop, "directories nested too deep");
      return;
    }
    if (callbacks_.on_directory) callbacks_.on_directory({path_, block, stretch_end});
    const std::size_t prefix = path_.size();
    // The last record is the end record and is never visited; a count of 3 visits records 0 and 1.
    for (std::uint32_t i = 0; i + 1 < block.count() && !stopped_; ++i) {
      visit(block, i);
      // Cuts the path back to this directory's prefix before the next sibling appends its name.
      path_.resize(prefix);
    }
    ancestors_.pop();
  }

  void visit(const DirectoryView& block, std::uint32_t index) {
    // The record's offset from the start of the pack, used in problems and entries.
    const std::uint64_t record = block.record(index) - view_;
    const auto name = block.name(index);
    if (!name) {
      problem(record, WalkDamage::name_without_nul, "record name has no NUL within its 32 bytes");
      return;
    }
    if (name->empty()) {
      problem(record, WalkDamage::empty_name,
              "record " + std::to_string(index) + " of " + std::to_string(block.count()) +
                  " has an empty name but is not the end record");
      return;
    }
    path_ += *name;
    if (path_.size() > PAK_MAX_PATH_LENGTH) {
      problem(record, WalkDamage::path_too_long,
              "full path longer than " + std::to_string(PAK_MAX_PATH_LENGTH) + " bytes");
      return;
    }
    const bool directory = classify_name(name) == NameKind::directory;
    // A callback that returns false skips the record before its block or bytes are checked.
    if (callbacks_.on_record && !callbacks_.on_record({path_, *name, block.record(index), directory})) return;
    if (directory) {
      const Subdirectory sub = enter_subdirectory(block, index, ancestors_);
      switch (sub.status) {
        case SubdirectoryStatus::empty:
          return;
        case SubdirectoryStatus::damaged:
          problem(record, block_damage(block.record_offset(index)),
                  "directory block at " + std::to_string(block.record_offset(index)) + " does not fit in the pack");
          return;
        case SubdirectoryStatus::cycle:
          problem(record, WalkDamage::loop,
                  "directory block at " + std::to_string(block.record_offset(index)) +
                      " overlaps an enclosing directory's table (a loop)");
          return;
        case SubdirectoryStatus::ok:
          // A subdirectory's stretch ends where the next record's offset points.
          walk(*sub.block, block.record_offset(index + 1));
          return;
      }
      return;
    }
    const auto bytes = block.stretch(index);
    if (!bytes) {
      problem(record, WalkDamage::entry_outside,
              "entry bytes [" + std::to_string(block.record_offset(index)) + ", " +
                  std::to_string(block.record_offset(index + 1)) + ") do not lie in the pack");
      return;
    }
    if (callbacks_.on_entry) callbacks_.on_entry({path_, *bytes, static_cast<std::uint32_t>(record)});
  }

  // Why the block at offset, which DirectoryView::at refused, does not fit.
  WalkDamage block_damage(std::uint32_t offset) const {
    // The 4-byte count lying past the end gives block_outside; otherwise a count of 0 gives
    // block_without_end, and any other count means the table runs past the end.
    if (std::uint64_t(offset) + 4 > view_size_) return WalkDamage::block_outside;
    return load_u32(view_ + offset) == 0 ? WalkDamage::block_without_end : WalkDamage::table_outside;
  }

  const std::uint8_t* view_;
  std::size_t view_size_;
  const WalkCallbacks& callbacks_;
  AncestorChain ancestors_;
  std::string path_;
  std::uint64_t table_bytes_ = 0;
  bool sound_ = true;
  bool stopped_ = false;
};

}  // namespace

bool walk_pack(const std::uint8_t* view, std::size_t view_size, const WalkCallbacks& callbacks) {
  // A fresh Walker per call, so no state carries between walks and the callbacks reference
  // outlives it.
  return Walker(view, view_size, callbacks).run();
}

}  // namespace pak
