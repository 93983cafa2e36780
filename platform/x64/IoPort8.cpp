// SPDX-License-Identifier: BSD-2-Clause-Patent
// The seam's 8-bit port accesses, linked into the debug flavour alone: the
// release image makes no 8-bit port access, and keeping these out of its
// objects keeps its bytes what they are without the debug flavour.
#include "HardwareAccess.h"

UINT8 IoRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %0, %w1" : : "a"(Value), "Nd"(Port));
}
