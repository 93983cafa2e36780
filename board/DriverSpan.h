// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's part of a server log. After QEMU's BAR sizing and the device
// reset, three of the guest's agents may reach the served functions, one
// after the other: the settings publisher of the board's firmware (which
// writes back the BARs and Command of functions other than controller 1, so
// that QEMU's proxy maps their windows), the driver, and a bus enumerator. The
// driver prepares controller 1 before it touches anything else, so its part
// begins with the guest's first access to controller 1's configuration
// space; it ends where an enumerator begins, with a 32-bit read of an ID
// dword (which the driver never makes), or with the log.
#pragma once

#include <cstddef>
#include <istream>
#include <vector>

#include "board/BoardCase.h"
#include "sim/Trace.h"

namespace board {

struct DriverSpan {
  std::vector<sim::Access> accesses;
  std::size_t before = 0;     // the guest's accesses before the driver's first
  std::size_t firstLine = 0;  // of the driver's first access (1-based; 0: none)
  std::size_t endLine = 0;    // of the enumerator's first read (0: the log ran out first)
};

// `values`: where the board has ECAM, at whose addresses the log gives
// configuration accesses.
DriverSpan ReadDriverSpan(std::istream &log, FunctionPlace prepared, const sim::PlatformValues &values);

}  // namespace board
