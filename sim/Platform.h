// SPDX-License-Identifier: BSD-2-Clause-Patent
// The simulated platform: everything the driver meets besides ordinary memory.
// Both ways of running the driver (host build and emulated image) deliver each
// device access here, with its true width, and read the results back from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Clock.h"
#include "sim/Firmware.h"
#include "sim/MmioDevice.h"
#include "sim/Pci.h"
#include "sim/PlatformValues.h"
#include "sim/Trace.h"

namespace sim {

// Where the simulated firmware loads the driver's image: in RAM, below the
// MMIO space (the image runner maps its memory around it).
constexpr std::uint64_t kImageLoadBase = 0x78100000;

// Boot-time memory is mapped one to one with 4-level paging: from bit 47 up an
// address is canonical only as a sign extension.
constexpr unsigned kCanonicalAddressBits = 47;
// CPUID leaf 0x80000000: EAX the highest extended leaf the processor answers.
constexpr std::uint32_t kCpuidMaxExtendedLeaf = 0x80000000;
// CPUID leaf 0x80000008: EAX bits 7:0 the physical-address width, 15:8 the
// linear-address width.
constexpr std::uint32_t kCpuidAddressSizes = 0x80000008;

// What each kind of access costs in simulated time. Device reads are
// non-posted and slow; writes are posted.
struct Timing {
  Picoseconds deviceRead = 250 * kNanosecond;
  Picoseconds deviceWrite = 50 * kNanosecond;
  Picoseconds portRead = 1 * kMicrosecond;
  Picoseconds tsc = 10 * kNanosecond;
  Picoseconds pause = 40 * kNanosecond;
  Picoseconds flags = 5 * kNanosecond;
  Picoseconds interruptFlag = 5 * kNanosecond;
  Picoseconds service = 1 * kMicrosecond;
  Picoseconds cpuid = 100 * kNanosecond;
  // What the debug flavour adds to the release costs nothing: its report
  // port's 8-bit accesses, and its read of IC_TX_ABRT_SOURCE, a register that
  // only its report reads. Its runs keep the release's timing to the
  // picosecond, so every poll that ends by time makes the release's reads and
  // a fault set for a moment strikes the same access. On hardware the report
  // does cost time: a UART at 115,200 baud some 87 us a character.
  Picoseconds report = 0;
};

// A device on I/O ports: a port that it does not answer reads all ones.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint32_t In32() { return 0xFFFFFFFF; }
  virtual std::uint8_t In8(std::uint16_t /*port*/) { return 0xFF; }
  virtual void Out8(std::uint16_t /*port*/, std::uint8_t /*value*/) {}
};

// Thrown (host build) or turned into an emulator stop (image) when a run must
// end early: time budget spent, a forbidden boot service called.
struct RunAborted {
  std::string reason;
};

