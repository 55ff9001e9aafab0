#pragma once
// Content hashes: 128-bit XXH3 of a file's (or a pack entry's decoded) bytes, with the
// size beside it. What a patch records of the contents it applies to and makes.

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace delta {

// XXH3-128 in its canonical form (big-endian high half, then low half).
struct ContentHash {
  std::array<std::uint8_t, 16> bytes{};
  auto operator<=>(const ContentHash&) const = default;
  std::string hex() const;  // 32 lowercase hex digits
};

// A content: its size and its hash.
struct ContentId {
  std::uint64_t size = 0;
  ContentHash hash;
  auto operator<=>(const ContentId&) const = default;
};

// Hashes bytes given in pieces; finish() gives what content_id would give for the
// pieces joined.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  ContentId finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
};

ContentId content_id(std::span<const std::uint8_t> bytes);

}  // namespace delta
