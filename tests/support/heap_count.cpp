// Replaces operator new and delete with counting versions for the programs that
// measure their heap (heap_count.h).

#include "tests/support/heap_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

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

namespace test_support {

std::size_t live_heap_bytes() { return live_bytes.load(); }
std::size_t peak_heap_bytes() { return peak_bytes.load(); }
std::size_t start_heap_peak() {
  const std::size_t now = live_bytes.load();
  peak_bytes = now;
  return now;
}

}  // namespace test_support
