#pragma once
// Counting of every heap allocation of a test program: a program that links
// tests/support/heap_count.cpp has operator new and delete replaced, so that a test can
// measure the peak of live heap bytes while the code under test runs.

#include <cstddef>

namespace test_support {

// Bytes allocated and not yet freed.
std::size_t live_heap_bytes();
// The most live bytes seen since the last start_heap_peak.
std::size_t peak_heap_bytes();
// Starts a new peak at the live bytes of now, and gives them.
std::size_t start_heap_peak();

}  // namespace test_support
