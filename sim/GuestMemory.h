// SPDX-License-Identifier: BSD-2-Clause-Patent
// Memory as the driver sees it, for the firmware structures handed to it. The
// host build lays them out in host memory (addresses are host pointers); the
// image runner lays them out in the emulated CPU's memory. The firmware model
// is written once against this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

class GuestMemory {
 public:
  virtual ~GuestMemory() = default;
  // Zero-filled, aligned, never freed during a run.
  virtual std::uint64_t Allocate(std::uint64_t size, std::uint64_t alignment) = 0;
  virtual void Write(std::uint64_t address, const void *data, std::size_t size) = 0;
  virtual void Read(std::uint64_t address, void *data, std::size_t size) const = 0;

  template <class T>
  std::uint64_t Place(const T &value) {
    const std::uint64_t address = Allocate(sizeof(T), alignof(T) < 8 ? 8 : alignof(T));
    Write(address, &value, sizeof(T));
    return address;
  }
  template <class T>
  T Get(std::uint64_t address) const {
    T value;
    Read(address, &value, sizeof(T));
    return value;
  }
  std::vector<std::uint8_t> Bytes(std::uint64_t address, std::size_t size) const {
    std::vector<std::uint8_t> bytes(size);
    Read(address, bytes.data(), size);
    return bytes;
  }
};

}  // namespace sim
