// SPDX-License-Identifier: BSD-2-Clause-Patent
// The seam's real side, linked into the firmware image. The image is linked
// with link-time optimisation, which inlines these functions at every call:
// each memory-mapped access is therefore written out as the one instruction
// that makes it, a plain MOV of the access's width. Hypervisors and
// confidential-computing guests emulate device memory by decoding only plain
// moves, and a volatile access left to the compiler may become a compare, a
// test or a read-modify-write with a memory operand (or, in a caller, join a
// read-modify-write). The asm is volatile and names the device location as its
// operand: it is made once, at its place among the other accesses.
//
// Each access carries a label, <function>_site_<n>, which costs no byte of the
// image: the linker map lists it, so that tests find every access site of the
// image however the code is laid out.
#include "HardwareAccess.h"

// The access functions differ only in their width: the type, the move's
// suffix and, for 8 bits, a register with a byte form ("q").
#define HIDPROBE_MMIO_READ(Function, Type, Move, Register)                     \
  Type Function(UINT64 Address) {                                              \
    Type Value;                                                                \
    __asm__ __volatile__(#Function "_site_%=:\n\t" Move " %1, %0"              \
                         : "=" Register(Value)                                 \
                         : "m"(*reinterpret_cast<volatile Type *>(Address)));  \
    return Value;                                                              \
  }

#define HIDPROBE_MMIO_WRITE(Function, Type, Move, Register)                    \
  VOID Function(UINT64 Address, Type Value) {                                  \
    __asm__ __volatile__(#Function "_site_%=:\n\t" Move " %1, %0"              \
                         : "=m"(*reinterpret_cast<volatile Type *>(Address))   \
                         : Register "i"(Value));                               \
  }

HIDPROBE_MMIO_READ(MmioRead8, UINT8, "movb", "q")
HIDPROBE_MMIO_READ(MmioRead16, UINT16, "movw", "r")
HIDPROBE_MMIO_READ(MmioRead32, UINT32, "movl", "r")
HIDPROBE_MMIO_WRITE(MmioWrite8, UINT8, "movb", "q")
HIDPROBE_MMIO_WRITE(MmioWrite16, UINT16, "movw", "r")
HIDPROBE_MMIO_WRITE(MmioWrite32, UINT32, "movl", "r")

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT32 CpuidEax(UINT32 Leaf) {
  UINT32 Eax = Leaf, Ebx, Ecx, Edx;
  __asm__ __volatile__("cpuid" : "+a"(Eax), "=b"(Ebx), "=c"(Ecx), "=d"(Edx));
  return Eax;
}

VOID CpuPause() { __asm__ __volatile__("pause" ::: "memory"); }

UINT64 ReadEflags() {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags)::"memory");
  return Flags;
}

// The memory clobbers keep the compiler from moving device accesses across the
// points where interrupts are masked and unmasked.
VOID DisableInterrupts() { __asm__ __volatile__("cli" ::: "memory"); }
VOID EnableInterrupts() { __asm__ __volatile__("sti" ::: "memory"); }
