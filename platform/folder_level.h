#pragma once
// A directory that writes below a write folder are made in (write_primitives.h).

#include <cstdint>
#include <string>
#include <utility>

namespace platform::primitives {

// A directory at or below a write folder, reached without passing a link. POSIX: an
// open descriptor; Windows: its full path, each level of which was checked.
class Level {
 public:
  Level() = default;
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  Level(Level&& other) noexcept { *this = std::move(other); }
  Level& operator=(Level&& other) noexcept {
    if (this != &other) {
      close();
      handle = std::exchange(other.handle, -1);
      path = std::move(other.path);
      open = std::exchange(other.open, false);
    }
    return *this;
  }
  ~Level() { close(); }
  bool is_open() const { return open; }
  void close();

  std::intptr_t handle = -1;  // POSIX: the descriptor
  std::string path;           // Windows: the full path
  bool open = false;
};

}  // namespace platform::primitives
