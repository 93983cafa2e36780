// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's part of a server log. After QEMU's BAR sizing and the device
// reset, the guest's agents reach the served functions one after the other.
// Where the firmware's dispatcher runs the driver, during DXE: the settings
// publisher of the board's firmware (which writes back the BARs and Command
// of functions other than controller 1, so that QEMU's proxy maps their
// windows), the driver, and a bus enumerator. The driver prepares controller 1
// before it touches anything else, so its part begins with the guest's first
// access to controller 1's configuration space; it ends where an enumerator
// begins, with a 32-bit read of an ID dword (which the driver never makes), or
// with the log. Where the launcher runs the driver, after the firmware's bus
// enumeration: the firmware, the launcher, the driver; the driver's part lies
// between the launcher's marks (board/LauncherMarks.h).
#pragma once

#include <cstddef>
#include <istream>
#include <vector>

#include "board/BoardCase.h"
#include "sim/Trace.h"

namespace board {

struct DriverSpan {
  std::vector<sim::Access> accesses;
  // The guest's configuration writes before the driver's first access, in
  // order: with the case's function as it came out of the reset, what they
  // leave is what the driver found.
  std::vector<sim::Access> writesBefore;
  std::size_t before = 0;     // the guest's accesses before the driver's first
  std::size_t firstLine = 0;  // of the driver's first access (1-based; 0: none)
  std::size_t endLine = 0;    // of what ended it: the enumerator's first read or the
                              // launcher's end mark (0: the log ran out first)
  bool marked = false;        // between the launcher's marks
};

// `values`: where the board has ECAM, at whose addresses the log gives
// configuration accesses.
DriverSpan ReadDriverSpan(std::istream &log, FunctionPlace prepared, const sim::PlatformValues &values);

// Applies `writes` (configuration writes at their ECAM addresses) to the
// functions of `platform` they reach, as the server's functions took them.
void Replay(const std::vector<sim::Access> &writes, sim::Platform &platform);

}  // namespace board
