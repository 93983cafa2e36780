// SPDX-License-Identifier: BSD-2-Clause-Patent
// The registers the hub's I2C functions keep beside the DesignWare block, at
// 0x200 to 0x2FF of the register window: the block's clock divider, its
// latency-tolerance values, the address its DMA remaps to, and what the
// function is. They are the function's, not the block's: putting the block
// into reset (RESETS at 0x204, which the controller model keeps because it
// drives the reset) leaves them as they are.
#pragma once

#include <cstdint>
#include <map>

namespace sim {

namespace dw {
constexpr std::uint32_t CLOCK_PARAMS = 0x200;
constexpr std::uint32_t ACTIVELTR_VALUE = 0x210;
constexpr std::uint32_t IDLELTR_VALUE = 0x214;
constexpr std::uint32_t REMAP_ADDR_LO = 0x240;
constexpr std::uint32_t REMAP_ADDR_HI = 0x244;
constexpr std::uint32_t CAPABILITIES = 0x2FC;

// CAPABILITIES: bits 7:4 the kind of serial block (0: I2C); bit 8 set when
// the function has no DMA engine of its own, which the model has not, so that
// software creates no DMA device behind the window.
constexpr std::uint32_t CAPABILITIES_TYPE_SHIFT = 4;
constexpr std::uint32_t CAPABILITIES_NO_DMA = 1u << 8;
}  // namespace dw

class ControllerPrivateRegisters {
 public:
  static constexpr std::uint32_t kFirst = 0x200;
  static constexpr std::uint32_t kEnd = 0x300;

  static bool Holds(std::uint32_t reg) { return reg >= kFirst && reg < kEnd; }

  // `reg` is a dword's offset in the window; reserved registers read 0 and
  // drop writes.
  std::uint32_t Read(std::uint32_t reg) const;
  void Write(std::uint32_t reg, std::uint32_t value);

 private:
  std::map<std::uint32_t, std::uint32_t> stored_;
};

}  // namespace sim
