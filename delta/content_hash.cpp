/*
 * Backs ContentHasher and content_id with XXH3-128, keeping the xxhash state inside a private
 * State so the header needs no xxhash include. Streaming and one-shot hashing both pass through
 * canonical, so pieces hashed in turn and the same bytes as one span give equal ContentIds.
 */
#include "delta/content_hash.h"

#define XXH_INLINE_ALL
#include "xxhash.h"

namespace delta {

std::string ContentHash::hex() const {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  // Each byte becomes two digits, high nibble first, so 16 bytes give 32 characters.
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

struct ContentHasher::State {
  XXH3_state_t xxh;
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) { XXH3_128bits_reset(&state_->xxh); }
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(std::span<const std::uint8_t> bytes) {
  XXH3_128bits_update(&state_->xxh, bytes.data(), bytes.size());
  size_ += bytes.size();
}

static ContentHash canonical(XXH128_hash_t hash) {
  XXH128_canonical_t canon;
  XXH128_canonicalFromHash(&canon, hash);
  ContentHash out;
  for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = canon.digest[i];
  return out;
}

ContentId ContentHasher::finish() const { return {size_, canonical(XXH3_128bits_digest(&state_->xxh))}; }

ContentId content_id(std::span<const std::uint8_t> bytes) {
  return {bytes.size(), canonical(XXH3_128bits(bytes.data(), bytes.size()))};
}

}  // namespace delta
