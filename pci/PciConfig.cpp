// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "PciConfig.h"

#include "HardwareAccess.h"

// Out of line: its caller then holds the function's address in a register
// and reaches each register at a short offset from it, where the compiler
// would otherwise write the ECAM base and a 32-bit offset into every access.
__attribute__((noinline)) ConfigAddress EcamAddress(UINT8 Device, UINT8 Function) {
  const UINT32 Place = static_cast<UINT32>(Device & 0x1F) << 3 | (Function & 0x7);
  return EcamBase + (static_cast<ConfigAddress>(Place) << 12);
}

UINT8 ConfigRead8(ConfigAddress Address, UINT16 Register) {
  return MmioRead8(Address + Register);
}

UINT16 ConfigRead16(ConfigAddress Address, UINT16 Register) {
  return MmioRead16(Address + Register);
}

UINT32 ConfigRead32(ConfigAddress Address, UINT16 Register) {
  return MmioRead32(Address + Register);
}

VOID ConfigWrite8(ConfigAddress Address, UINT16 Register, UINT8 Value) {
  MmioWrite8(Address + Register, Value);
}

VOID ConfigWrite16(ConfigAddress Address, UINT16 Register, UINT16 Value) {
  MmioWrite16(Address + Register, Value);
}

VOID ConfigWrite32(ConfigAddress Address, UINT16 Register, UINT32 Value) {
  MmioWrite32(Address + Register, Value);
}

VOID ConfigAnd16(ConfigAddress Address, UINT16 Register, UINT16 Mask) {
  ConfigWrite16(Address, Register, ConfigRead16(Address, Register) & Mask);
}

VOID ConfigOr16(ConfigAddress Address, UINT16 Register, UINT16 Bits) {
  ConfigWrite16(Address, Register, ConfigRead16(Address, Register) | Bits);
}

VOID ConfigAnd32(ConfigAddress Address, UINT16 Register, UINT32 Mask) {
  ConfigWrite32(Address, Register, ConfigRead32(Address, Register) & Mask);
}

VOID ConfigOr32(ConfigAddress Address, UINT16 Register, UINT32 Bits) {
  ConfigWrite32(Address, Register, ConfigRead32(Address, Register) | Bits);
}

VOID EnterD3Hot(ConfigAddress Address) { ConfigOr32(Address, PCI_PMCSR, PMCSR_D3HOT); }

VOID EnterD0(ConfigAddress Address) {
  ConfigAnd32(Address, PCI_PMCSR, ~PMCSR_POWER_STATE_MASK);
}
