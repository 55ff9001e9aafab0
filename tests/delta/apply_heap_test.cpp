// The applier's heap is bounded whatever the sizes: measured by counting every
// allocation of this test program while a delta gives a 24 MiB file, more than the
// bound, from a 1 MiB one.

#include <gtest/gtest.h>

#include "delta/delta.h"
#include "tests/delta/delta_test_support.h"
#include "tests/support/heap_count.h"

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
  const std::size_t before = test_support::start_heap_peak();
  ASSERT_EQ(delta::apply_delta(old_bytes, d, out), delta::DeltaStatus::ok);
  EXPECT_EQ(out.hasher.finish(), delta::content_id(new_bytes));
  EXPECT_LT(test_support::peak_heap_bytes() - before, std::size_t{16} << 20);
}

}  // namespace
