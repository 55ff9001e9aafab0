// The applier's heap is bounded whatever the sizes: measured by counting every
// allocation of this test program while a delta gives a 24 MiB file, more than the
// bound, from a 1 MiB one.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "delta/delta.h"
#include "tests/delta/delta_test_support.h"

namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries its size in front of it, so that delete can count it off.
constexpr std::size_t kFront = alignof(std::max_align_t);

void* counted_new(std::size_t n) {
  auto* block = static_cast<unsigned char*>(std::malloc(n + kFront));
  if (!block) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = n;
  std::size_t now = live_bytes += n;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return block + kFront;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  auto* block = static_cast<unsigned char*>(p) - kFront;
  live_bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
// The LZMA coder allocates with nothrow new: counted too, and freed by the same
// delete (a sanitizer runtime has its own nothrow new otherwise).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

namespace {

// Counts the bytes it is given without keeping them.
struct HashingOutput : delta::DeltaOutput {
  delta::ContentHasher hasher;
  bool write(std::span<const std::uint8_t> piece) override {
    hasher.update(piece);
    return true;
  }
};

TEST(DeltaApplyHeap, stays_under_16_mib_for_a_24_mib_result) {
  delta_test::Random random(11);
  delta_test::Bytes old_bytes = random.bytes(1 << 20);
  delta_test::Bytes new_bytes;
  for (int i = 0; i < 18; ++i) new_bytes.insert(new_bytes.end(), old_bytes.begin(), old_bytes.end());
  for (int i = 0; i < 1000; ++i) new_bytes[random.below(static_cast<std::uint32_t>(new_bytes.size()))] = 0;
  // New bytes of their own, more than a stream dictionary holds.
  delta_test::Bytes extra = random.bytes(6 << 20);
  new_bytes.insert(new_bytes.begin() + (3 << 20), extra.begin(), extra.end());
  delta_test::Bytes d = delta::make_delta(old_bytes, new_bytes);

  HashingOutput out;
  const std::size_t before = live_bytes.load();
  peak_bytes = before;
  ASSERT_EQ(delta::apply_delta(old_bytes, d, out), delta::DeltaStatus::ok);
  EXPECT_EQ(out.hasher.finish(), delta::content_id(new_bytes));
  EXPECT_LT(peak_bytes.load() - before, std::size_t{16} << 20);
}

}  // namespace
