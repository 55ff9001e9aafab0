/*
 * Converts a GuardRecord to bytes and back, and names the pack entries that hold deltas. Writer
 * appends little-endian numbers of a given width, texts prefixed by a 2-byte length, and content
 * ids (an 8-byte size, then 16 hash bytes). Reader takes the same shapes from a span and returns
 * false rather than read past its end. A record is the magic, a version byte, two labels, a 4-byte
 * item count, then each item's flags, pack, path, a 1-byte count of old ids, those ids and an
 * optional new id.
 */
#include "patch/guard_record.h"

#include <cstring>

namespace patch {

namespace {

// read_guard_record rejects bytes that do not start with these four bytes followed by this version
// byte.
constexpr std::uint8_t kMagic[4] = {'P', 'U', 'G', 'R'};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMaxName = 259;

// Bits of an item's flags byte; kKnownFlags is their union (1+2+4+8+16 = 31), so a record with any
// other bit set is refused.
enum : std::uint8_t {
  kInPack = 1,
  kNewPresent = 2,
  kOldMayBeAbsent = 4,
  kCheckOnly = 8,
  kNewEncoded = 16,
  kKnownFlags = 31,
};

class Writer {
 public:
  std::vector<std::uint8_t> bytes;
  // Least significant byte first: 0x0102 at width 2 is written as 02 01.
  void number(std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void text(const std::string& s) {
    number(s.size(), 2);
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  void content(const delta::ContentId& id) {
    number(id.size, 8);
    bytes.insert(bytes.end(), id.hash.bytes.begin(), id.hash.bytes.end());
  }
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool number(std::uint64_t& value, int width) {
    // Subtracting at_ from the size cannot wrap, since at_ never passes the span's end.
    if (bytes_.size() - at_ < static_cast<std::size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += width;
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t size;
    if (!number(size, 2) || bytes_.size() - at_ < size) return false;
    s.assign(reinterpret_cast<const char*>(bytes_.data() + at_), size);
    at_ += size;
    return true;
  }
  bool content(delta::ContentId& id) {
    if (!number(id.size, 8) || bytes_.size() - at_ < 16) return false;
    std::memcpy(id.hash.bytes.data(), bytes_.data() + at_, 16);
    at_ += 16;
    return true;
  }
  // Checked once every item is read, so that bytes left after the last item reject the record.
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> write_guard_record(const GuardRecord& record) {
  Writer w;
  w.bytes.assign(kMagic, kMagic + 4);
  w.number(kVersion, 1);
  w.text(record.from_label);
  w.text(record.to_label);
  w.number(record.items.size(), 4);
  for (const GuardItem& item : record.items) {
    std::uint8_t flags = 0;
    if (item.in_pack()) flags |= kInPack;
    if (item.new_content) flags |= kNewPresent;
    if (item.old_may_be_absent) flags |= kOldMayBeAbsent;
    if (item.check_only) flags |= kCheckOnly;
    if (item.new_encoded) flags |= kNewEncoded;
    w.number(flags, 1);
    w.text(item.pack);
    w.text(item.path);
    w.number(item.old_contents.size(), 1);
    for (const delta::ContentId& id : item.old_contents) w.content(id);
    if (item.new_content) w.content(*item.new_content);
  }
  return std::move(w.bytes);
}

bool read_guard_record(std::span<const std::uint8_t> bytes, GuardRecord& record, std::string& error) {
  // Reset first; on failure the record keeps the items parsed before the bad one.
  record = {};
  // Five bytes are the least that holds the magic and the version byte.
  if (bytes.size() < 5 || std::memcmp(bytes.data(), kMagic, 4) != 0) {
    error = "not a guard record";
    return false;
  }
  if (bytes[4] != kVersion) {
    error = "guard record of an unknown version";
    return false;
  }
  Reader r(bytes.subspan(5));
  std::uint64_t count;
  if (!r.text(record.from_label) || !r.text(record.to_label) || !r.number(count, 4)) {
    error = "guard record truncated";
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    GuardItem item;
    std::uint64_t flags, olds;
    if (!r.number(flags, 1) || !r.text(item.pack) || !r.text(item.path) || !r.number(olds, 1)) {
      error = "guard record truncated";
      return false;
    }
    if (flags & ~std::uint64_t{kKnownFlags}) {
      error = "guard record item with unknown flags";
      return false;
    }
    // The in-pack bit must agree with whether a pack name is present; the path must be non-empty
    // and neither name may exceed 259 bytes.
    if (((flags & kInPack) != 0) != !item.pack.empty() || item.path.empty() || item.path.size() > kMaxName ||
        item.pack.size() > kMaxName) {
      error = "guard record item with a bad name";
      return false;
    }
    // kInPack and kNewPresent are not copied here: the pack name carries the first, and the second
    // only decides whether a new id follows.
    item.old_may_be_absent = flags & kOldMayBeAbsent;
    item.check_only = flags & kCheckOnly;
    item.new_encoded = flags & kNewEncoded;
    for (std::uint64_t k = 0; k < olds; ++k) {
      delta::ContentId id;
      if (!r.content(id)) {
        error = "guard record truncated";
        return false;
      }
      item.old_contents.push_back(id);
    }
    if (flags & kNewPresent) {
      item.new_content.emplace();
      if (!r.content(*item.new_content)) {
        error = "guard record truncated";
        return false;
      }
    }
    // An item may list no old content only when it is flagged as possibly absent in the old
    // release.
    if (item.old_contents.empty() && !item.old_may_be_absent) {
      error = "guard record item with no old content";
      return false;
    }
    record.items.push_back(std::move(item));
  }
  if (!r.done()) {
    error = "guard record with trailing bytes";
    return false;
  }
  return true;
}

// The result has the form delta\A\B\C\D, where A and B are the halves of the old hash's hex and C
// and D those of the new one.
std::string delta_entry_name(const delta::ContentId& old_content, const delta::ContentId& new_content) {
  // A pack record name holds at most 31 bytes, so each 32-digit hash is split into two
  // directory levels of 16 digits.
  const std::string old_hex = old_content.hash.hex(), new_hex = new_content.hash.hex();
  return "delta\\" + old_hex.substr(0, 16) + "\\" + old_hex.substr(16) + "\\" + new_hex.substr(0, 16) + "\\" +
         new_hex.substr(16);
}

}  // namespace patch
