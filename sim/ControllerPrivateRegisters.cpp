// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/ControllerPrivateRegisters.h"

namespace sim {

using namespace dw;

namespace {
// The registers software may write, each kept whole as written.
bool Writable(std::uint32_t reg) {
  // Only these five registers keep what software writes; CAPABILITIES and every reserved register
  // in the range are left out, so writes to them never reach stored_.
  switch (reg) {
    case CLOCK_PARAMS:
    case ACTIVELTR_VALUE:
    case IDLELTR_VALUE:
    case REMAP_ADDR_LO:
    case REMAP_ADDR_HI:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::uint32_t ControllerPrivateRegisters::Read(std::uint32_t reg) const {
  // CAPABILITIES is built fresh on each read and never stored: type 0 (I2C) shifted into bits 7:4
  // with the no-DMA bit, which gives 0x100.
  if (reg == CAPABILITIES) return 0u << CAPABILITIES_TYPE_SHIFT | CAPABILITIES_NO_DMA;
  const auto stored = stored_.find(reg);
  // A register never written, or not writable, has no map entry and reads 0.
  return stored == stored_.end() ? 0 : stored->second;
}

void ControllerPrivateRegisters::Write(std::uint32_t reg, std::uint32_t value) {
  if (Writable(reg)) stored_[reg] = value;
}

}  // namespace sim
