// SPDX-License-Identifier: BSD-2-Clause-Patent
// A device that answers memory-mapped accesses inside a window of the physical
// address space. Offsets are relative to the window's base.
#pragma once

#include <cstdint>

namespace sim {

class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual std::uint64_t WindowSize() const = 0;
  virtual std::uint64_t Read(std::uint64_t offset, unsigned width) = 0;
  virtual void Write(std::uint64_t offset, unsigned width, std::uint64_t value) = 0;
};

}  // namespace sim
