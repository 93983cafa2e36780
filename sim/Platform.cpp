// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/Platform.h"

#include <cstdio>

#include "sim/I2cController.h"

namespace sim {

namespace {
// Keeps the low width bytes; a width of 8 or more keeps all 64 bits, since shifting 1 by 64 would
// be undefined. Width 2 turns ~0 into 0xFFFF.
std::uint64_t Truncate(std::uint64_t value, unsigned width) {
  return width >= 8 ? value : value & ((1ULL << (8 * width)) - 1);
}

// ECAM is reached through the platform's memory map like any other window.
class EcamWindow : public MmioDevice {
 public:
  EcamWindow(PciBus &bus, std::uint64_t size) : bus_(bus), size_(size) {}
  std::uint64_t WindowSize() const override { return size_; }
  std::uint64_t Read(std::uint64_t offset, unsigned width) override {
    return bus_.EcamRead(offset, width);
  }
  void Write(std::uint64_t offset, unsigned width, std::uint64_t value) override {
    bus_.EcamWrite(offset, width, value);
  }

 private:
  PciBus &bus_;
  std::uint64_t size_;
};
}  // namespace

Platform::Platform(const PlatformValues &values) : values_(values) {
  // ECAM is mapped as an ordinary fixed window, so Decode finds it before any BAR0 window.
  MapWindow(values.ecamBase, std::make_shared<EcamWindow>(pci, values.ecamSize));
}

void Platform::MapWindow(std::uint64_t base, std::shared_ptr<MmioDevice> device) {
  windows_[base] = std::move(device);
}

MmioDevice *Platform::WindowAt(std::uint64_t base) const {
  auto it = windows_.find(base);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Platform::MapPort(std::uint16_t port, std::shared_ptr<PortDevice> device) {
  ports_[port] = std::move(device);
}

void Platform::UnmapPort(std::uint16_t port) { ports_.erase(port); }

PortDevice *Platform::PortAt(std::uint16_t port) const {
  auto it = ports_.find(port);
  return it == ports_.end() ? nullptr : it->second.get();
}

void Platform::Abort(const std::string &reason) {
  // Only the first reason is kept, so later aborts, such as Spend's on every access past the
  // budget, do not hide the cause; the handler still sees each one.
  if (abortReason_.empty()) abortReason_ = reason;
  if (abortHandler_) abortHandler_(reason);
}

void Platform::Spend(Picoseconds cost) {
  // The cost is added before the check, so the comparison uses the time after this access; once
  // past budget, every later call aborts again.
  clock_.Advance(cost);
  if (clock_.Now() > budget) {
    char text[96];
    std::snprintf(text, sizeof text, "simulated time budget of %.3f ms spent",
                  static_cast<double>(budget) / kMillisecond);
    Abort(text);
  }
}

void Platform::Record(Op op, unsigned width, std::uint64_t address, std::uint64_t value) {
  trace_.Record(Access{op, static_cast<std::uint8_t>(width), address, value, clock_.Now()});
}

// Fixed windows first, then the BAR0 windows of functions that decode memory.
MmioDevice *Platform::Decode(std::uint64_t address, std::uint64_t *offset) const {
  // upper_bound finds the first fixed window based above address; the one before it has the
  // highest base at or below it and hits only if address lies inside its size. A window at 0x1000
  // of size 0x100 takes 0x1080 at offset 0x80, but 0x1200 goes on to the BAR search.
  auto it = windows_.upper_bound(address);
  if (it != windows_.begin()) {
    --it;
    if (address - it->first < it->second->WindowSize()) {
      *offset = address - it->first;
      return it->second.get();
    }
  }
  // BAR0 windows are tried in key order and only while their function decodes memory, so clearing
  // Memory Space Enable or leaving D0 hides the window.
  for (const auto &[key, function] : pci.Functions()) {
    MmioDevice *window = function->Window();
    if (window == nullptr || !function->DecodesMemory()) continue;
    const std::uint64_t base = function->Bar0();
    if (address >= base && address - base < window->WindowSize()) {
      *offset = address - base;
      return window;
    }
  }
  return nullptr;
}

std::uint64_t Platform::TscNow() const {
  Picoseconds at = clock_.Now();
  // The stop time caps the counter, then tscStep floors the time to a multiple of the step: step
  // 1000 turns 2500 ps into 2000. The 128-bit product keeps at * tscHz from overflowing: 3 s is
  // 3e12 ps, times 2e9 Hz is about 6e21.
  if (tscStopsAt && at > *tscStopsAt) at = *tscStopsAt;
  if (tscStep > 0) at -= at % tscStep;
  const std::uint64_t ticks =
      tscAtZero + static_cast<std::uint64_t>(static_cast<unsigned __int128>(at) * tscHz / kSecond);
  // The jump back is decided on the real clock, not the capped time, and subtracts tscJumpsBackBy
  // from every reading from then on.
  return tscJumpsBackAt && clock_.Now() >= *tscJumpsBackAt ? ticks - tscJumpsBackBy : ticks;
}

bool Platform::IsRam(std::uint64_t address) const {
  // Low RAM lies below lowRamTop; high RAM starts at 4 GiB and ends below highRamTop.
  return address < lowRamTop || (address >= 0x100000000ULL && address < highRamTop);
}

std::string Platform::Fault(std::uint64_t address, unsigned width) const {
  // Both the first and the last byte are checked, so an access straddling a boundary faults; width
  // 0 checks the start alone. The message always names the start address.
  const std::uint64_t last = address + (width > 0 ? width - 1 : 0);
  char text[128];
  for (const std::uint64_t at : {address, last}) {
    const std::uint64_t upper = at >> kCanonicalAddressBits;
    // Bits above kCanonicalAddressBits must be all zero or all one.
    if (upper != 0 && upper != (~0ULL >> kCanonicalAddressBits)) {
      std::snprintf(text, sizeof text, "#GP: a %u-byte access at 0x%llx, a non-canonical address",
                    width, static_cast<unsigned long long>(address));
      return text;
    }
    if (physicalAddressBits < 64 && (at >> physicalAddressBits) != 0) {
      std::snprintf(text, sizeof text,
                    "#PF: a %u-byte access at 0x%llx, past the processor's %u-bit physical "
                    "address width",
                    width, static_cast<unsigned long long>(address), physicalAddressBits);
      return text;
    }
  }
  return {};
}

std::uint64_t Platform::Read(std::uint64_t address, unsigned width) {
  // A faulting read costs no time, is not traced and returns all ones truncated to width.
  if (const std::string fault = Fault(address, width); !fault.empty()) {
    Abort(fault);
    return Truncate(~0ULL, width);
  }
  // A RAM read reaches no device: it is charged as a device read, returns 0, and is listed in
  // unclaimed_ as well as traced.
  if (IsRam(address)) {
    Spend(timing.deviceRead);
    Record(Op::Read, width, address, 0);
    unclaimed_.push_back(
        Access{Op::Read, static_cast<std::uint8_t>(width), address, 0, clock_.Now()});
    return 0;
  }
  std::uint64_t offset = 0;
  MmioDevice *device = Decode(address, &offset);
  // Reading IC_TX_ABRT_SOURCE of an I2C controller is charged timing.report instead of a device
  // read; dynamic_cast gives null for other devices and for an unclaimed address.
  const bool reportRead =
      dynamic_cast<I2cController *>(device) != nullptr && offset == dw::IC_TX_ABRT_SOURCE;
  Spend(reportRead ? timing.report : timing.deviceRead);
  const std::uint64_t value =
      Truncate(device ? device->Read(offset, width) : unclaimedReadValue, width);
  Record(Op::Read, width, address, value);
  if (device == nullptr) {
    unclaimed_.push_back(
        Access{Op::Read, static_cast<std::uint8_t>(width), address, value, clock_.Now()});
  }
  return value;
}

void Platform::Write(std::uint64_t address, unsigned width, std::uint64_t value) {
  // Truncating first means the trace and the device see only width bytes.
  value = Truncate(value, width);
  if (const std::string fault = Fault(address, width); !fault.empty()) {
    Abort(fault);
    return;
  }
  // Unlike a read, a store to RAM aborts, reaches no device and is neither charged nor traced.
  if (IsRam(address)) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "a %u-byte store of 0x%llx to 0x%llx, RAM that the driver does not own", width,
                  static_cast<unsigned long long>(value), static_cast<unsigned long long>(address));
    Abort(text);
    return;
  }
  Spend(timing.deviceWrite);
  Record(Op::Write, width, address, value);
  std::uint64_t offset = 0;
  // A write that nothing decodes is dropped but listed in unclaimed_.
  if (MmioDevice *device = Decode(address, &offset)) {
    device->Write(offset, width, value);
  } else {
    unclaimed_.push_back(Access{Op::Write, static_cast<std::uint8_t>(width), address, value,
                                clock_.Now()});
  }
}

