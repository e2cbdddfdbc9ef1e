#pragma once

// POSIX only: included by the POSIX half of the transport and its tests.

#include <unistd.h>

#include <cerrno>

namespace wendrel {

// Owns one file descriptor; -1 means "nothing to close".
class ScopedFd {
 public:
  ScopedFd() noexcept = default;
  explicit ScopedFd(int fd) noexcept : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Keeps errno intact, so a failure can be reported after the cleanup that
  // follows it.
  void reset(int fd = -1) noexcept {
    const int old = fd_;
    fd_ = fd;
    if (old >= 0) {
      const int error = errno;
      ::close(old);
      errno = error;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace wendrel
