// SPDX-License-Identifier: BSD-2-Clause-Patent
// A descriptor this process must close. Those that ride on a proxy message
// are installed in the server as the message is read, before anything of it
// is checked; held as these, each is closed on every path that refuses or
// uses up the message, and stays open only where Release() hands it on.
#pragma once

#include <unistd.h>

#include <utility>

namespace board {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd &operator=(OwnedFd &&other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  OwnedFd(const OwnedFd &) = delete;
  OwnedFd &operator=(const OwnedFd &) = delete;
  ~OwnedFd() { Close(); }

  int Get() const { return fd_; }
  // The descriptor, now the caller's to close.
  int Release() { return std::exchange(fd_, -1); }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_;
};

}  // namespace board
