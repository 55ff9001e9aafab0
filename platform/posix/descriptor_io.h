#pragma once
// Writing to POSIX descriptors, shared by the file and write-folder backends.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/write_faults.h"

namespace platform::posix {

// Writes all size bytes, resuming after interruptions; false on failure (errno set),
// also when the test hook of write_faults.h says the disk is full.
inline bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    if (!take_write_budget(size)) {
      errno = ENOSPC;
      return false;
    }
    const ssize_t written = ::write(fd, at, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += written;
    size -= std::size_t(written);
  }
  return true;
}

// The flushes of the backends, each a fault point of write_faults.h (flush, or
// directory_flush for a directory). A failure that the test hook asks for is made by
// the system call itself, on no descriptor: a flush left out takes its failure with it,
// which the tests of failing flushes see. Each returns false when the flush failed.
inline bool flush_file(int fd) { return ::fsync(take_fault_point(FaultPoint::flush) ? fd : -1) == 0; }
inline bool flush_directory(int fd) { return ::fsync(take_fault_point(FaultPoint::directory_flush) ? fd : -1) == 0; }
#ifdef __linux__
// Every file's data and the metadata that holds it, of the file system that holds fd.
inline bool flush_file_system(int fd) { return ::syncfs(take_fault_point(FaultPoint::flush) ? fd : -1) == 0; }
#endif

// The mode of a new file: read and write for all, less the process's umask.
inline mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace platform::posix
