// SPDX-License-Identifier: BSD-2-Clause-Patent
// Whether the guest put a function's configuration space back as it found
// it. On the board two of the guest's agents reach the function one after the
// other: the driver, dispatched during DXE, and then a bus enumerator (OVMF's
// PCI bus driver at the start of BDS, or Linux), which assigns resources for
// good. An enumerator begins with a 32-bit read of the ID dword at offset 0,
// which the driver never makes (it reads the Vendor ID alone, 16 bits), so
// that read ends what is judged: the configuration must be as found then, or
// at the end when no enumerator came.
//
// Where the firmware enumerates before the driver runs, the launcher marks
// the driver's start and end (board/LauncherMarks.h): the configuration is
// found at the start mark, as the firmware left it, and judged at the end
// mark.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/Pci.h"
#include "sim/Trace.h"

namespace board {

// The read with which PCI bus enumerators begin (`access` at the function's
// ECAM address): Vendor ID and Device ID at once.
bool BeginsEnumeration(const sim::Access &access);

class ConfigurationWatch {
 public:
  // Forgets what was found: the function was reset.
  void Reset() { *this = ConfigurationWatch(); }
  // Around each of the guest's configuration accesses (`access` with the
  // function's ECAM address): the first finds the configuration, or the
  // launcher's start mark finds it anew.
  void Before(const sim::PciFunction &function, const sim::Access &access);
  void After(const sim::PciFunction &function, const sim::Access &access);

  // Changed before the enumeration (or the end), and as found when it began.
  bool Changed() const { return !firstChange_.empty(); }
  bool PutBack(const sim::PciFunction &function) const;
  // One line: never changed; put back (first and last write, and the
  // enumerator's read or the launcher's mark that ended the watch); or not,
  // with the dwords that differ from what was found.
  std::string Verdict(const sim::PciFunction &function) const;

 private:
  using Dwords = std::array<std::uint32_t, 1024>;
  static Dwords Snapshot(const sim::PciFunction &function);
  const Dwords &Judged(const sim::PciFunction &function, Dwords &scratch) const;

  std::optional<Dwords> found_;
  std::optional<Dwords> atEnd_;  // at the enumerator's first read, or the launcher's end mark
  bool marked_ = false;          // the launcher marked the driver's start
  std::string firstChange_, lastWrite_;
  std::string until_;  // what ended the watch, as the verdict says it
};

}  // namespace board