// The physical address space, as the processor reaches it during boot
// services (one to one, with 4-level paging):
// - an address that is not canonical (bits 63:47 not all equal) raises #GP;
// - a canonical one at or above 2^physicalAddressBits lies past the
//   processor's physical-address width, where the one-to-one map ends: #PF;
// - below the width, RAM fills [0, lowRamTop) and [4 GiB, highRamTop); the
//   rest is the MMIO space, where ECAM, the mirror area and the BAR0 windows
//   of functions that decode memory answer, and where reads that nothing
//   answers return all ones and writes are lost. RAM comes first: a BAR0 laid
//   over RAM is not reached.
// Each of the three ends a run as a failure: an access that faults, and a
// device store that lands in RAM (someone else's memory: the driver's own
// memory, the firmware's structures, its image and its stack, is reached as
// memory, never through the seam). A device read of RAM returns 0.
class Platform {
 public:
  // A board whose firmware placed ECAM, the PM timer and the mirrors where
  // `values` says (the presets put them there).
  explicit Platform(const PlatformValues &values = {});
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // --- The platform's parts, configured by presets and tests. ---
  const PlatformValues &Values() const { return values_; }
  Timing timing;
  PciBus pci;
  FirmwareSetup firmware;
  std::uint64_t tscHz = 2'000'000'000;  // time-stamp counter rate
  // The input clock of the hub's I2C controllers, which the SCL counts
  // divide: the controller models a board attaches run on it, so it is set
  // before the board is built.
  std::uint64_t i2cClockHz = 100'000'000;
  std::uint64_t tscAtZero = 0x10000000; // counter value at simulated time 0
  bool interruptsEnabled = true;        // the processor's IF
  // What a read of an address that nothing decodes returns (all ones on a
  // real bus; some virtual machines return 0).
  std::uint64_t unclaimedReadValue = ~0ULL;
  Picoseconds budget = 5 * kSecond;     // a run that takes longer is stopped
  // The address space (see above). The default is a client processor's
  // width and a board with 2 GiB of RAM, all below 4 GiB.
  unsigned physicalAddressBits = 39;
  // The highest extended CPUID leaf (leaf 0x80000000), which a hypervisor may
  // cap below kCpuidAddressSizes. A leaf above it does not answer what the
  // leaf means (some processors give the highest basic leaf's data): EAX
  // then reads `unansweredLeafEax`.
  std::uint32_t maxExtendedLeaf = kCpuidAddressSizes;
  std::uint32_t unansweredLeafEax = 0;
  // A width that leaf 0x80000008 reports other than the real one (a
  // hypervisor that answers 0, say), when set.
  std::optional<std::uint8_t> reportedAddressBits;
  std::uint64_t lowRamTop = 0x80000000;
  std::uint64_t highRamTop = 0x100000000;
  // A time-stamp counter that misbehaves: from `tscStopsAt` on it keeps the
  // value it had then; from `tscJumpsBackAt` on it reads `tscJumpsBackBy`
  // ticks lower than it would.
  std::optional<Picoseconds> tscStopsAt;
  // A coarse counter, as a virtualised one may be: when not 0, it moves only
  // once every `tscStep` of time, by as many ticks as passed, so that several
  // readings in a row find it where it was.
  Picoseconds tscStep = 0;
  std::optional<Picoseconds> tscJumpsBackAt;
  std::uint64_t tscJumpsBackBy = 0;
  // The driver's image as this platform's firmware carries it: bytes of its
  // probe table as an integrator patched them into the binary, by offset from
  // the table's start. Every target applies them when it loads the driver.
  // Offsets past the table are a value longer than the table: the image
  // target writes them into the file's bytes that follow it, as a firmware
  // build's patcher does, and refuses those past the file's end as it does;
  // the host build has no file after its table and drops them.
  std::map<std::size_t, std::uint8_t> probeTablePatch;
  // When not empty, one entry's bytes that the integrator wrote into every
  // slot of the table, however many the build gave it, before the patch
  // above: a table with no terminator.
  std::vector<std::uint8_t> probeTableEverySlot;
  // Bytes of a value longer than the table, patched after its last slot,
  // however many slots the build gave it; applied after the patch above, as
  // that patch's bytes past the table are.
  std::vector<std::uint8_t> probeTableTail;
  // Platform values an integrator patched into the image, over the values it
  // was built with: every target applies them when it loads the driver. The
  // board stays where it is (Values()): a patch that does not describe it is
  // a fault of the platform's.
  PlatformValuesPatch platformValuesPatch;
  // Where the target loaded the driver's image, from its first byte to the
  // end of its last section: the target sets it, before the driver runs.
  std::uint64_t loadedImageBase = 0;
  std::uint64_t loadedImageEnd = 0;

  // A fixed window of device memory (e.g. the configuration-space mirrors).
  void MapWindow(std::uint64_t base, std::shared_ptr<MmioDevice> device);
  MmioDevice *WindowAt(std::uint64_t base) const;
  void MapPort(std::uint16_t port, std::shared_ptr<PortDevice> device);
  void UnmapPort(std::uint16_t port);
  PortDevice *PortAt(std::uint16_t port) const;

  // --- The driver's side: one call per access, recorded in the trace. ---
  std::uint64_t Read(std::uint64_t address, unsigned width);
  void Write(std::uint64_t address, unsigned width, std::uint64_t value);
  std::uint32_t ReadPort32(std::uint16_t port);
  std::uint8_t ReadPort8(std::uint16_t port);
  void WritePort8(std::uint16_t port, std::uint8_t value);
  std::uint64_t ReadTsc();
  std::uint32_t Cpuid(std::uint32_t leaf);  // EAX of a leaf the platform models
  void Pause();
  std::uint64_t ReadFlags();
  void Cli();
  void Sti();
  void RecordService(std::uint16_t slotOffset, std::uint64_t status);

  // --- Observation. ---
  Clock &clock() { return clock_; }
  const Clock &clock() const { return clock_; }
  Trace &trace() { return trace_; }
  const Trace &trace() const { return trace_; }
  std::uint64_t TscNow() const;
  bool IsRam(std::uint64_t address) const;
  // Why an access of `width` bytes at `address` faults, or empty when the
  // processor can reach it.
  std::string Fault(std::uint64_t address, unsigned width) const;
  // Accesses that reached no device: addresses the driver should not touch.
  const std::vector<Access> &UnclaimedAccesses() const { return unclaimed_; }

  // --- Ending a run early. ---
  void SetAbortHandler(std::function<void(const std::string &)> handler) {
    abortHandler_ = std::move(handler);
  }
  void Abort(const std::string &reason);
  const std::string &AbortReason() const { return abortReason_; }

 private:
  void Spend(Picoseconds cost);
  void Record(Op op, unsigned width, std::uint64_t address, std::uint64_t value);
  MmioDevice *Decode(std::uint64_t address, std::uint64_t *offset) const;

  PlatformValues values_;
  Clock clock_;
  Trace trace_;
  std::map<std::uint64_t, std::shared_ptr<MmioDevice>> windows_;
  std::map<std::uint16_t, std::shared_ptr<PortDevice>> ports_;
  std::vector<Access> unclaimed_;
  std::function<void(const std::string &)> abortHandler_;
  std::string abortReason_;
};

}  // namespace sim
