#pragma once
// Shared by the delta tests: an output that collects the pieces, and a seeded
// generator whose numbers are the same on every platform.

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "delta/delta.h"

namespace delta_test {

using Bytes = std::vector<std::uint8_t>;

struct CollectingOutput : delta::DeltaOutput {
  Bytes bytes;
  std::size_t pieces = 0;
  std::size_t largest_piece = 0;
  std::size_t refuse_after = SIZE_MAX;  // pieces accepted before write() says false
  bool write(std::span<const std::uint8_t> piece) override {
    if (pieces == refuse_after) return false;
    ++pieces;
    largest_piece = std::max(largest_piece, piece.size());
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    return true;
  }
};

// mt19937's raw numbers are fixed by the standard (its distributions are not).
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine_() % n); }
  Bytes bytes(std::size_t n) {
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(engine_());
    return out;
  }

 private:
  std::mt19937 engine_;
};

}  // namespace delta_test
