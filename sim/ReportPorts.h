// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the debug flavour's report goes on the simulated board: QEMU's debug
// console, a port that keeps every byte and reads back its signature, and a
// 16550-compatible UART whose transmitter the writer must find empty (LSR
// THRE) before each byte. Both keep the text that reached them. A board may
// have neither, or something else where the debug console would be.
#pragma once

#include <cstdint>
#include <string>

#include "sim/Platform.h"

namespace sim {

constexpr std::uint16_t kDebugConsolePort = 0x402;
// Reads of QEMU's debug console give this, which tells it is there.
constexpr std::uint8_t kDebugConsoleReadback = 0xE9;

constexpr std::uint16_t kUartBase = 0x3F8;
constexpr std::uint16_t kUartThr = 0;           // transmit holding register (DLAB 0)
constexpr std::uint16_t kUartLcr = 3;           // line control register
constexpr std::uint8_t kUartLcr8N1 = 0x03;      // 8 data bits, no parity, 1 stop bit
constexpr std::uint8_t kUartLcrDlab = 1u << 7;  // divisor latch access
constexpr std::uint16_t kUartLsr = 5;           // line status register
constexpr std::uint8_t kUartLsrThre = 1u << 5;  // transmit holding register empty
constexpr std::uint8_t kUartLsrTemt = 1u << 6;  // transmitter empty

class DebugConsole : public PortDevice {
 public:
  std::uint8_t In8(std::uint16_t) override { return kDebugConsoleReadback; }
  void Out8(std::uint16_t, std::uint8_t value) override { text_ += static_cast<char>(value); }
  const std::string &Text() const { return text_; }

 private:
  std::string text_;
};

// A register of the board's own that decodes a port: it reads `value` and
// counts the bytes written to it, each of which changes it.
class BoardRegister : public PortDevice {
 public:
  explicit BoardRegister(std::uint8_t value) : value_(value) {}
  std::uint8_t In8(std::uint16_t) override { return value_; }
  void Out8(std::uint16_t, std::uint8_t) override { ++writes_; }
  std::size_t Writes() const { return writes_; }

 private:
  std::uint8_t value_;
  std::size_t writes_ = 0;
};

struct UartSetup {
  // The transmitter never empties (a UART whose clock is off): THRE stays
  // clear and bytes written are lost.
  bool neverDrains = false;
  // After each byte, this many LSR reads find THRE clear before it is set: a
  // transmitter that takes its time, counted in reads so that it does not
  // depend on what the reads cost.
  unsigned busyReads = 0;
  // The platform's firmware left the divisor latch open (LCR.DLAB set): the
  // first two registers are the baud rate divisor, not THR and IER.
  bool divisorLatchOpen = false;
  // LCR reads as the firmware set it, but LSR reads all ones, as a port reads
  // where nothing answers: THRE among those ones says nothing of a
  // transmitter, and the writer must take it for no UART.
  bool lineStatusAllOnes = false;
};

class Uart16550 : public PortDevice {
 public:
  explicit Uart16550(std::uint16_t base, const UartSetup &setup = {})
      : base_(base), setup_(setup) {}

  std::uint8_t In8(std::uint16_t port) override;
  void Out8(std::uint16_t port, std::uint8_t value) override;

  const std::string &Text() const { return text_; }
  // Bytes written to THR while THRE was clear, which a 16550 drops, and
  // writes to any register but THR (the divisor latch included), which the
  // report never makes.
  std::size_t Overruns() const { return overruns_; }
  std::size_t OtherWrites() const { return otherWrites_; }
  std::size_t LsrReads() const { return lsrReads_; }

 private:
  bool Empty() const { return !setup_.neverDrains && busyLeft_ == 0; }

  std::uint16_t base_;
  UartSetup setup_;
  std::string text_;
  unsigned busyLeft_ = 0;
  std::size_t overruns_ = 0, otherWrites_ = 0, lsrReads_ = 0;
};

// Puts QEMU's debug console at kDebugConsolePort and a UART at kUartBase, as
// the default board has them.
void AttachReportPorts(Platform &platform);
// No debug console: its port reads all ones, as where nothing answers.
void RemoveDebugConsole(Platform &platform);
// A register of the board's own where the debug console would be.
BoardRegister &AttachBoardRegisterAtDebugConsole(Platform &platform, std::uint8_t value);
// A UART at `base` in place of the one there, or none (its ports read all
// ones, as where nothing answers).
Uart16550 &AttachUart(Platform &platform, const UartSetup &setup = {},
                      std::uint16_t base = kUartBase);
void RemoveUart(Platform &platform, std::uint16_t base = kUartBase);

DebugConsole *DebugConsoleOf(const Platform &platform);
Uart16550 *UartOf(const Platform &platform, std::uint16_t base = kUartBase);

}  // namespace sim
