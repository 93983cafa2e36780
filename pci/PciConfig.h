// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCI configuration access on bus 0, through the ECAM window or through a
// configuration-space mirror, and the power-state operations.
#pragma once

#include "PlatformValues.h"

// A function's configuration space, as the memory address where it begins:
// in the ECAM window (EcamBase, then bus 27:20, device 19:15, function 14:12),
// or a configuration-space mirror. The platform places both, so both are
// plain addresses; register r of the function lies at the address plus r.
typedef UINT64 ConfigAddress;

// Configuration registers by their PCI names.
constexpr UINT16 PCI_VENDOR_ID = 0x00;
constexpr UINT16 PCI_DEVICE_ID = 0x02;
constexpr UINT16 PCI_COMMAND = 0x04;
constexpr UINT16 PCI_BAR0_LOW = 0x10;
constexpr UINT16 PCI_BAR0_HIGH = 0x14;
// The I2C controllers keep PMCSR at this fixed offset; the capability list is
// not walked to find it.
constexpr UINT16 PCI_PMCSR = 0x84;

// What a read of the Vendor ID gives where no function answers.
constexpr UINT16 PCI_VENDOR_ID_NONE = 0xFFFF;
// BAR bit 0: the BAR holds an I/O port number, not a memory address.
constexpr UINT32 PCI_BAR_IO_SPACE = 1u << 0;
// A memory BAR's bits 2:1, its type: only a 64-bit BAR (type 2) takes the next
// BAR as its upper half. Beside a 32-bit one (type 0; 1 and 3 are reserved),
// the next BAR is a BAR of its own.
constexpr UINT32 PCI_BAR_MEMORY_TYPE_MASK = 3u << 1;
constexpr UINT32 PCI_BAR_MEMORY_TYPE_64 = 2u << 1;
constexpr UINT16 PCI_COMMAND_MEMORY_SPACE = 1u << 1;
constexpr UINT32 PMCSR_POWER_STATE_MASK = 0x3;
constexpr UINT32 PMCSR_D3HOT = 0x3;

// Bus 0's function Device.Function in the ECAM window.
ConfigAddress EcamAddress(UINT8 Device, UINT8 Function);

UINT8 ConfigRead8(ConfigAddress Address, UINT16 Register);
UINT16 ConfigRead16(ConfigAddress Address, UINT16 Register);
UINT32 ConfigRead32(ConfigAddress Address, UINT16 Register);

// Writes and read-modify-writes go to ECAM addresses only: the driver writes
// no mirror.
VOID ConfigWrite8(ConfigAddress Address, UINT16 Register, UINT8 Value);
VOID ConfigWrite16(ConfigAddress Address, UINT16 Register, UINT16 Value);
VOID ConfigWrite32(ConfigAddress Address, UINT16 Register, UINT32 Value);
VOID ConfigAnd16(ConfigAddress Address, UINT16 Register, UINT16 Mask);
VOID ConfigOr16(ConfigAddress Address, UINT16 Register, UINT16 Bits);
VOID ConfigAnd32(ConfigAddress Address, UINT16 Register, UINT32 Mask);
VOID ConfigOr32(ConfigAddress Address, UINT16 Register, UINT32 Bits);

// Change only bits 1:0 of PMCSR; neither waits nor reads the register back.
VOID EnterD3Hot(ConfigAddress Address);
VOID EnterD0(ConfigAddress Address);
