#pragma once
// Full paths of the levels below a Win32 write folder.

#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace platform::win32 {

// directory with one more level appended; a final 0x5C that is the trail byte of a
// double-byte character is no separator.
inline std::string full_path(const std::string& directory, std::string_view level) {
  std::string full = directory;
  if (!full.empty() && find_last_separator(full, true) != full.size() - 1) full += '\\';
  full += level;
  return full;
}

}  // namespace platform::win32
