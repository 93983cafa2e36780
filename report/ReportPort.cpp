// SPDX-License-Identifier: BSD-2-Clause-Patent
// Built once for each port setting: HIDPROBE_REPORT_PORT is the I/O port of
// QEMU's debug console, or the I/O base of a 16550-compatible UART when
// HIDPROBE_REPORT_UART is 1.
#include "ReportPort.h"

#include "HardwareAccess.h"
#include "ReportState.h"

#if !defined(HIDPROBE_REPORT_PORT) || !defined(HIDPROBE_REPORT_UART)
#error \
    "the debug flavour's build names its report port: HIDPROBE_REPORT_PORT and HIDPROBE_REPORT_UART"
#endif

namespace {

constexpr UINT16 ReportPort = HIDPROBE_REPORT_PORT;

// Whether the port is the one the flavour was built for, from one look at it.
bool PortAnswers();

// A port that is not what the build names may be decoded by something else
// on this board: it is looked at once, at the report's first byte, and a port
// found wanting takes no byte at all.
bool PortWritable() {
  if (ReportState.Port == ReportPortUnknown) {
    ReportState.Port = PortAnswers() ? ReportPortFound : ReportPortSilent;
  }
  return ReportState.Port == ReportPortFound;
}

}  // namespace

#if HIDPROBE_REPORT_UART

namespace {

// 16550 registers, by offset from the UART's base, with the divisor latch off.
// The platform's firmware has set the UART up for its own console; the report
// changes none of its settings.
constexpr UINT16 UART_THR = 0;
constexpr UINT16 UART_LCR = 3;
constexpr UINT8 UART_LCR_DLAB = 1u << 7;
constexpr UINT16 UART_LSR = 5;
constexpr UINT8 UART_LSR_THRE = 1u << 5;
// No UART answers: the port reads all ones, which no 16550 shows as LSR.
constexpr UINT8 UartAbsent = 0xFF;
// A character takes 1.04 ms at 9,600 baud and an I/O port read at least some
// 0.3 us, so a transmitter that empties at all shows THRE within this many
// reads. One that never does (its clock stopped) ends the report at its first
// character instead of holding the boot: the report waits so once at most.
constexpr UINT32 UartThrePolls = 10000;

// With the divisor latch open, offset 0 is the divisor's low byte: a byte
// written there would change the baud rate of the platform's console. A port
// where no UART answers reads all ones, DLAB among them.
bool PortAnswers() { return (IoRead8(ReportPort + UART_LCR) & UART_LCR_DLAB) == 0; }

bool UartTakesAByte() {
  for (UINT32 Polls = 0; Polls < UartThrePolls; ++Polls) {
    const UINT8 Lsr = IoRead8(ReportPort + UART_LSR);
    if (Lsr == UartAbsent) {
      return false;
    }
    if ((Lsr & UART_LSR_THRE) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

VOID ReportPortWrite(UINT8 Byte) {
  if (!PortWritable()) {
    return;
  }
  if (!UartTakesAByte()) {
    ReportState.Port = ReportPortSilent;
    return;
  }
  IoWrite8(ReportPort + UART_THR, Byte);
}

// A terminal on a serial line needs the carriage return.
VOID ReportPortEndLine() {
  ReportPortWrite('\r');
  ReportPortWrite('\n');
}

#else

namespace {

// QEMU's debug console reads back this value; a board without one reads
// whatever decodes the port there, or all ones.
constexpr UINT8 DebugConsoleSignature = 0xE9;

bool PortAnswers() { return IoRead8(ReportPort) == DebugConsoleSignature; }

}  // namespace

// QEMU's debug console takes every byte at once, into a file.
VOID ReportPortWrite(UINT8 Byte) {
  if (PortWritable()) {
    IoWrite8(ReportPort, Byte);
  }
}

VOID ReportPortEndLine() { ReportPortWrite('\n'); }

#endif
