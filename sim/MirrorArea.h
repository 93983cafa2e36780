// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hub's configuration-space mirrors of its I2C controllers: a 64 KiB area
// (where the board's firmware placed it: PlatformValues::mirrorAreaBase) in
// which each controller owns an 8 KiB slot whose upper page may show the
// controller's configuration space.
#pragma once

#include <array>
#include <cstdint>

#include "sim/MmioDevice.h"
#include "sim/Pci.h"
#include "sim/PlatformValues.h"

namespace sim {

enum class MirrorView : std::uint8_t {
  Hidden,   // reads all ones, as when nothing answers
  Shows,    // the controller's configuration space, reads and writes
  Garbage,  // a fixed pattern that is no configuration space
};

class MirrorArea : public MmioDevice {
 public:
  explicit MirrorArea(const PciBus &bus) : bus_(bus) {}

  std::array<MirrorView, 8> views{};  // by controller index; all hidden
  std::uint32_t garbage = 0x5EC7F00D;

  std::uint64_t WindowSize() const override { return kMirrorAreaSize; }
  std::uint64_t Read(std::uint64_t offset, unsigned width) override;
  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override;

 private:
  PciFunction *Shown(std::uint64_t offset) const;
  const PciBus &bus_;
};

}  // namespace sim