std::uint32_t Platform::ReadPort32(std::uint16_t port) {
  Spend(timing.portRead);
  auto it = ports_.find(port);
  // An unmapped port reads all ones without asking any device.
  const std::uint32_t value = it == ports_.end() ? 0xFFFFFFFFu : it->second->In32();
  Record(Op::PortRead, 4, port, value);
  return value;
}

std::uint8_t Platform::ReadPort8(std::uint16_t port) {
  // Byte port accesses are charged timing.report, not timing.portRead.
  Spend(timing.report);
  PortDevice *device = PortAt(port);
  const std::uint8_t value = device == nullptr ? 0xFF : device->In8(port);
  Record(Op::PortRead, 1, port, value);
  return value;
}

void Platform::WritePort8(std::uint16_t port, std::uint8_t value) {
  Spend(timing.report);
  Record(Op::PortWrite, 1, port, value);
  if (PortDevice *device = PortAt(port)) device->Out8(port, value);
}

std::uint64_t Platform::ReadTsc() {
  Spend(timing.tsc);
  const std::uint64_t value = TscNow();
  Record(Op::Tsc, 8, 0, value);
  return value;
}

std::uint32_t Platform::Cpuid(std::uint32_t leaf) {
  Spend(timing.cpuid);
  std::uint32_t eax = 0;
  // Branch order matters: any leaf above maxExtendedLeaf up to the address-size leaf gets
  // unansweredLeafEax, and this includes the address-size leaf itself when maxExtendedLeaf is
  // below it.
  if (leaf == kCpuidMaxExtendedLeaf) {
    eax = maxExtendedLeaf;
  } else if (leaf > maxExtendedLeaf && leaf <= kCpuidAddressSizes) {
    eax = unansweredLeafEax;
  } else if (leaf == kCpuidAddressSizes) {
    // EAX carries 48 in bits 15:8 and, in bits 7:0, reportedAddressBits if set, else
    // physicalAddressBits.
    eax = 48u << 8 | reportedAddressBits.value_or(static_cast<std::uint8_t>(physicalAddressBits));
  } else {
    // Any other leaf aborts, yet still returns 0 and is traced.
    char text[64];
    std::snprintf(text, sizeof text, "CPUID leaf 0x%x, which the platform does not model", leaf);
    Abort(text);
  }
  Record(Op::Cpuid, 4, leaf, eax);
  return eax;
}

void Platform::Pause() {
  Spend(timing.pause);
  Record(Op::Pause, 0, 0, 0);
}

std::uint64_t Platform::ReadFlags() {
  Spend(timing.flags);
  // Bit 1 of RFLAGS always reads 1.
  const std::uint64_t value = 0x2 | (interruptsEnabled ? 1ULL << 9 : 0);
  Record(Op::Flags, 8, 0, value);
  return value;
}

void Platform::Cli() {
  Spend(timing.interruptFlag);
  interruptsEnabled = false;
  Record(Op::Cli, 0, 0, 0);
}

void Platform::Sti() {
  Spend(timing.interruptFlag);
  interruptsEnabled = true;
  Record(Op::Sti, 0, 0, 0);
}

void Platform::RecordService(std::uint16_t slotOffset, std::uint64_t status) {
  Spend(timing.service);
  Record(Op::Service, 8, slotOffset, status);
}

}  // namespace sim
