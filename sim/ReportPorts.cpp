// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/ReportPorts.h"

#include <memory>

namespace sim {
namespace {
// The eight consecutive ports a 16550 decodes from its base. The attach and remove loops both
// cover exactly this range, so RemoveUart unmaps every port that AttachUart mapped.
constexpr std::uint16_t kUartRegisters = 8;
}  // namespace

std::uint8_t Uart16550::In8(std::uint16_t port) {
  // LCR reads back 8N1, with DLAB set only when the setup left the divisor latch open. Every
  // register other than LCR and LSR reads 0.
  if (port - base_ == kUartLcr) return kUartLcr8N1 | (setup_.divisorLatchOpen ? kUartLcrDlab : 0);
  if (port - base_ != kUartLsr) return 0x00;
  // Every LSR read is counted, including those that return all ones.
  ++lsrReads_;
  if (setup_.lineStatusAllOnes) return 0xFF;
  if (!Empty()) {
    // Each LSR read while a byte is pending uses up one busy read. With busyReads 2, the two reads
    // after a byte return 0 and the third returns THRE|TEMT. With neverDrains set, Empty stays
    // false and THRE never appears.
    if (busyLeft_ > 0) --busyLeft_;
    return 0x00;
  }
  return kUartLsrThre | kUartLsrTemt;
}

void Uart16550::Out8(std::uint16_t port, std::uint8_t value) {
  // With the divisor latch open, offset 0 is the divisor's low byte, so the byte is counted as
  // another write and never reaches the text.
  if (port - base_ != kUartThr || setup_.divisorLatchOpen) {
    ++otherWrites_;
    return;
  }
  // A byte written before the transmitter empties is dropped and counted, not queued.
  if (!Empty()) {
    ++overruns_;
    return;
  }
  text_ += static_cast<char>(value);
  // Restarts the countdown, so the next byte must wait busyReads LSR reads.
  busyLeft_ = setup_.busyReads;
}

void AttachReportPorts(Platform &platform) {
  platform.MapPort(kDebugConsolePort, std::make_shared<DebugConsole>());
  AttachUart(platform);
}

void RemoveDebugConsole(Platform &platform) { platform.UnmapPort(kDebugConsolePort); }

BoardRegister &AttachBoardRegisterAtDebugConsole(Platform &platform, std::uint8_t value) {
  auto other = std::make_shared<BoardRegister>(value);
  platform.MapPort(kDebugConsolePort, other);
  return *other;
}

Uart16550 &AttachUart(Platform &platform, const UartSetup &setup, std::uint16_t base) {
  auto uart = std::make_shared<Uart16550>(base, setup);
  // One instance answers all eight ports, and In8 and Out8 tell the registers apart by port -
  // base_.
  for (std::uint16_t offset = 0; offset < kUartRegisters; ++offset)
    platform.MapPort(base + offset, uart);
  return *uart;
}

void RemoveUart(Platform &platform, std::uint16_t base) {
  for (std::uint16_t offset = 0; offset < kUartRegisters; ++offset)
    platform.UnmapPort(base + offset);
}

DebugConsole *DebugConsoleOf(const Platform &platform) {
  // A device of another type at the port, such as a BoardRegister, gives null.
  return dynamic_cast<DebugConsole *>(platform.PortAt(kDebugConsolePort));
}

Uart16550 *UartOf(const Platform &platform, std::uint16_t base) {
  // Only the base port is looked at.
  return dynamic_cast<Uart16550 *>(platform.PortAt(base));
}

}  // namespace sim
