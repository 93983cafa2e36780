// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/Pci.h"

namespace sim {

namespace {
std::uint64_t AllOnes(unsigned width) {
  return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
}
std::uint16_t Key(std::uint8_t device, std::uint8_t function) {
  return static_cast<std::uint16_t>((device & 0x1F) << 3 | (function & 7));
}
}  // namespace

PciFunction::PciFunction(const PciFunctionSetup &setup) {
  SetRaw(0x00, 2, setup.vendorId);
  SetRaw(0x02, 2, setup.deviceId);
  SetRaw(0x04, 2, setup.command);
  SetRaw(0x06, 2, 0x0010);                 // status: capability list present
  SetRaw(0x0A, 2, 0x0C80);                 // class: serial bus controller, other
  SetRaw(0x10, 4, setup.bar0Low);
  SetRaw(0x14, 4, setup.bar0High);
  SetRaw(0x34, 1, kPciPmCapability);       // capability pointer
  SetRaw(0x3D, 1, setup.interruptPin);
  SetRaw(kPciPmCapability, 2, 0x0001);     // power management, last capability
  SetRaw(kPciPmCapability + 2, 2, 0x0003); // PMC: version 1.2
  SetRaw(kPciPmcsr, 4, setup.pmcsr);

  // Command: I/O, memory, bus master, parity, SERR, interrupt disable.
  writable_[0x04] = 0x47;
  writable_[0x05] = 0x05;
  // BAR0 names a 4 KiB window: address bits 31:12 of the lower half and the
  // whole upper half are writable, the type bits are not.
  writable_[0x11] = 0xF0;
  writable_[0x12] = 0xFF;
  writable_[0x13] = 0xFF;
  for (int i = 0x14; i < 0x18; ++i) writable_[i] = 0xFF;
  // Interrupt Line: where the platform routed the pin, for its software to
  // note; only a function with a pin has one.
  if (setup.interruptPin != 0) writable_[0x3C] = 0xFF;
  // PMCSR: power state and PME enable.
  writable_[kPciPmcsr] = 0x03;
  writable_[kPciPmcsr + 1] = 0x01;
}

std::uint64_t PciFunction::ReadConfig(std::uint16_t offset, unsigned width) const {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    value |= static_cast<std::uint64_t>(bytes_[(offset + i) & 0xFFF]) << (8 * i);
  }
  return value;
}

void PciFunction::WriteConfig(std::uint16_t offset, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    const unsigned at = (offset + i) & 0xFFF;
    const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
    bytes_[at] = static_cast<std::uint8_t>((bytes_[at] & ~writable_[at]) | (byte & writable_[at]));
  }
}

void PciFunction::SetRaw(std::uint16_t offset, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width; ++i) {
    bytes_[(offset + i) & 0xFFF] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

void PciFunction::MakeAllWritable() { writable_.fill(0xFF); }

void PciFunction::MakeReadOnly(std::uint16_t offset, unsigned width) {
  for (unsigned i = 0; i < width; ++i) writable_[(offset + i) & 0xFFF] = 0;
}

std::uint64_t PciFunction::Bar0() const {
  const std::uint64_t low = ReadConfig(0x10, 4);
  const std::uint64_t high = (low & 0x6) == 0x4 ? ReadConfig(0x14, 4) : 0;
  return high << 32 | (low & 0xFFFFF000u);
}

bool PciFunction::DecodesMemory() const {
  return (ReadConfig(0x10, 1) & 1) == 0 && (Command() & 0x2) != 0 && PowerState() == 0;
}

PciFunction &PciBus::Add(std::uint8_t device, std::uint8_t function,
                         const PciFunctionSetup &setup) {
  auto &slot = functions_[Key(device, function)];
  slot = std::make_unique<PciFunction>(setup);
  return *slot;
}

void PciBus::Remove(std::uint8_t device, std::uint8_t function) {
  functions_.erase(Key(device, function));
}

PciFunction *PciBus::Find(std::uint8_t device, std::uint8_t function) const {
  auto it = functions_.find(Key(device, function));
  return it == functions_.end() ? nullptr : it->second.get();
}

PciFunction *PciBus::Decode(std::uint64_t offset) const {
  if ((offset >> 20) != 0) return nullptr;  // bus 0 only
  return Find(static_cast<std::uint8_t>(offset >> 15), static_cast<std::uint8_t>(offset >> 12));
}

std::uint64_t PciBus::EcamRead(std::uint64_t offset, unsigned width) const {
  const PciFunction *function = Decode(offset);
  return function ? function->ReadConfig(offset & 0xFFF, width) : AllOnes(width);
}

void PciBus::EcamWrite(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (PciFunction *function = Decode(offset)) function->WriteConfig(offset & 0xFFF, width, value);
}

}  // namespace sim
