// SPDX-License-Identifier: BSD-2-Clause-Patent
// PCI functions on bus 0 with configuration registers that behave as registers:
// read-only identification, writable bits kept as written, read-only bits kept
// as they were, and a memory window behind BAR0 that decodes only while the
// function is in D0 with Memory Space Enable set.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "sim/MmioDevice.h"

namespace sim {

constexpr std::uint16_t kPciPmCapability = 0x80;
constexpr std::uint16_t kPciPmcsr = 0x84;
constexpr std::uint32_t kPmcsrNoSoftReset = 0x8;

struct PciFunctionSetup {
  std::uint16_t vendorId = 0;
  std::uint16_t deviceId = 0;
  std::uint16_t command = 0x0006;       // memory space and bus master on
  std::uint32_t bar0Low = 0xFE700004;   // 64-bit memory BAR, as firmware assigned it
  std::uint32_t bar0High = 0;
  std::uint32_t pmcsr = kPmcsrNoSoftReset;  // D0, no soft reset on D3hot -> D0
  std::uint8_t interruptPin = 0;  // 1 to 4 for INTA# to INTD#; 0: the function has no INTx
};

class PciFunction {
 public:
  explicit PciFunction(const PciFunctionSetup &setup);

  // Configuration accesses as the bus delivers them; `offset` is aligned to
  // `width`.
  std::uint64_t ReadConfig(std::uint16_t offset, unsigned width) const;
  void WriteConfig(std::uint16_t offset, unsigned width, std::uint64_t value);

  // Sets configuration bytes regardless of which bits are writable.
  void SetRaw(std::uint16_t offset, unsigned width, std::uint64_t value);
  // Every bit of the configuration space becomes writable and reads back what
  // was written.
  void MakeAllWritable();
  // The register keeps its value whatever is written (e.g. a BAR that the
  // hardware does not implement).
  void MakeReadOnly(std::uint16_t offset, unsigned width);

  std::uint16_t Command() const { return static_cast<std::uint16_t>(ReadConfig(0x04, 2)); }
  std::uint32_t Pmcsr() const { return static_cast<std::uint32_t>(ReadConfig(kPciPmcsr, 4)); }
  unsigned PowerState() const { return Pmcsr() & 3; }
  // The memory window BAR0 names, its low four bits dropped. Bits 2:1 give
  // its type: only a 64-bit BAR (type 2) takes BAR1 as its upper half; beside
  // a 32-bit one BAR1 is a BAR of its own.
  std::uint64_t Bar0() const;
  // Whether BAR0's window answers: a memory BAR (bit 0 clear), memory
  // decoding on in Command and the function in D0.
  bool DecodesMemory() const;

  void AttachWindow(std::shared_ptr<MmioDevice> device) { window_ = std::move(device); }
  MmioDevice *Window() const { return window_.get(); }

 private:
  std::array<std::uint8_t, 4096> bytes_{};
  std::array<std::uint8_t, 4096> writable_{};
  std::shared_ptr<MmioDevice> window_;
};

// Bus 0 of the ECAM window. A function that is not there reads all ones and
// drops writes, as PCI defines for unclaimed configuration cycles.
class PciBus {
 public:
  PciFunction &Add(std::uint8_t device, std::uint8_t function, const PciFunctionSetup &setup);
  void Remove(std::uint8_t device, std::uint8_t function);
  PciFunction *Find(std::uint8_t device, std::uint8_t function) const;
  const std::map<std::uint16_t, std::unique_ptr<PciFunction>> &Functions() const {
    return functions_;
  }

  // An access at `offset` into the ECAM window.
  std::uint64_t EcamRead(std::uint64_t offset, unsigned width) const;
  void EcamWrite(std::uint64_t offset, unsigned width, std::uint64_t value);

 private:
  PciFunction *Decode(std::uint64_t offset) const;
  std::map<std::uint16_t, std::unique_ptr<PciFunction>> functions_;
};

}  // namespace sim
