#pragma once
// How a pak command fails: one line on standard error, "pak: " first, and exit code 1.

#include <exception>
#include <iostream>
#include <string>

namespace tools {

inline void fail(const std::string& message) { std::cerr << "pak: " << message << "\n"; }

// Runs a command; an exception (out of memory, a file system error) becomes its one
// line of error and exit code 1.
template <typename Command>
int guarded(const Command& command) {
  try {
    return command();
  } catch (const std::exception& error) {
    fail(error.what());
  } catch (...) {
    fail("unexpected error");
  }
  return 1;
}

}  // namespace tools
